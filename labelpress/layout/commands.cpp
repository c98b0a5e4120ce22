/*
 * Writes an item's fields into command text by plain concatenation, as they stand, so their ranges
 * are settled before. code_command joins head, escaped content and closing quote.
 */
#include "commands.h"

namespace labelpress::layout {

namespace {

// numbers({140, 800}) gives "140,800", with no comma at either end.
std::string numbers(std::initializer_list<int> values) {
    std::string out;
    for (const int value : values) {
        if (!out.empty()) out += ',';
        out += std::to_string(value);
    }
    return out;
}

}  // namespace

std::string code_command_head(const Item& item) {
    switch (item.kind) {
    case Kind::QrCode:
        return "QRCODE " + numbers({item.x, item.y}) + ',' + item.ecc + ',' +
               std::to_string(item.cell) + ",A," + std::to_string(item.rotation) + ",M2,S" +
               std::to_string(item.mask) + ",\"";
    case Kind::Barcode:
        return "BARCODE " + numbers({item.x, item.y}) + ",\"" + item.type + "\"," +
               numbers({item.height, item.readable, item.rotation, item.narrow, item.wide}) + ",\"";
    case Kind::DataMatrix:
        // With module 0 the field and its comma are left out: `DMATRIX 10,20,100,100,"`.
        return "DMATRIX " + numbers({item.x, item.y, item.width, item.height}) +
               (item.module > 0 ? "," + std::to_string(item.module) : "") + ",\"";
    default:
        return {};
    }
}

std::string escaped_quotes(std::string_view content) {
    std::string out;
    out.reserve(content.size());
    for (const char c : content) {
        // One quote grows to four characters, a"b becoming a\["]b; a bare one would end the
        // content early.
        if (c == '"') out += "\\[\"]";
        else out += c;
    }
    return out;
}

std::string code_command(const Item& item, std::string_view content) {
    return code_command_head(item) + escaped_quotes(content) + '"';
}

std::string line_command(const Item& item) {
    // Every kind but Box is written as a bar, so callers pass only boxes and bars.
    if (item.kind == Kind::Box)
        return "BOX " + numbers({item.x, item.y, item.x_end, item.y_end, item.thickness});
    return "BAR " + numbers({item.x, item.y, item.width, item.height});
}

}  // namespace labelpress::layout
