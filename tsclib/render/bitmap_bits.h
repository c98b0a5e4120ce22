// The dot data of the TSPL BITMAP command: one bit a dot, most significant
// bit first, 0 for a dot and 1 for paper, each row padded with paper to whole
// bytes, rows from the top.
#pragma once

#include <string>
#include <string_view>

#include "tsclib/render/canvas.h"

namespace tsclib {

int bitmap_width_bytes(int width_dots);

std::string encode_bitmap_bits(const Bitmap& image);

// `bits` holds width_bytes * height bytes; the picture is 8 * width_bytes wide.
Bitmap decode_bitmap_bits(std::string_view bits, int width_bytes, int height);

// "BITMAP x,y,width in bytes,height,0," with the bits and CR LF: the picture
// overwrites the label from (x, y).
std::string bitmap_command(Point at, const Bitmap& image);

}  // namespace tsclib
