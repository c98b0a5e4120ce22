// The label as the renderer draws it: one bit a dot, in rows of whole bytes
// from the top, the leftmost dot in the most significant bit, 1 for a dot.
// These are the rows of a PNG picture of bit depth 1, so they go to libpng
// as they are. The bits past the width stay 0. Red marks (what runs off the
// label or covers another item) lie over the dots and go to the picture
// only.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "tsclib/render/canvas.h"
#include "tsclib/render/label_items.h"

namespace tsclib {

class LabelCanvas {
public:
    LabelCanvas() = default;
    LabelCanvas(int width, int height) { reset(width, height); }

    // A blank label of that size, without marks; the memory is kept for the
    // next label.
    void reset(int width, int height);
    void clear();

    void set_marks(std::vector<RedMark> marks) { marks_ = std::move(marks); }
    const std::vector<RedMark>& marks() const { return marks_; }

    int width() const { return width_; }
    int height() const { return height_; }
    int row_bytes() const { return row_bytes_; }
    const uint8_t* row(int y) const { return &bits_[static_cast<size_t>(y) * row_bytes_]; }
    bool at(int x, int y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    int count_dots() const;

    // TSPL BITMAP data (width_bytes * height bytes, 0 for a dot) drawn with
    // its top-left corner at `at`; dots off the label are dropped.
    void draw_bitmap_bits(std::string_view bits, int width_bytes, int height, Point at,
                          BlendMode mode);

    // A picture (1 for a dot) added to the label, its top-left corner at `at`.
    void add(const Bitmap& image, Point at);

private:
    uint8_t* row(int y) { return &bits_[static_cast<size_t>(y) * row_bytes_]; }
    // Draws `count` bits of `source` (packed as the rows are, `source_bytes`
    // long) from bit `from` on into row `y` from dot `x` on.
    void draw_row(int y, int x, const uint8_t* source, int source_bytes, int from, int count,
                  BlendMode mode);

    int width_ = 0;
    int height_ = 0;
    int row_bytes_ = 0;
    std::vector<uint8_t> bits_;
    std::vector<RedMark> marks_;
};

}  // namespace tsclib
