// The BITMAP command that puts a rendered text on the label.
#pragma once

#include <string>

#include "tsclib/render/canvas.h"

namespace tsclib {

// The text turned as Windows turns a font by its escapement: counter-
// clockwise about the anchor, its unrotated top-left corner there. At 90
// degrees it runs from the anchor toward smaller y, its letters on the
// larger-x side (x .. x+height, y-length .. y). The part left of or above
// the label's origin is cut off. Empty when nothing of the text is left.
// Where the text stands uncut is remembered for the check at the print
// (label_items.h).
// TSPL's own commands (QRCODE) turn clockwise instead.
std::string text_bitmap_command(const Bitmap& text, Rotation escapement, Point anchor);

// The clockwise turn that is the same as the escapement.
Rotation clockwise_of_escapement(Rotation escapement);

}  // namespace tsclib
