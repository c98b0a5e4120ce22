#include "tsclib/render/label_png.h"

#include <png.h>

#include <memory>
#include <csetjmp>
#include <vector>

namespace tsclib {

namespace {

// Written from the label's own rows: index 0 is paper (white), 1 a dot
// (black), bit depth 1, no row filters and zlib level 3 (quick to write, and
// the picture is mostly paper). A label with red marks is written with two
// bits a dot and red as index 2.
constexpr png_color kPalette[] = {{0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}, {0xE0, 0x00, 0x00}};
constexpr int kCompressionLevel = 3;
constexpr uint8_t kRed = 2;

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

// The label's rows at two bits a dot, with the marks in red.
class MarkedRows {
public:
    explicit MarkedRows(const LabelCanvas& label)
        : label_(label),
          row_bytes_((label.width() + 3) / 4),
          rows_(static_cast<size_t>(row_bytes_) * label.height()) {
        for (int y = 0; y < label.height(); ++y) widen(y);
        for (const RedMark& mark : label.marks())
            for (int y = mark.box.top; y < mark.box.bottom; ++y)
                for (int x = mark.box.left; x < mark.box.right; ++x)
                    if (mark.solid || label.at(x, y)) set(x, y, kRed);
    }
    const uint8_t* row(int y) const { return &rows_[static_cast<size_t>(y) * row_bytes_]; }

private:
    void widen(int y) {
        const uint8_t* source = label_.row(y);
        uint8_t* target = &rows_[static_cast<size_t>(y) * row_bytes_];
        for (int x = 0; x < label_.width(); ++x)
            if ((source[x >> 3] >> (7 - (x & 7))) & 1)
                target[x >> 2] |= static_cast<uint8_t>(1 << (6 - 2 * (x & 3)));
    }
    void set(int x, int y, uint8_t index) {
        uint8_t& byte = rows_[static_cast<size_t>(y) * row_bytes_ + (x >> 2)];
        const int shift = 6 - 2 * (x & 3);
        byte = static_cast<uint8_t>((byte & ~(3 << shift)) | (index << shift));
    }

    const LabelCanvas& label_;
    int row_bytes_;
    std::vector<uint8_t> rows_;
};

// Holds no object with a destructor between setjmp and any longjmp.
bool write_rows(png_structp writer, png_infop info, const LabelCanvas& label,
                const MarkedRows* marked) {
    if (setjmp(png_jmpbuf(writer))) return false;
    png_set_IHDR(writer, info, static_cast<png_uint_32>(label.width()),
                 static_cast<png_uint_32>(label.height()), marked ? 2 : 1, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_PLTE(writer, info, kPalette, marked ? 3 : 2);
    png_set_sRGB(writer, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(writer, info);
    png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_NO_FILTERS);
    png_set_compression_level(writer, kCompressionLevel);
    for (int y = 0; y < label.height(); ++y)
        png_write_row(writer, marked ? marked->row(y) : label.row(y));
    png_write_end(writer, info);
    return true;
}

}  // namespace

bool encode_png(const LabelCanvas& label, std::string& png, std::string& error) {
    png.clear();
    Output out{&png, &error};
    const std::unique_ptr<MarkedRows> marked =
        label.marks().empty() ? nullptr : std::make_unique<MarkedRows>(label);
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, fail, ignore_warning);
    png_infop info = writer ? png_create_info_struct(writer) : nullptr;
    if (!info) {
        png_destroy_write_struct(&writer, nullptr);
        error = "cannot encode the PNG picture: out of memory";
        return false;
    }
    png_set_write_fn(writer, &out, append, flush);
    const bool written = write_rows(writer, info, label, marked.get());
    png_destroy_write_struct(&writer, &info);
    return written;
}

}  // namespace tsclib
