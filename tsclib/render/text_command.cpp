/*
 * Turns a rendered text by its escapement, places it against the anchor and writes it as a BITMAP
 * command, noting the uncut box for the check at the print.
 */
#include "tsclib/render/text_command.h"

#include <algorithm>

#include "tsclib/render/bitmap_bits.h"
#include "tsclib/render/label_items.h"

namespace tsclib {

Rotation clockwise_of_escapement(Rotation escapement) {
    switch (escapement) {
    case Rotation::R90:
        return Rotation::R270;
    case Rotation::R270:
        return Rotation::R90;
    case Rotation::R0:
    case Rotation::R180:
        break;
    }
    return escapement;
}

std::string text_bitmap_command(const Bitmap& text, Rotation escapement, Point anchor) {
    const Rotation rotation = clockwise_of_escapement(escapement);
    const Bitmap turned = rotate(text, rotation);
    const Point at = rotated_origin(anchor, text.width, text.height, rotation);
    // An origin at x = -5 skips 5 columns: a picture 20 wide is sent at x = 0 with its last 15.
    const int skip_x = std::max(0, -at.x), skip_y = std::max(0, -at.y);
    if (skip_x >= turned.width || skip_y >= turned.height) return {};
    const std::string command =
        skip_x == 0 && skip_y == 0
            ? bitmap_command(at, turned)
            : bitmap_command(
                  {at.x + skip_x, at.y + skip_y},
                  crop(turned, skip_x, skip_y, turned.width - skip_x, turned.height - skip_y));
    // The last two bytes are left out of the key because the parser's text of a BITMAP stops at
    // its last data byte.
    remember_text(std::string_view(command).substr(0, command.size() - 2), anchor,
                  {at.x, at.y, at.x + turned.width, at.y + turned.height});
    return command;
}

}  // namespace tsclib
