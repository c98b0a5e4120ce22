/*
 * Draws packed one-bit rows onto the label, eight dots at a time. Both drawing methods first clip
 * the picture to the label, then bring each row into the label's own bit order and pass it to
 * draw_row, which shifts it to the target's byte boundaries and blends it under a mask. A size
 * must be set through reset before anything can appear.
 */
#include "tsclib/render/label_canvas.h"

#include <algorithm>

namespace tsclib {

namespace {

// The 8 bits of `source` from bit `from` on (which may be negative); bits
// outside the source read as 0.
uint8_t eight_bits(const uint8_t* source, int bytes, int from) {
    // From bit -3, index is -1 and shift 5: high reads as 0 and the result is three 0 bits
    // followed by the top five bits of source[0].
    const int index = from >> 3;  // rounds down for negative bits too
    const int shift = from & 7;
    const unsigned high = index >= 0 && index < bytes ? source[index] : 0u;
    const unsigned low = index + 1 >= 0 && index + 1 < bytes ? source[index + 1] : 0u;
    return static_cast<uint8_t>(((high << 8 | low) << shift) >> 8);
}

// Bits outside the mask keep the target's value in each of the modes.
uint8_t blend(uint8_t target, uint8_t bits, uint8_t mask, BlendMode mode) {
    switch (mode) {
    case BlendMode::Overwrite:
        return static_cast<uint8_t>((target & ~mask) | (bits & mask));
    case BlendMode::Or:
        return static_cast<uint8_t>(target | (bits & mask));
    case BlendMode::Xor:
        return static_cast<uint8_t>(target ^ (bits & mask));
    }
    return target;
}

}  // namespace

void LabelCanvas::reset(int width, int height) {
    width_ = width;
    height_ = height;
    row_bytes_ = (width + 7) / 8;
    bits_.resize(static_cast<size_t>(row_bytes_) * height);
    clear();
}

void LabelCanvas::clear() {
    std::fill(bits_.begin(), bits_.end(),
              uint8_t{0});  // no memset: an empty label's data() may be null
    marks_.clear();
}

int LabelCanvas::count_dots() const {
    int dots = 0;
    for (const uint8_t byte : bits_) dots += __builtin_popcount(byte);
    return dots;
}

// Needs a count above 0 and a span already clipped to the label, as nothing is checked here. For x
// = 5 and count = 6 the dots 5 to 10 touch two bytes, with masks 0x07 and 0xE0.
void LabelCanvas::draw_row(int y, int x, const uint8_t* source, int source_bytes, int from,
                           int count, BlendMode mode) {
    uint8_t* target = row(y);
    const int first = x, end = x + count;  // dots of the row drawn, within the label
    for (int byte = first >> 3; byte <= (end - 1) >> 3; ++byte) {
        const int start = byte * 8;
        const int low = std::max(first, start) - start, high = std::min(end, start + 8) - start;
        const uint8_t mask = static_cast<uint8_t>((0xFF >> low) & (0xFF << (8 - high)));
        target[byte] =
            blend(target[byte], eight_bits(source, source_bytes, from + start - x), mask, mode);
    }
}

void LabelCanvas::draw_bitmap_bits(std::string_view bits, int width_bytes, int height, Point at,
                                   BlendMode mode) {
    // The visible part in the picture's own coordinates: at.x = -10 starts at column 10, and a
    // picture wholly off the label leaves an empty range.
    const int u0 = std::max(0, -at.x), v0 = std::max(0, -at.y);
    const int u1 = std::min(width_bytes * 8, width_ - at.x), v1 = std::min(height, height_ - at.y);
    if (u0 >= u1 || v0 >= v1) return;
    std::vector<uint8_t> dots(static_cast<size_t>(width_bytes));
    for (int v = v0; v < v1; ++v) {
        const auto* source =
            reinterpret_cast<const uint8_t*>(bits.data()) + static_cast<size_t>(v) * width_bytes;
        // TSPL marks a dot with 0 and the label with 1, so the bits are inverted before blending.
        for (int i = 0; i < width_bytes; ++i) dots[i] = static_cast<uint8_t>(~source[i]);
        draw_row(at.y + v, at.x + u0, dots.data(), width_bytes, u0, u1 - u0, mode);
    }
}

void LabelCanvas::add(const Bitmap& image, Point at) {
    const int u0 = std::max(0, -at.x), v0 = std::max(0, -at.y);
    const int u1 = std::min(image.width, width_ - at.x),
              v1 = std::min(image.height, height_ - at.y);
    if (u0 >= u1 || v0 >= v1) return;
    const int bytes = (image.width + 7) / 8;
    std::vector<uint8_t> dots(static_cast<size_t>(bytes));
    for (int v = v0; v < v1; ++v) {
        // The buffer is reused and the loop below can only set bits, so the previous row must be
        // wiped.
        std::fill(dots.begin(), dots.end(), 0);
        for (int u = 0; u < image.width; ++u)
            if (image.at(u, v)) dots[u >> 3] |= static_cast<uint8_t>(0x80 >> (u & 7));
        draw_row(at.y + v, at.x + u0, dots.data(), bytes, u0, u1 - u0, BlendMode::Or);
    }
}

}  // namespace tsclib
