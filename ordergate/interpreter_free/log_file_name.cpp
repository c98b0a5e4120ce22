/*
 * Turns an id, a time and a counter into one file name. The tail is built first, because its size
 * decides how much room the id gets. The id is then cleaned, checked for a device name and copied
 * character by character until the byte or the UTF-16 limit is reached.
 */
#include "log_file_name.h"

#include "utf8.h"

namespace ordergate {
namespace {

bool unsafe_in_file_name(char32_t c) {
    constexpr std::u32string_view kReserved = U"\\/:*?\"<>|";
    return c < 0x20 || c == 0x7f || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff ||
           kReserved.find(c) != std::u32string_view::npos;
}

// Whether `text` is `upper` with ASCII letters in either case.
bool equal_ignoring_case(std::u32string_view text, std::u32string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i] >= U'a' && text[i] <= U'z' ? text[i] - U'a' + U'A' : text[i];
        if (c != upper[i]) return false;
    }
    return true;
}

// Windows opens these names, with any extension, as devices (CON, NUL, a
// serial port, a printer port) instead of files, ignoring case and trailing
// blanks and dots.
bool is_device_name(std::u32string_view base) {
    constexpr std::u32string_view kDevices[] = {U"CON", U"PRN", U"AUX", U"NUL"};
    constexpr std::u32string_view kNumbered[] = {U"COM", U"LPT"};
    constexpr std::u32string_view kDigits = U"0123456789\u00b9\u00b2\u00b3";
    // Trailing blanks and dots go first, so "com1 " is compared as "com1"; a base of nothing else
    // becomes empty and matches no device.
    std::size_t end = base.find_last_not_of(U" .");
    base = base.substr(0, end == std::u32string_view::npos ? 0 : end + 1);
    for (std::u32string_view device : kDevices)
        if (equal_ignoring_case(base, device)) return true;
    for (std::u32string_view prefix : kNumbered)
        if (base.size() == 4 && equal_ignoring_case(base.substr(0, 3), prefix) &&
            kDigits.find(base[3]) != std::u32string_view::npos)
            return true;
    return false;
}

}  // namespace

std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    // Three characters of 1, 2 and 4 bytes take 1 + 1 + 2 = 4 units.
    for (unsigned char byte : text) {
        if ((byte & 0xc0) != 0x80) ++units;  // a character's first byte
        if (byte >= 0xf0) ++units;           // four bytes: a surrogate pair
    }
    return units;
}

std::string log_file_name(std::u32string_view id, std::string_view time, unsigned n,
                          std::size_t max_units) {
    std::string tail = "_";
    tail += time;
    if (n > 0) tail += "_" + std::to_string(n);
    tail += ".json";

    std::u32string safe;
    for (char32_t c : id) safe += unsafe_in_file_name(c) ? U'_' : c;
    // Runs before the cut, so that the added '_' counts against both budgets.
    if (is_device_name(std::u32string_view(safe).substr(0, safe.find(U'.'))))
        safe.insert(0, 1, U'_');

    // The sizes are unsigned, so a tail over the limit must give 0 and not wrap round to a huge
    // budget. A 23-byte tail leaves 232 bytes.
    const std::size_t budget =
        tail.size() < kMaxFileNameBytes ? kMaxFileNameBytes - tail.size() : 0;
    const std::size_t tail_units = utf16_units(tail);
    const std::size_t unit_budget = tail_units < max_units ? max_units - tail_units : 0;
    std::string name;
    std::size_t units = 0;
    for (char32_t c : safe) {
        std::string piece;
        append_utf8(piece, c);
        const std::size_t piece_units = c > 0xffff ? 2 : 1;
        // Stops at the first character that does not fit, so the id stays a prefix with no
        // character split.
        if (name.size() + piece.size() > budget || units + piece_units > unit_budget) break;
        name += piece;
        units += piece_units;
    }
    return name + tail;
}

}  // namespace ordergate
