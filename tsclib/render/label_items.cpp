/*
 * Works out which items run off the label or cover earlier ones, and keeps the positions of recent
 * texts for the whole process. The troubles and marks methods walk the same items with the same
 * box arithmetic, one producing sentences and the other red areas, so a change to what counts as a
 * trouble belongs in both. Separately, remember_text stores a text's anchor and uncut box under
 * its command, and remembered_text gives them back; a mutex guards that store.
 */
#include "tsclib/render/label_items.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace tsclib {

namespace {

// Dots of the band that marks a cut edge.
constexpr int kCutMarkDepth = 4;
constexpr size_t kRememberedTexts = 4096;

enum class Edge { Left, Top, Right, Bottom };
// The values of Edge index kEdgeNames, so both must keep the same order.
constexpr Edge kEdges[] = {Edge::Left, Edge::Top, Edge::Right, Edge::Bottom};
constexpr const char* kEdgeNames[] = {"left", "top", "right", "bottom"};

// Dots of the box beyond the edge.
int dots_off(const Box& box, Edge edge, int width, int height) {
    // Positive means that many dots are cut off, while 0 or less means the box stays inside: a
    // right of 850 on a label 812 wide gives 38.
    switch (edge) {
    case Edge::Left:
        return -box.left;
    case Edge::Top:
        return -box.top;
    case Edge::Right:
        return box.right - width;
    case Edge::Bottom:
        return box.bottom - height;
    }
    return 0;
}

// Boxes that do not meet give left >= right or top >= bottom, which is_empty recognises; touching
// edges count as no overlap.
Box intersection(const Box& a, const Box& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

bool is_empty(const Box& box) { return box.left >= box.right || box.top >= box.bottom; }

Box within(const Box& box, int width, int height) {
    return intersection(box, {0, 0, width, height});
}

// The part of the (clipped) box next to the edge.
Box band_at(const Box& box, Edge edge) {
    switch (edge) {
    case Edge::Left:
        // A box narrower than the band is marked whole, not beyond its own far side.
        return {box.left, box.top, std::min(box.right, box.left + kCutMarkDepth), box.bottom};
    case Edge::Top:
        return {box.left, box.top, box.right, std::min(box.bottom, box.top + kCutMarkDepth)};
    case Edge::Right:
        return {std::max(box.left, box.right - kCutMarkDepth), box.top, box.right, box.bottom};
    case Edge::Bottom:
        return {box.left, std::max(box.top, box.bottom - kCutMarkDepth), box.right, box.bottom};
    }
    return box;
}

std::string position(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// Stands for a command by its hash and length, so the store need not hold the bitmap bytes;
// equality compares these two numbers.
struct TextKey {
    size_t hash;
    size_t size;
    bool operator==(const TextKey& o) const { return hash == o.hash && size == o.size; }
};
struct TextKeyHash {
    size_t operator()(const TextKey& k) const { return k.hash ^ (k.size * 0x9E3779B97F4A7C15ull); }
};

TextKey key_of(std::string_view command) {
    return {std::hash<std::string_view>{}(command), command.size()};
}

struct RememberedTexts {
    std::mutex mutex;
    std::unordered_map<TextKey, LabelItem, TextKeyHash> items;
    std::deque<TextKey> order;  // oldest first
};

RememberedTexts& remembered() {
    // Never destroyed: threads of the host may still draw while the process exits.
    static RememberedTexts* const texts = new RememberedTexts;
    return *texts;
}

}  // namespace

// The names follow the order of ItemKind, whose value is the index.
const char* item_name(ItemKind kind) {
    static constexpr const char* kNames[] = {"text", "qrcode", "barcode", "dmatrix", "bar", "box"};
    return kNames[static_cast<int>(kind)];
}

std::vector<ItemTrouble> LabelItems::troubles(int width, int height) const {
    std::vector<ItemTrouble> found;
    for (size_t i = 0; i < items_.size(); ++i) {
        const LabelItem& item = items_[i];
        std::string off;
        for (const Edge edge : kEdges) {
            const int dots = dots_off(item.box, edge, width, height);
            if (dots <= 0) continue;
            off += (off.empty() ? " runs " : " and ") + std::to_string(dots) +
                   " dots off the label's " + kEdgeNames[static_cast<int>(edge)] + " edge";
        }
        std::string covers;
        // Looking at earlier items alone reports each pair once, under the item drawn later.
        // Overlaps that lie wholly off the label do not count.
        for (size_t j = 0; j < i; ++j)
            if (!is_empty(within(intersection(item.box, items_[j].box), width, height)))
                covers += std::string(covers.empty() ? " overlaps the " : " and the ") +
                          item_name(items_[j].kind) + " at " + position(items_[j].anchor);
        if (off.empty() && covers.empty()) continue;
        // "off the label" stands in every such line, so that one search finds them all.
        if (off.empty()) off = " runs 0 dots off the label";
        // A full reason reads "10,20 runs 5 dots off the label's right edge and overlaps the text
        // at 0,0".
        found.push_back(
            {item.kind, position(item.anchor) + off + (covers.empty() ? "" : " and" + covers)});
    }
    return found;
}

std::vector<RedMark> LabelItems::marks(int width, int height) const {
    std::vector<RedMark> marks;
    for (size_t i = 0; i < items_.size(); ++i) {
        const Box shown = within(items_[i].box, width, height);
        // An item wholly off the label has no place for a mark, though troubles still reports it.
        if (is_empty(shown)) continue;
        // The edge test uses the uncut box, because the clipped one no longer reaches past any
        // edge.
        for (const Edge edge : kEdges)
            if (dots_off(items_[i].box, edge, width, height) > 0)
                marks.push_back({band_at(shown, edge), true});
        for (size_t j = 0; j < i; ++j) {
            const Box covered = within(intersection(items_[i].box, items_[j].box), width, height);
            if (!is_empty(covered)) marks.push_back({covered, false});
        }
    }
    return marks;
}

void remember_text(std::string_view command, Point anchor, Box box) {
    RememberedTexts& texts = remembered();
    const TextKey key = key_of(command);
    const std::lock_guard<std::mutex> lock(texts.mutex);
    // A command already stored gets the new position but keeps its place in the queue. Adding its
    // key again would let order hold duplicates, and an eviction could then drop an entry too
    // early.
    if (!texts.items.insert_or_assign(key, LabelItem{ItemKind::Text, anchor, box}).second) return;
    texts.order.push_back(key);
    if (texts.order.size() <= kRememberedTexts) return;
    // The 4097th distinct text pushes out the oldest, and both containers shrink together.
    texts.items.erase(texts.order.front());
    texts.order.pop_front();
}

bool remembered_text(std::string_view command, LabelItem& item) {
    RememberedTexts& texts = remembered();
    const std::lock_guard<std::mutex> lock(texts.mutex);
    const auto found = texts.items.find(key_of(command));
    if (found == texts.items.end()) return false;
    // Copied while the lock is held, since another thread may evict the entry afterwards. On a
    // miss the caller's item is left untouched.
    item = found->second;
    return true;
}

}  // namespace tsclib
