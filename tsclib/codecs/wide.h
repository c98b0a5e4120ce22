// Texts that come as NUL-terminated wchar_t strings, as ctypes passes a str.
#pragma once

#include <optional>
#include <string>

namespace tsclib {

// The text in UTF-8, or nothing for a null pointer or a text that holds no
// valid character (a lone surrogate, a value beyond U+10FFFF).
std::optional<std::string> utf8_from_wide(const wchar_t* text);

}  // namespace tsclib
