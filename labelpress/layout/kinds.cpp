// What the layout knows of its kinds and of the label's size.
#include <charconv>
#include <cmath>

#include "layout.h"

namespace labelpress::layout {

namespace {

// A barcode's bars when the item gives no height: 7.5 mm.
constexpr int kBarcodeHeight = 60;

// What sets one kind apart: its name in a layout file, the height it starts with, and the members
// only it takes. A default height of 0 makes the file give one, since the check asks for at least
// 1.
struct KindFacts {
    Kind kind;
    const char* name;
    int default_height;
    std::vector<KindMember> members;
};
// The rows stand in the order of the Kind enum, because kind_name, default_height and kind_members
// index the table by the enum's value. A new kind goes at the same position in both. The vectors
// are built during static initialisation, so other files' static initialisers must not call these
// lookups.
const KindFacts kKinds[] = {
    {Kind::Text,
     "text",
     Item().height,
     {{"face", Value::text, &Item::face},
      {"height", Value::number, &Item::height},
      {"style", Value::style, &Item::style},
      {"underline", Value::number, &Item::underline}}},
    {Kind::QrCode,
     "qrcode",
     Item().height,
     {{"ecc", Value::ecc, &Item::ecc},
      {"cell", Value::number, &Item::cell},
      {"mask", Value::mask, &Item::mask}}},
    {Kind::Barcode,
     "barcode",
     kBarcodeHeight,
     {{"type", Value::text, &Item::type},
      {"height", Value::number, &Item::height},
      {"readable", Value::readable, &Item::readable},
      {"narrow", Value::number, &Item::narrow},
      {"wide", Value::number, &Item::wide}}},
    {Kind::DataMatrix,
     "datamatrix",
     0,
     {{"width", Value::number, &Item::width},
      {"height", Value::number, &Item::height},
      {"module", Value::number, &Item::module}}},
    {Kind::Box,
     "box",
     Item().height,
     {{"x_end", Value::number, &Item::x_end},
      {"y_end", Value::number, &Item::y_end},
      {"thickness", Value::number, &Item::thickness}}},
    {Kind::Bar,
     "bar",
     0,
     {{"width", Value::number, &Item::width}, {"height", Value::number, &Item::height}}},
};

constexpr int kDotsPerMm = 8;
constexpr double kMmPerInch = 25.4;
// 80 mm and 130 mm at 8 dots each: 640 x 1040.
constexpr LabelSize kNoSizeCommand{640, 1040};

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// "80 mm", "3.5" (inches) or "640 dot" as dots.
bool length_in_dots(std::string_view field, int& dots) {
    field = trim(field);
    // Inches unless a unit follows: 8 * 25.4 = 203.2 dots each, so "3.5" comes to 711.2 and is
    // rounded to 711.
    double scale = kDotsPerMm * kMmPerInch;
    for (const auto& [unit, per] : {std::pair<std::string_view, double>{"mm", kDotsPerMm},
                                    std::pair<std::string_view, double>{"dot", 1.0}})
        if (field.size() > unit.size() && field.substr(field.size() - unit.size()) == unit) {
            // Cuts the unit and the blanks before it, "80 mm" becoming "80". A bare "mm" is not
            // longer than its unit, stays whole and fails as a number.
            field = trim(field.substr(0, field.size() - unit.size()));
            scale = per;
            break;
        }
    double value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The number must use up the whole field, so "80 cm" fails at the blank after 80.
    if (field.empty() || ec != std::errc() || end != field.data() + field.size()) return false;
    const double rounded = std::round(value * scale);
    // Put as a negated range so that a NaN, which from_chars can read, is refused along with
    // values too small or too large for the cast.
    if (!(rounded >= 1 && rounded <= 8000)) return false;
    dots = static_cast<int>(rounded);
    return true;
}

}  // namespace

const char* kind_name(Kind kind) { return kKinds[static_cast<int>(kind)].name; }

int default_height(Kind kind) { return kKinds[static_cast<int>(kind)].default_height; }

// Built on the first call, and the reference stays valid for the rest of the process.
const std::vector<KindMember>& common_members() {
    static const std::vector<KindMember> members = {{"member", Value::text, &Item::member},
                                                    {"text", Value::text, &Item::text},
                                                    {"not_found", Value::text, &Item::not_found},
                                                    {"x", Value::number, &Item::x},
                                                    {"y", Value::number, &Item::y},
                                                    {"rotation", Value::number, &Item::rotation}};
    return members;
}

const std::vector<KindMember>& kind_members(Kind kind) {
    return kKinds[static_cast<int>(kind)].members;
}

// Compares exactly, capitals included; an unknown name leaves kind unset.
bool kind_from_name(std::string_view name, Kind& kind) {
    for (const KindFacts& facts : kKinds)
        if (name == facts.name) {
            kind = facts.kind;
            return true;
        }
    return false;
}

bool label_size(const std::vector<std::string>& setup, LabelSize& size, std::string& error) {
    // Stands when no SIZE command follows. With several, the last one counts, since each
    // overwrites size.
    size = kNoSizeCommand;
    for (const std::string& command : setup) {
        const std::string_view line = trim(command);
        // Only capitals followed by a blank match; blanks before the command were trimmed.
        if (line.substr(0, 5) != "SIZE ") continue;
        const std::string_view args = line.substr(5);
        const size_t comma = args.find(',');
        // Width is written before the length is read, so on failure size may be half changed and
        // is not to be used.
        if (comma == std::string_view::npos || !length_in_dots(args.substr(0, comma), size.width) ||
            !length_in_dots(args.substr(comma + 1), size.height)) {
            error = "\"" + command + "\" gives no width and length of the label";
            return false;
        }
    }
    return true;
}

}  // namespace labelpress::layout
