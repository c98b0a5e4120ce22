// Text bytes that windowsfont decodes as GB18030; valid text must encode back
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tsclib/gb18030.h"
#include "tsclib/iconv_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto text = tsclib::decode_gb18030(bytes);
    if (!text) return 0;
    const std::string_view utf32(reinterpret_cast<const char*>(text->data()),
                                 text->size() * sizeof(char32_t));
    const auto again = tsclib::iconv_convert(utf32, tsclib::native_utf32(), "GB18030");
    if (!again || *again != bytes) __builtin_trap();
    return 0;
}
