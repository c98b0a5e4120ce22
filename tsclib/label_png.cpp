// PNG pictures of labels, written with libpng from the label's own rows:
// palette index 0 is paper (white), 1 a dot (black), bit depth 1, no row
// filters and zlib level 3 (quick to write, and the picture is mostly paper).
#include "label_png.h"

#include <png.h>

#include <csetjmp>

namespace tsclib {

namespace {

constexpr png_color kPalette[] = {{0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}};
constexpr int kCompressionLevel = 3;

struct Output {
    std::string* png;
    std::string* error;
};

void append(png_structp writer, png_bytep data, png_size_t length) {
    auto* out = static_cast<Output*>(png_get_io_ptr(writer));
    try {
        out->png->append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        png_error(writer, "out of memory");
    }
}

void flush(png_structp) {}

[[noreturn]] void fail(png_structp writer, png_const_charp message) {
    auto* out = static_cast<Output*>(png_get_error_ptr(writer));
    *out->error = std::string("cannot encode the PNG picture: ") + message;
    png_longjmp(writer, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

// Holds no object with a destructor between setjmp and any longjmp.
bool write_rows(png_structp writer, png_infop info, const LabelCanvas& label) {
    if (setjmp(png_jmpbuf(writer))) return false;
    png_set_IHDR(writer, info, static_cast<png_uint_32>(label.width()), static_cast<png_uint_32>(label.height()), 1,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_PLTE(writer, info, kPalette, 2);
    png_set_sRGB(writer, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(writer, info);
    png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_NO_FILTERS);
    png_set_compression_level(writer, kCompressionLevel);
    for (int y = 0; y < label.height(); ++y) png_write_row(writer, label.row(y));
    png_write_end(writer, info);
    return true;
}

}  // namespace

bool encode_png(const LabelCanvas& label, std::string& png, std::string& error) {
    png.clear();
    Output out{&png, &error};
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, fail, ignore_warning);
    png_infop info = writer ? png_create_info_struct(writer) : nullptr;
    if (!info) {
        png_destroy_write_struct(&writer, nullptr);
        error = "cannot encode the PNG picture: out of memory";
        return false;
    }
    png_set_write_fn(writer, &out, append, flush);
    const bool written = write_rows(writer, info, label);
    png_destroy_write_struct(&writer, &info);
    return written;
}

}  // namespace tsclib
