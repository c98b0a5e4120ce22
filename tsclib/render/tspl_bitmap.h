// Reading the TSPL BITMAP command, whose dot data is binary and may hold any
// byte, line ends included.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tsclib/render/canvas.h"

namespace tsclib {

inline constexpr int kMaxCoordinate = 32767;
inline constexpr int kMaxBitmapBytes = 1 << 21;

struct BitmapCommand {
    Point at;
    int width_bytes;
    int height;
    BlendMode mode;
    std::string_view bits;  // width_bytes * height bytes
};

// Reads "BITMAP x,y,width in bytes,height,mode," and the data that follows from
// the start of `text`. `length` becomes the bytes the command takes, with the
// line end after the data; when the header cannot be read it is left alone.
std::optional<BitmapCommand> parse_bitmap(std::string_view text, size_t& length,
                                          std::string& error);

}  // namespace tsclib
