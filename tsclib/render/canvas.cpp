/*
 * Turns, cuts out and combines pictures held one byte a dot, row after row. rotate makes the
 * turned picture and rotated_origin finds where its top left corner goes, from the same rotation
 * and the size before the turn. blit clips the picture to its target, while crop relies on its
 * caller for the bounds.
 */
#include "tsclib/render/canvas.h"

#include <algorithm>
#include <utility>

namespace tsclib {

// Angles are not normalised: 360 and -90 give nullopt, like 45.
std::optional<Rotation> rotation_from_degrees(int degrees) {
    constexpr std::pair<int, Rotation> kTurns[] = {
        {0, Rotation::R0}, {90, Rotation::R90}, {180, Rotation::R180}, {270, Rotation::R270}};
    for (const auto& [turn, rotation] : kTurns)
        if (turn == degrees) return rotation;
    return std::nullopt;
}

Bitmap rotate(const Bitmap& image, Rotation rotation) {
    const int w = image.width, h = image.height;
    if (rotation == Rotation::R0) return image;
    const bool swaps = rotation != Rotation::R180;
    Bitmap out(swaps ? h : w, swaps ? w : h);
    const uint8_t* in = image.dots.data();
    uint8_t* to = out.dots.data();
    // Row by row of the result: (u, v) goes to (h-1-v, u) at 90, (w-1-u, h-1-v)
    // at 180 and (v, w-1-u) at 270.
    switch (rotation) {
    case Rotation::R90:
        // Here u is the row of the result and x its column, so the input is read from its bottom
        // row up.
        for (int u = 0; u < w; ++u)
            for (int x = 0; x < h; ++x) *to++ = in[static_cast<size_t>(h - 1 - x) * w + u];
        break;
    case Rotation::R180:
        // Reversing the whole array reverses the rows and the dots within each, which is a half
        // turn.
        std::reverse_copy(image.dots.begin(), image.dots.end(), out.dots.begin());
        break;
    case Rotation::R270:
        for (int y = 0; y < w; ++y)
            for (int v = 0; v < h; ++v) *to++ = in[static_cast<size_t>(v) * w + (w - 1 - y)];
        break;
    case Rotation::R0:
        break;
    }
    return out;
}

// The picture turns about the anchor. One of 30 by 10 at (100, 50) starts at (90, 50) after 90
// degrees and covers x from 90 to 99.
Point rotated_origin(Point anchor, int width, int height, Rotation rotation) {
    switch (rotation) {
    case Rotation::R90:
        return {anchor.x - height, anchor.y};
    case Rotation::R180:
        return {anchor.x - width, anchor.y - height};
    case Rotation::R270:
        return {anchor.x, anchor.y - width};
    case Rotation::R0:
        break;
    }
    return anchor;
}

// The rectangle must lie inside the image: nothing is clipped here.
Bitmap crop(const Bitmap& image, int x, int y, int width, int height) {
    Bitmap out(width, height);
    for (int row = 0; row < height; ++row)
        std::copy_n(&image.dots[static_cast<size_t>(y + row) * image.width + x], width,
                    &out.dots[static_cast<size_t>(row) * width]);
    return out;
}

void blit(Bitmap& target, const Bitmap& image, int x, int y, BlendMode mode) {
    // A negative position skips what lies outside: at x = -3 copying starts at the image's column
    // 3.
    const int u0 = std::max(0, -x), v0 = std::max(0, -y);
    const int u1 = std::min(image.width, target.width - x);
    const int v1 = std::min(image.height, target.height - y);
    // With no column in common the row pointers below could fall outside the arrays; with no row
    // in common the loop does not run.
    if (u0 >= u1) return;
    for (int v = v0; v < v1; ++v) {
        const uint8_t* src = &image.dots[static_cast<size_t>(v) * image.width + u0];
        uint8_t* dst = &target.dots[static_cast<size_t>(y + v) * target.width + (x + u0)];
        for (int i = 0; i < u1 - u0; ++i) {
            switch (mode) {
            case BlendMode::Overwrite:
                dst[i] = src[i];
                break;
            case BlendMode::Or:
                dst[i] |= src[i];
                break;
            case BlendMode::Xor:
                dst[i] ^= src[i];
                break;
            }
        }
    }
}

}  // namespace tsclib
