// Pictures of printer dots and the few operations the label needs on them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tsclib {

// A rectangle of dots, row by row from the top; 1 is a dot, 0 is paper.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> dots;

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), dots(static_cast<size_t>(w) * h, 0) {}

    uint8_t at(int x, int y) const { return dots[static_cast<size_t>(y) * width + x]; }
    void set(int x, int y, uint8_t dot) { dots[static_cast<size_t>(y) * width + x] = dot; }
    bool empty() const { return width == 0 || height == 0; }
};

// Clockwise rotation about the anchor point of a text or a symbol.
enum class Rotation { R0, R90, R180, R270 };

std::optional<Rotation> rotation_from_degrees(int degrees);

// The picture turned clockwise; R90 and R270 swap width and height.
Bitmap rotate(const Bitmap& image, Rotation rotation);

struct Point {
    int x;
    int y;
};

// Top-left corner of a width x height box (as it is before turning, with its
// top-left at the anchor) once it is turned clockwise about the anchor.
Point rotated_origin(Point anchor, int width, int height, Rotation rotation);

// The part of the picture from (x, y) on, width x height dots.
Bitmap crop(const Bitmap& image, int x, int y, int width, int height);

enum class BlendMode { Overwrite, Or, Xor };

// Draws `image` onto `target` with its top-left corner at (x, y); dots that
// fall outside the target are dropped.
void blit(Bitmap& target, const Bitmap& image, int x, int y, BlendMode mode);

}  // namespace tsclib
