#include "label_png.h"

#include <png.h>

#include <cstring>

namespace tsclib {

namespace {

// Palette index 0 is paper, 1 a dot, as in the label's dots; with two entries
// libpng writes one bit a dot.
constexpr png_byte kColormap[] = {0xFF, 0x00};

png_image image_of(const Bitmap& label) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(label.width);
    image.height = static_cast<png_uint_32>(label.height);
    image.format = PNG_FORMAT_GRAY | PNG_FORMAT_FLAG_COLORMAP;
    image.colormap_entries = 2;
    image.flags = PNG_IMAGE_FLAG_FAST;
    return image;
}

}  // namespace

std::optional<std::string> encode_png(const Bitmap& label, std::string& error) {
    png_image image = image_of(label);
    std::string png(PNG_IMAGE_PNG_SIZE_MAX(image), '\0');
    png_alloc_size_t size = png.size();
    const int ok = png_image_write_to_memory(&image, png.data(), &size, 0, label.dots.data(), 0, kColormap);
    if (!ok) {
        error = std::string("cannot encode the PNG picture: ") + image.message;
        png_image_free(&image);
        return std::nullopt;
    }
    png.resize(size);
    return png;
}

}  // namespace tsclib
