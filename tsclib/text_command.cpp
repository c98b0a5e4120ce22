/*
 * Turns the text, finds where its corner lands and crops whatever would lie at negative
 * coordinates before building the command.
 */
#include "text_command.h"

#include <algorithm>

#include "bitmap_bits.h"

namespace tsclib {

std::string text_bitmap_command(const Bitmap& text, Rotation rotation, Point anchor) {
    const Bitmap turned = rotate(text, rotation);
    const Point at = rotated_origin(anchor, text.width, text.height, rotation);
    // A turned text at x = -5 loses its 5 left columns and starts at 0.
    const int skip_x = std::max(0, -at.x), skip_y = std::max(0, -at.y);
    if (skip_x >= turned.width || skip_y >= turned.height) return {};
    if (skip_x == 0 && skip_y == 0) return bitmap_command(at, turned);
    return bitmap_command({at.x + skip_x, at.y + skip_y},
                          crop(turned, skip_x, skip_y, turned.width - skip_x, turned.height - skip_y));
}

}  // namespace tsclib
