#include "tsclib/codecs/wide.h"

#include <cwchar>

#include "tsclib/codecs/iconv_convert.h"

namespace tsclib {

static_assert(sizeof(wchar_t) == sizeof(char32_t), "wchar_t holds UTF-32 on this platform");

std::optional<std::string> utf8_from_wide(const wchar_t* text) {
    if (!text) return std::nullopt;
    const std::string_view utf32(reinterpret_cast<const char*>(text),
                                 std::wcslen(text) * sizeof(wchar_t));
    return iconv_convert(utf32, native_utf32(), "UTF-8");
}

}  // namespace tsclib
