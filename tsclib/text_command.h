// The BITMAP command that puts a rendered text on the label.
#pragma once

#include <string>

#include "canvas.h"

namespace tsclib {

// The text turned clockwise about the anchor, its unrotated top-left corner
// there; the part left of or above the label's origin is cut off. Empty when
// nothing of the text is left.
std::string text_bitmap_command(const Bitmap& text, Rotation rotation, Point anchor);

}  // namespace tsclib
