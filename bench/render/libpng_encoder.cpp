/*
 * Encodes a palette picture as a PNG in memory: libpng passes its output piece by piece to a
 * callback that appends to the returned string, and an error while writing jumps to one cleanup
 * branch that returns it empty.
 */
#include "libpng_encoder.h"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace bench {
namespace {

constexpr int kCompressionLevel = 3;
constexpr std::size_t kChunkData = 8192;

void append(png_structp png, png_bytep data, png_size_t size) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), size);
}

// Given a null flush function, libpng would use its default, which treats the io pointer as a
// FILE*; here it is a std::string.
void no_flush(png_structp) {}

}  // namespace

std::string libpng_encode(const Picture& picture) {
    std::string out;
    std::vector<png_color> colours;
    for (const PaletteColour& c : picture.palette) colours.push_back({c.red, c.green, c.blue});
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return out;
    png_infop info = png_create_info_struct(png);
    // A libpng error lands here a second time, with setjmp returning nonzero.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        out.clear();
        return out;
    }
    png_set_write_fn(png, &out, append, no_flush);
    png_set_IHDR(png, info, picture.width, picture.height, picture.depth, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, kCompressionLevel);
    png_set_compression_buffer_size(png, kChunkData);
    png_write_info(png, info);
    // libpng reads (width * depth + 7) / 8 bytes per row, so 80 for 640 dots at depth 1.
    for (int y = 0; y < picture.height; ++y)
        png_write_row(png, const_cast<png_bytep>(picture.row(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace bench
