// Hexadecimal text given to sendBinaryData.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tsclib/codecs/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto bytes =
        tsclib::parse_hex(std::string_view(reinterpret_cast<const char*>(data), size));
    // A parse that succeeds must give at least one byte, each from two characters: 5 characters
    // allow at most 2.
    if (bytes && (bytes->empty() || bytes->size() > size / 2)) __builtin_trap();
    return 0;
}
