/*
 * Checks a layout in two passes and returns the first fault found, or nothing when the layout
 * passes. The first pass looks at set-up commands, the label size and then every item by itself:
 * its values before its place, since the place is computed from rotation and height. The second
 * pass compares pairs of items through the rectangles that known_areas gives them. No state is
 * kept between calls, and the layout is not changed.
 */
#include "check.h"

#include <algorithm>
#include <vector>

#include "commands.h"

namespace labelpress::layout {

namespace {

// Upper limits in dots; the messages in bad_value spell these numbers out, so the two change
// together.
constexpr int kMaxCell = 10;
constexpr int kMaxNarrow = 10;
constexpr int kMaxModule = 40;
constexpr int kMaxTextHeight = 1000;

// The barcode types the printers and the Linux printer library both draw.
constexpr std::string_view kBarcodeTypes[] = {"128",  "EAN128", "39",   "93", "EAN13",
                                              "EAN8", "UPCA",   "CODA", "25", "25I"};

// index_of("items", 5) gives "items[5]", counting from 0.
std::string index_of(const char* list, size_t i) {
    return std::string(list) + "[" + std::to_string(i) + "]";
}

// The code points of UTF-8 text; a byte that starts no character counts as one.
std::vector<char32_t> code_points(const std::string& text) {
    // The lead byte's high bits give the length, and 0x7F >> length masks them off. For the bytes
    // C3 A9, C3 >> 5 is 6, so the length is 2, c starts as 3, and (3 << 6) | 0x29 gives U+00E9.
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80       ? 1
                           : lead >> 5 == 6  ? 2
                           : lead >> 4 == 14 ? 3
                           : lead >> 3 == 30 ? 4
                                             : 1;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        // The second condition stops at the end of the text when its last character is cut short;
        // i then passes the end and the outer loop finishes.
        for (int k = 1; k < length && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(c);
        i += length;
    }
    return out;
}

// Ranges of characters counted as a full text height wide: 未 (U+672A) falls in the second one,
// while Latin letters fall in none.
bool is_wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

bool holds_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, the bytes of a UTF-8 character from 0x80 up are negative and would
        // pass for control characters without this cast.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

bool is_rotation(int degrees) {
    return degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270;
}

// The comparisons are strict because right and bottom are excluded: areas spanning 0 to 10 and 10
// to 20 touch but share no dot.
bool overlaps(const Area& a, const Area& b) {
    return std::max(a.left, b.left) < std::min(a.right, b.right) &&
           std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

// The reason a value of the item is out of its range, or nothing.
std::optional<std::string> bad_value(const Item& item) {
    // The tests before the switch hold for every kind, boxes and bars included; those inside it
    // look at the fields of the one kind.
    if (!is_rotation(item.rotation)) return "rotation must be 0, 90, 180 or 270";
    if (item.draws_member() && !item.text.empty())
        return "an item has a member or a text, not both";
    if (holds_control(item.text) || holds_control(item.not_found))
        return "a text holds a control character";
    switch (item.kind) {
    case Kind::Text:
        if (!item.draws_member() && item.text.empty()) return "a text needs a member or a text";
        if (item.height < 1 || item.height > kMaxTextHeight) return "height must be 1 to 1000";
        if (item.style < 0 || item.style > 3) return "style must be 0 to 3";
        if (item.underline < 0 || item.underline > 1) return "underline must be 0 or 1";
        if (item.face.empty() || holds_control(item.face)) return "face must name a font";
        return std::nullopt;
    case Kind::QrCode:
        if (std::string_view("LMQH").find(item.ecc) == std::string_view::npos)
            return "ecc must be L, M, Q or H";
        if (item.cell < 1 || item.cell > kMaxCell) return "cell must be 1 to 10";
        if (item.mask < 0 || item.mask > 8) return "mask must be 0 to 8";
        return std::nullopt;
    case Kind::Barcode:
        if (std::find(std::begin(kBarcodeTypes), std::end(kBarcodeTypes), item.type) ==
            std::end(kBarcodeTypes))
            return "type \"" + item.type + "\" is not a barcode type the printer draws";
        if (item.height < 1) return "height must be at least 1";
        if (item.readable < 0 || item.readable > 3) return "readable must be 0 to 3";
        if (item.narrow < 1 || item.narrow > kMaxNarrow) return "narrow must be 1 to 10";
        // The upper bound is three times the largest narrow bar, 30. With narrow at 4, wide may be
        // 4 to 30.
        if (item.wide < item.narrow || item.wide > 3 * kMaxNarrow)
            return "wide must be at least narrow and at most 30";
        return std::nullopt;
    case Kind::DataMatrix:
        if (item.width < 1 || item.height < 1) return "width and height must be at least 1";
        // 0 is allowed because it stands for no given size: code_command_head then leaves the
        // field out.
        if (item.module < 0 || item.module > kMaxModule) return "module must be 0 to 40";
        return std::nullopt;
    case Kind::Box:
        // Equal corners are refused too, so a box that passes is at least one dot wide and high.
        if (item.x_end <= item.x || item.y_end <= item.y)
            return "x_end and y_end must lie right of and below x and y";
        if (item.thickness < 1) return "thickness must be at least 1";
        return std::nullopt;
    case Kind::Bar:
        if (item.width < 1 || item.height < 1) return "width and height must be at least 1";
        return std::nullopt;
    }
    return std::nullopt;
}

// What the item covers that is known now: a caption's, box's lines' or a
// bar's dots; for the others their anchor, where they begin.
std::vector<Area> known_areas(const Item& item) {
    switch (item.kind) {
    case Kind::Text:
        if (!item.draws_member()) return {caption_area(item, item.text)};
        break;
    case Kind::Box: {
        const int t = item.thickness;
        // When the two opposite lines meet they leave no inside, so the box counts as one solid
        // area. A box 10 dots wide with thickness 5 is solid, as 2 * 5 >= 10.
        if (2 * t >= item.x_end - item.x || 2 * t >= item.y_end - item.y)
            return {{item.x, item.y, item.x_end, item.y_end}};
        // Top and bottom run the full width, and the sides fill only the height between them. A
        // box from 10,10 to 110,60 with thickness 2 has the top 10,10 to 110,12 and the left side
        // 10,12 to 12,58; the inside stays free for other items.
        return {{item.x, item.y, item.x_end, item.y + t},
                {item.x, item.y_end - t, item.x_end, item.y_end},
                {item.x, item.y + t, item.x + t, item.y_end - t},
                {item.x_end - t, item.y + t, item.x_end, item.y_end - t}};
    }
    case Kind::Bar:
        return {{item.x, item.y, item.x + item.width, item.y + item.height}};
    default:
        break;
    }
    // A single dot at the anchor stands for an item whose size is not known yet.
    return {{item.x, item.y, item.x + 1, item.y + 1}};
}

// True for the kinds whose known_areas is their full extent, not just an anchor dot. The two
// functions must agree: a kind given its real area there belongs here too.
bool whole_size(const Item& item) {
    return item.kind == Kind::Box || item.kind == Kind::Bar ||
           (item.kind == Kind::Text && !item.draws_member());
}

std::optional<std::string> off_label(const Item& item, const LabelSize& size) {
    // The anchor must be a dot of the label, so on a width of 640 the last valid x is 639. The
    // ends tested below are excluded ones and may equal the size: a bar at x 600 with width 40
    // ends at 640 and fits.
    if (item.x < 0 || item.x >= size.width || item.y < 0 || item.y >= size.height)
        return "position " + std::to_string(item.x) + "," + std::to_string(item.y) +
               " is off the " + std::to_string(size.width) + " x " + std::to_string(size.height) +
               " dot label";
    if (!whole_size(item)) return std::nullopt;
    for (const Area& a : known_areas(item))
        if (a.left < 0 || a.top < 0 || a.right > size.width || a.bottom > size.height)
            return std::string(item.kind == Kind::Text ? "the caption" : "its lines") +
                   " run off the " + std::to_string(size.width) + " x " +
                   std::to_string(size.height) + " dot label";
    return std::nullopt;
}

// The first item before `i` whose known dots meet item `i`'s, where one of
// the two has its whole size known; a frame around an item is no cover.
std::optional<size_t> covered(const Layout& layout, size_t i) {
    const std::vector<Area> mine = known_areas(layout.items[i]);
    for (size_t j = 0; j < i; ++j) {
        // Two anchor dots say nothing about whether the items meet, so such a pair is passed over.
        // A code at 100,100 is still compared with a caption, box or bar, by its anchor.
        if (!whole_size(layout.items[i]) && !whole_size(layout.items[j])) continue;
        for (const Area& other : known_areas(layout.items[j]))
            for (const Area& area : mine)
                if (overlaps(area, other)) return j;
    }
    return std::nullopt;
}

}  // namespace

Area caption_area(const Item& item, const std::string& text) {
    int length = 0;
    // A narrow character is rounded to the nearest dot: at height 33 it takes (198 + 5) / 10 = 20,
    // so "A未" is 20 + 33 = 53 dots long.
    for (const char32_t c : code_points(text))
        length += is_wide(c) ? item.height : (item.height * 6 + 5) / 10;
    const int h = item.height, x = item.x, y = item.y;
    // The anchor is the text's top left corner before turning. That 53-dot caption at 180,500
    // turned by 90 runs upwards and covers 180,447 to 213,500.
    switch (item.rotation) {
    case 90:
        return {x, y - length, x + h, y};
    case 180:
        return {x - length, y - h, x, y};
    case 270:
        return {x - h, y, x, y + length};
    default:
        return {x, y, x + length, y + h};
    }
}

std::optional<Fault> check_layout(const Layout& layout) {
    for (size_t i = 0; i < layout.setup.size(); ++i)
        if (holds_control(layout.setup[i]))
            return Fault{index_of("setup", i), "a command holds a line break or control character"};
    LabelSize size{};
    std::string error;
    // Fills size, which off_label needs for every item below.
    if (!label_size(layout.setup, size, error)) return Fault{"setup", error};
    if (layout.items.empty()) return Fault{"items", "the label has no items"};
    for (size_t i = 0; i < layout.items.size(); ++i) {
        const Item& item = layout.items[i];
        if (auto reason = bad_value(item)) return Fault{index_of("items", i), *reason};
        if (auto reason = off_label(item, size)) return Fault{index_of("items", i), *reason};
    }
    // A separate pass, so that an item's own fault is reported before a crossing of items earlier
    // in the list. covered looks back only, which tests each pair once and places the fault at the
    // later item.
    for (size_t i = 0; i < layout.items.size(); ++i)
        if (const auto j = covered(layout, i))
            return Fault{index_of("items", i),
                         std::string("the ") + kind_name(layout.items[i].kind) + " crosses the " +
                             kind_name(layout.items[*j].kind) + " of " + index_of("items", *j)};
    return std::nullopt;
}

}  // namespace labelpress::layout
