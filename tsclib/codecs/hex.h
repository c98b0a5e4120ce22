// Hexadecimal text such as "1B 21 3F" (the argument of sendBinaryData).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tsclib {

// The bytes written as pairs of hexadecimal digits, with or without blanks
// between the pairs; nothing when the text holds anything else or no byte.
std::optional<std::string> parse_hex(std::string_view text);

}  // namespace tsclib
