// The texts, codes and lines on a label, where each stands before the label's
// edges cut it, and what runs off the label or covers another item: one
// reason per item for standard error and red marks for the label's picture.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tsclib/render/canvas.h"

namespace tsclib {

// Dots from left to right and top to bottom, the right and bottom excluded;
// it may reach past the label.
struct Box {
    int left;
    int top;
    int right;
    int bottom;
};

enum class ItemKind { Text, QrCode, Barcode, DataMatrix, Bar, BoxLine };

struct LabelItem {
    ItemKind kind;
    Point anchor;  // the position the command gave
    Box box;
};

const char* item_name(ItemKind kind);  // "text", "qrcode", "barcode", ...

// Red on the label's picture: the part of an item next to the edge that
// cuts it (every dot of the band red), or the part where two items cover
// each other (their dots there red).
struct RedMark {
    Box box;  // within the label
    bool solid;
};

struct ItemTrouble {
    ItemKind kind;
    std::string reason;  // "<x>,<y> runs <n> dots off the label's <edge> edge", ...
    bool operator==(const ItemTrouble& o) const { return kind == o.kind && reason == o.reason; }
};

// Items in the order they are drawn; an item covers the ones before it.
class LabelItems {
public:
    void clear() { items_.clear(); }
    void add(const LabelItem& item) { items_.push_back(item); }

    // Every item that runs off a label of that size or covers another.
    std::vector<ItemTrouble> troubles(int width, int height) const;
    std::vector<RedMark> marks(int width, int height) const;

private:
    std::vector<LabelItem> items_;
};

// Where a text made by text_bitmap_command stands: its BITMAP command cannot
// say what the label's top or left edge cut off, nor where the text was
// anchored, so the library keeps both by the command's bytes (without its
// line end) for the check at the print. Holds the last few thousand texts.
void remember_text(std::string_view command, Point anchor, Box box);
bool remembered_text(std::string_view command, LabelItem& item);

}  // namespace tsclib
