// Whole-text conversion between character encodings with iconv.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tsclib {

// The text converted, or nothing when it is not valid in `from` (or has
// no form in `to`).
std::optional<std::string> iconv_convert(std::string_view text, const char* from, const char* to);

// The iconv name of UTF-32 in this machine's byte order, the form of char32_t
// and of wchar_t on Linux.
const char* native_utf32();

// The code points of a text in `from`, or nothing when it is not valid there.
std::optional<std::u32string> characters_of(std::string_view text, const char* from);

}  // namespace tsclib
