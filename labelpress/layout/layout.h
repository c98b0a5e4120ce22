// The label as a table: the set-up commands sent when the printer opens and
// the items drawn on each label, each a text, a code or a line at its place.
// An item draws an order member, a fixed caption or nothing (a line). The
// built-in layout is the label the printer module has always drawn; a
// layout file replaces it (layout_file.cpp reads one).
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace labelpress::layout {

enum class Kind { Text, QrCode, Barcode, DataMatrix, Box, Bar };

struct Item {
    Kind kind = Kind::Text;
    std::string member;     // the order member it draws; empty for a caption or a line
    std::string text;       // a fixed caption (or a code's fixed content)
    std::string not_found;  // drawn for a missing or null member
    int x = 0, y = 0;       // dots
    int rotation = 0;       // degrees; texts turn counter-clockwise, codes clockwise
    // Texts (the library's windowsfont): face, height in dots, style (0
    // regular, 1 italic, 2 bold, 3 bold italic), underline.
    std::string face = "Arial";
    int height = 33;
    int style = 2;
    int underline = 0;
    // QR codes: error correction, module size in dots, mask 0-8.
    char ecc = 'M';
    int cell = 4;
    int mask = 7;
    // Barcodes: the TSPL type, bar height (`height`), readable text (0 none,
    // 1 left, 2 centred, 3 right), narrow and wide bar widths in dots.
    std::string type = "128";
    int readable = 2;
    int narrow = 2;
    int wide = 4;
    // Data Matrix: the area it fits in (`width`, `height`) and the module
    // size (0: the largest that fits). Bars: `width` x `height`.
    int width = 0;
    int module = 0;
    // Boxes: the far corner and the lines' thickness.
    int x_end = 0, y_end = 0;
    int thickness = 1;

    bool draws_member() const { return !member.empty(); }
};

struct Layout {
    std::vector<std::string> setup;
    std::vector<Item> items;
};

// The label of the built-in layout, 80 mm x 130 mm: two QR codes and twelve
// texts, in the order that sendPrtContent takes their contents.
const Layout& builtin_layout();

// "text", "qrcode", "barcode", "datamatrix", "box", "bar".
const char* kind_name(Kind kind);
bool kind_from_name(std::string_view name, Kind& kind);
// The height an item of the kind has when its layout file gives none.
int default_height(Kind kind);

// A member of an item in a layout file beyond its kind and comment: its
// name, how its value reads there (a whole number, a text, a style by number or name, readable
// text by number or true/false, an error-correction letter, a mask as 0-8
// or S0-S8) and the field of Item it sets.
enum class Value { number, text, style, readable, ecc, mask };
struct KindMember {
    const char* name;
    Value value;
    std::variant<int Item::*, std::string Item::*, char Item::*> field;
};
// The members every item has (member, text, not_found, x, y, rotation),
// then those of its kind, in the order a layout file is read and written.
const std::vector<KindMember>& common_members();
const std::vector<KindMember>& kind_members(Kind kind);

// The label's size in dots from the set-up's SIZE command ("80 mm, 130 mm",
// inches, or dots), 8 dots a millimetre; 640 x 1040 without one.
struct LabelSize {
    int width;
    int height;
};
bool label_size(const std::vector<std::string>& setup, LabelSize& size, std::string& error);

}  // namespace labelpress::layout
