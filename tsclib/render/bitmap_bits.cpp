/*
 * Converts between a Bitmap, one byte a dot, and the packed bits of a BITMAP command, whose sense
 * is reversed. bitmap_command puts the header before the encoded bits, and both take the row
 * length from bitmap_width_bytes.
 */
#include "tsclib/render/bitmap_bits.h"

namespace tsclib {

// Rounds up: 8 dots take 1 byte, 9 take 2.
int bitmap_width_bytes(int width_dots) { return (width_dots + 7) / 8; }

std::string encode_bitmap_bits(const Bitmap& image) {
    const int row_bytes = bitmap_width_bytes(image.width);
    std::string bits(static_cast<size_t>(row_bytes) * image.height, '\0');
    char* out = bits.data();
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* row = &image.dots[static_cast<size_t>(y) * image.width];
        for (int byte = 0; byte < row_bytes; ++byte) {
            unsigned dots = 0;
            // Places past the right edge count as paper: a row of 3 set dots gathers 11100000,
            // which is inverted to 0x1F.
            for (int x = byte * 8; x < byte * 8 + 8; ++x)
                dots = dots << 1 | (x < image.width && row[x] ? 1u : 0u);
            *out++ = static_cast<char>(~dots);
        }
    }
    return bits;
}

Bitmap decode_bitmap_bits(std::string_view bits, int width_bytes, int height) {
    Bitmap image(width_bytes * 8, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const auto byte =
                static_cast<unsigned char>(bits[static_cast<size_t>(y) * width_bytes + x / 8]);
            // Padding comes back as paper, so the width is a multiple of 8.
            image.set(x, y, (byte & (0x80 >> (x % 8))) ? 0 : 1);
        }
    return image;
}

std::string bitmap_command(Point at, const Bitmap& image) {
    std::string command = "BITMAP " + std::to_string(at.x) + "," + std::to_string(at.y) + "," +
                          std::to_string(bitmap_width_bytes(image.width)) + "," +
                          std::to_string(image.height) + ",0,";
    command += encode_bitmap_bits(image);
    command += "\r\n";
    return command;
}

}  // namespace tsclib
