// Text bytes that windowsfont decodes as GB18030; decoded text must encode
// and decode back to the same text. The bytes may come back in another form:
// GB18030 as glibc has it gives a few characters two (U+20089 is both FE 52
// and 95 32 90 33, and encodes as FE 52).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tsclib/codecs/gb18030.h"
#include "tsclib/codecs/iconv_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto text = tsclib::decode_gb18030(bytes);
    if (!text) return 0;
    const std::string_view utf32(reinterpret_cast<const char*>(text->data()),
                                 text->size() * sizeof(char32_t));
    const auto again = tsclib::iconv_convert(utf32, tsclib::native_utf32(), "GB18030");
    if (!again) __builtin_trap();
    const auto back = tsclib::decode_gb18030(*again);
    if (!back || *back != *text) __builtin_trap();
    return 0;
}
