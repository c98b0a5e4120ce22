/*
 * Parses the BAR and BOX commands into rectangles whose right and bottom edges lie just outside
 * the area. Both parsers split the fields, check their number before reading them, and return
 * either a command or an error text. box_lines then turns a parsed frame into the rectangles to
 * fill.
 */
#include "tsclib/render/shapes.h"

#include <algorithm>

#include "tsclib/render/tspl_bitmap.h"
#include "tsclib/render/tspl_fields.h"

namespace tsclib {

namespace {

// `count` whole numbers in [0, kMaxCoordinate] and nothing else.
// The first `count` of the fields as coordinates.
bool parse_numbers(const std::vector<std::string_view>& fields, size_t count, int (&out)[5]) {
    // The caller has made sure that there are at least `count` fields, and `count` is at most the
    // 5 places of `out`.
    for (size_t i = 0; i < count; ++i) {
        const auto value = parse_int(fields[i], 0, kMaxCoordinate);
        if (!value) return false;
        out[i] = *value;
    }
    return true;
}

}  // namespace

std::optional<BarCommand> parse_bar(std::string_view args, std::string& error) {
    int n[5] = {};
    const auto fields = split_fields(args);
    if (fields.size() != 4 || !parse_numbers(fields, 4, n) || n[2] == 0 || n[3] == 0) {
        error = "BAR needs x,y,width,height, the width and height at least 1";
        return std::nullopt;
    }
    // BAR 10,20,100,3 covers x from 10 up to but not including 110, and y from 20 up to 23.
    return BarCommand{{n[0], n[1], n[0] + n[2], n[1] + n[3]}};
}

std::optional<BoxCommand> parse_box(std::string_view args, std::string& error) {
    int n[5] = {};
    // A sixth field, the corners' radius, is drawn square.
    const auto fields = split_fields(args);
    const bool rounded = fields.size() == 6;
    if ((fields.size() != 5 && !rounded) || !parse_numbers(fields, 5, n) || n[2] <= n[0] ||
        n[3] <= n[1] || n[4] == 0 || (rounded && !parse_int(fields[5], 0, kMaxCoordinate))) {
        error =
            "BOX needs x,y,x_end,y_end,thickness[,radius], the end right of and below the"
            " start and the thickness at least 1";
        return std::nullopt;
    }
    return BoxCommand{{n[0], n[1], n[2], n[3]}, n[4]};
}

std::vector<Box> box_lines(const BoxCommand& box) {
    const Box& o = box.outer;
    const int t = box.thickness;
    // Lines that would meet or overlap leave no hollow: a frame 10 dots high with thickness 5 is
    // filled.
    if (2 * t >= o.right - o.left || 2 * t >= o.bottom - o.top) return {o};
    // The side lines stop short of the top and bottom ones, so no dot is covered twice. A frame 50
    // high with thickness 3 has sides from 3 to 47.
    return {{o.left, o.top, o.right, o.top + t},
            {o.left, o.bottom - t, o.right, o.bottom},
            {o.left, o.top + t, o.left + t, o.bottom - t},
            {o.right - t, o.top + t, o.right, o.bottom - t}};
}

}  // namespace tsclib
