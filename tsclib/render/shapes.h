// The TSPL line commands: BAR x,y,width,height (a filled rectangle) and
// BOX x,y,x_end,y_end,thickness (a frame whose lines lie inside the corners).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tsclib/render/label_items.h"

namespace tsclib {

struct BarCommand {
    Box area;
};

struct BoxCommand {
    Box outer;
    int thickness = 1;
};

std::optional<BarCommand> parse_bar(std::string_view args, std::string& error);
std::optional<BoxCommand> parse_box(std::string_view args, std::string& error);

// The frame's four lines, top, bottom, left, right; a frame too small for
// its lines is one filled rectangle.
std::vector<Box> box_lines(const BoxCommand& box);

}  // namespace tsclib
