// The BITMAP command: its header, its binary data and drawing it, one bit a
// dot as the label does and a byte a dot, which must agree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tsclib/render/bitmap_bits.h"
#include "tsclib/render/label_canvas.h"
#include "tsclib/render/tspl_bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t length = 0;
    std::string error;
    const auto bitmap = tsclib::parse_bitmap(text, length, error);
    if (length > size) __builtin_trap();
    if (!bitmap) return 0;
    if (bitmap->bits.size() != static_cast<size_t>(bitmap->width_bytes) * bitmap->height)
        __builtin_trap();
    const tsclib::Bitmap image =
        tsclib::decode_bitmap_bits(bitmap->bits, bitmap->width_bytes, bitmap->height);
    if (tsclib::encode_bitmap_bits(image) != bitmap->bits) __builtin_trap();
    // The label's one-bit drawing against the byte-a-dot blit.
    const tsclib::Point at{bitmap->at.x % 80 - 8, bitmap->at.y % 80 - 8};
    tsclib::Bitmap expected(61, 64);
    tsclib::blit(expected, image, at.x, at.y, bitmap->mode);
    tsclib::LabelCanvas label(61, 64);
    label.draw_bitmap_bits(bitmap->bits, bitmap->width_bytes, bitmap->height, at, bitmap->mode);
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x)
            if (label.at(x, y) != (expected.at(x, y) != 0)) __builtin_trap();
    return 0;
}
