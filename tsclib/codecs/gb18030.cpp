#include "tsclib/codecs/gb18030.h"

#include <cstring>

#include "tsclib/codecs/iconv_convert.h"

namespace tsclib {

std::optional<std::u32string> decode_gb18030(std::string_view bytes) {
    const auto utf32 = iconv_convert(bytes, "GB18030", native_utf32());
    if (!utf32) return std::nullopt;
    std::u32string text(utf32->size() / sizeof(char32_t), U'\0');
    std::memcpy(text.data(), utf32->data(), text.size() * sizeof(char32_t));
    return text;
}

}  // namespace tsclib
