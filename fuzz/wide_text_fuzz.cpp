// wchar_t strings as ctypes passes them (commands, printer names, counts).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tsclib/codecs/wide.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 1, L'\0');
    std::memcpy(text.data(), data, size / sizeof(wchar_t) * sizeof(wchar_t));
    const auto utf8 = tsclib::utf8_from_wide(text.data());
    if (utf8 && utf8->size() > 4 * (text.size() - 1)) __builtin_trap();
    return 0;
}
