// Print-log file names (see log_file_name.h).
#include "log_file_name.h"

namespace ordergate {
namespace {

bool unsafe_in_file_name(char32_t c) {
    constexpr std::u32string_view kReserved = U"\\/:*?\"<>|";
    return c < 0x20 || c == 0x7f || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff ||
           kReserved.find(c) != std::u32string_view::npos;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

}  // namespace

std::string log_file_name(std::u32string_view id, std::string_view time, unsigned n) {
    std::string tail = "_";
    tail += time;
    if (n > 0) tail += "_" + std::to_string(n);
    tail += ".json";

    const std::size_t budget = tail.size() < kMaxFileNameBytes ? kMaxFileNameBytes - tail.size() : 0;
    std::string name;
    for (char32_t c : id) {
        std::string piece;
        append_utf8(piece, unsafe_in_file_name(c) ? U'_' : c);
        if (name.size() + piece.size() > budget) break;
        name += piece;
    }
    return name + tail;
}

}  // namespace ordergate
