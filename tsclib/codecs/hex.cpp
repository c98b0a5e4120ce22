/*
 * Reads hexadecimal text in one pass, at each step skipping a blank or taking two digits as a
 * byte; anything else ends it with nothing.
 */
#include "tsclib/codecs/hex.h"

namespace tsclib {

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::string> parse_hex(std::string_view text) {
    std::string bytes;
    size_t i = 0;
    while (i < text.size()) {
        if (is_blank(text[i])) {
            ++i;
            continue;
        }
        const int high = digit_value(text[i]);
        // A digit without a partner fails: "1B 2" at its end, "1 B" at the blank.
        const int low = i + 1 < text.size() ? digit_value(text[i + 1]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        // "1B" gives 1 * 16 + 11 = 27.
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

}  // namespace tsclib
