// The same PNG picture as the renderer's, made by libpng with the renderer's
// settings (palette, no row filters, zlib level 3, 8192-byte IDAT chunks,
// an sRGB chunk): the floor the renderer's own encoder is measured against,
// and the reference its bytes are compared with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct PaletteColour {
    uint8_t red, green, blue;
};

struct Picture {
    int width = 0;
    int height = 0;
    int depth = 1;  // bits a dot
    std::vector<PaletteColour> palette;
    std::function<const uint8_t*(int y)> row;  // packed rows of `depth` bits a dot
};

// The picture's PNG bytes; empty where libpng failed.
std::string libpng_encode(const Picture& picture);

}  // namespace bench
