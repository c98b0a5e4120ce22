// Texts that come as NUL-terminated wchar_t strings, as ctypes passes a str.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tsclib {

// The text in UTF-8, or nothing for a null pointer or a text that holds no
// valid character (a lone surrogate, a value beyond U+10FFFF).
std::optional<std::string> utf8_from_wide(const wchar_t* text);

// A UTF-8 text as wide characters; nothing for one that is not valid UTF-8.
std::optional<std::wstring> wide_from_utf8(std::string_view text);

}  // namespace tsclib
