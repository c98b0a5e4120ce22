/*
 * Passes wide strings to and from iconv as UTF-32 bytes in the machine's order, leaving it to
 * iconv to reject invalid texts.
 */
#include "tsclib/codecs/wide.h"

#include <cstring>
#include <cwchar>

#include "tsclib/codecs/iconv_convert.h"

namespace tsclib {

// The casts and copies below need this; it would fail where wchar_t has 16 bits.
static_assert(sizeof(wchar_t) == sizeof(char32_t), "wchar_t holds UTF-32 on this platform");

std::optional<std::string> utf8_from_wide(const wchar_t* text) {
    if (!text) return std::nullopt;
    // The length is in bytes, without the NUL: L"AB" gives 8.
    const std::string_view utf32(reinterpret_cast<const char*>(text),
                                 std::wcslen(text) * sizeof(wchar_t));
    return iconv_convert(utf32, native_utf32(), "UTF-8");
}

std::optional<std::wstring> wide_from_utf8(std::string_view text) {
    const auto utf32 = iconv_convert(text, "UTF-8", native_utf32());
    if (!utf32) return std::nullopt;
    std::wstring wide(utf32->size() / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), utf32->data(), wide.size() * sizeof(wchar_t));
    return wide;
}

}  // namespace tsclib
