// Units: bitmap_bits.cpp, tspl_bitmap.cpp, text_command.cpp, label_canvas.cpp (BITMAP data and
// commands).
#include "tsclib/render/bitmap_bits.h"
#include "tsclib/render/canvas.h"
#include "tsclib/render/label_canvas.h"
#include "tsclib/render/text_command.h"
#include "tsclib/render/tspl_interpreter.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

using namespace tsclib;

namespace {

using Dots = std::set<std::pair<int, int>>;

// Rows of '#' (dot) and '.' (paper).
Bitmap picture(const std::vector<std::string>& rows) {
    // The first row sets the width, so there must be at least one row and no later row may be
    // shorter than the first.
    Bitmap image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) image.set(x, y, rows[y][x] == '#');
    return image;
}

// The reverse of picture(), so that a failed comparison prints the image as readable rows.
std::vector<std::string> rows_of(const Bitmap& image) {
    std::vector<std::string> rows(image.height, std::string(image.width, '.'));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.at(x, y)) rows[y][x] = '#';
    return rows;
}

// Only the positions of dots are kept, not the image's size, so images of different sizes are
// equal when their dots are. TextPlacement needs this to compare a 40 x 40 label with a bare set
// of dots.
Dots dots_of(const Bitmap& image) {
    Dots dots;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.at(x, y)) dots.insert({x, y});
    return dots;
}

// Gives the one-bit label the same form as a Bitmap, so the two kinds of image can be compared
// directly.
Dots dots_of(const LabelCanvas& label) {
    Dots dots;
    for (int y = 0; y < label.height(); ++y)
        for (int x = 0; x < label.width(); ++x)
            if (label.at(x, y)) dots.insert({x, y});
    return dots;
}

// The label that a job prints.
LabelCanvas printed(const std::string& job) {
    LabelCanvas label;
    // The callback copies each label it is handed, so a job that prints several would leave the
    // last one here, and a job that prints none leaves the default canvas.
    const Rendering r = render_job(job, [&](const LabelCanvas& l, int) {
        label = l;
        return true;
    });
    EXPECT_TRUE(r.errors.empty()) << r.errors[0].message;
    return label;
}

// Ten dots wide, so the rows need a padded second byte.
const Bitmap kText = picture({"#........#", ".###......"});

}  // namespace

TEST(BitmapBits, OneBitADotZeroForADotRowsPaddedWithPaper) {
    // The first row has dots at 0 and 9, so its bits are 01111111 10111111, or 7F BF. The second
    // has dots at 1 to 3, giving 10001111 11111111, or 8F FF. The six spare bits of each row are
    // 1, which is paper.
    EXPECT_EQ(encode_bitmap_bits(kText), std::string("\x7F\xBF\x8F\xFF"));
    // The arguments are the width in bytes and the height. The true width of 10 is not in the
    // data, so decoding gives 16 dots a row with the padding as paper.
    EXPECT_EQ(rows_of(decode_bitmap_bits("\x7F\xBF\x8F\xFF", 2, 2)),
              (std::vector<std::string>{"#........#......", ".###............"}));
}

TEST(Rotate, TurnsClockwise) {
    // The shape has no symmetry, so every turn looks different and a turn the wrong way cannot
    // pass. At 90 degrees the left column, read from the bottom up, becomes the top row.
    const Bitmap l = picture({"#..", "##."});
    EXPECT_EQ(rows_of(rotate(l, Rotation::R0)), rows_of(l));
    EXPECT_EQ(rows_of(rotate(l, Rotation::R90)), (std::vector<std::string>{"##", "#.", ".."}));
    EXPECT_EQ(rows_of(rotate(l, Rotation::R180)), (std::vector<std::string>{".##", "..#"}));
    EXPECT_EQ(rows_of(rotate(l, Rotation::R270)), (std::vector<std::string>{"..", ".#", "##"}));
}

// A text's BITMAP command, drawn by the interpreter, puts every dot where
// Windows' counter-clockwise turn about the anchor takes it: 90 degrees
// spans x..x+H and y-W..y, 180 spans x-W..x and y-H..y, 270 spans x-H..x
// and y..y+W.
struct PlacementCase {
    Rotation escapement;
    Point anchor;
    // The x, y, width in bytes, height and mode that the command must start with. The binary data
    // after them is checked by drawing it.
    std::string header;
};

class TextPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(TextPlacement, DotsLandWhereTheCounterClockwiseTurnAboutTheAnchorTakesThem) {
    const auto& c = GetParam();
    const std::string command = text_bitmap_command(kText, c.escapement, c.anchor);
    EXPECT_EQ(command.substr(0, c.header.size()), c.header);
    const int x = c.anchor.x, y = c.anchor.y;
    Dots expected;
    // Here (u, v) is a dot of the unturned text. For 90 degrees at 20,20 the dot (9, 0) lands at
    // (20, 20 - 1 - 9) = (20, 10), which is why that header has y 10. The -1 is needed because the
    // span y-W..y leaves out y itself.
    for (const auto& [u, v] : dots_of(kText)) {
        const std::pair<int, int> dot =
            c.escapement == Rotation::R0     ? std::make_pair(x + u, y + v)
            : c.escapement == Rotation::R90  ? std::make_pair(x + v, y - 1 - u)
            : c.escapement == Rotation::R180 ? std::make_pair(x - 1 - u, y - 1 - v)
                                             : std::make_pair(x - 1 - v, y + u);
        // The command cuts off what lies above or left of the label, so those dots are not
        // expected. No case reaches the right or bottom edge, as the furthest anchor is 20 and the
        // text is 10 long on a 40-dot label.
        if (dot.first >= 0 && dot.second >= 0) expected.insert(dot);
    }
    EXPECT_EQ(dots_of(printed("SIZE 40 dot, 40 dot\r\nCLS\r\n" + command + "PRINT 1\r\n")),
              expected);
}

// A text turned by 90 or 270 degrees is 2 dots wide and 10 high, hence 1 byte and 10 rows. For 90
// degrees at 3,4 it would span y -6 to 4, so only 4 rows remain.
INSTANTIATE_TEST_SUITE_P(
    EachRotation, TextPlacement,
    testing::Values(PlacementCase{Rotation::R0, {20, 20}, "BITMAP 20,20,2,2,0,"},
                    PlacementCase{Rotation::R90, {20, 20}, "BITMAP 20,10,1,10,0,"},
                    PlacementCase{Rotation::R180, {20, 20}, "BITMAP 10,18,2,2,0,"},
                    PlacementCase{Rotation::R270, {20, 20}, "BITMAP 18,20,1,10,0,"},
                    // Past the label's top or left edge the text is cut off.
                    PlacementCase{Rotation::R90, {3, 4}, "BITMAP 3,0,1,4,0,"},
                    PlacementCase{Rotation::R270, {1, 0}, "BITMAP 0,0,1,10,0,"}));

TEST(TextPlacement, NothingLeftOnTheLabelGivesNoCommand) {
    // At 180 degrees the two rows would lie at y -2 and -1, and in the next case the two columns
    // at x -2 and -1. With no dot left, the result is an empty string rather than a BITMAP of zero
    // size.
    EXPECT_EQ(text_bitmap_command(kText, Rotation::R180, {5, 0}), "");
    EXPECT_EQ(text_bitmap_command(kText, Rotation::R270, {0, 10}), "");
}

TEST(Blit, ClipsOnEverySide) {
    const Bitmap square = picture({"##", "##"});
    // Offsets -1 and 3 leave part of the square on the 4 x 3 label. Offset -2 in x and 3 in y are
    // the first that leave nothing.
    const std::tuple<int, int, std::vector<std::string>> cases[] = {
        {-1, -1, {"#...", "....", "...."}}, {3, 2, {"....", "....", "...#"}},
        {-1, 1, {"....", "#...", "#..."}},  {3, -1, {"...#", "....", "...."}},
        {-2, 0, {"....", "....", "...."}},  {0, 3, {"....", "....", "...."}}};
    for (const auto& [x, y, rows] : cases) {
        Bitmap label(4, 3);
        blit(label, square, x, y, BlendMode::Overwrite);
        EXPECT_EQ(rows_of(label), rows) << x << "," << y;
    }
}

// The one-bit label draws BITMAP data and pictures as the byte-a-dot blit
// does, at every offset within a byte and past every edge.
TEST(LabelCanvas, DrawsAsTheDotByDotBlitAtEveryOffset) {
    // At 19 dots the label's width is not a multiple of 8, so its last byte is only partly used
    // and clipping has to work inside a byte.
    const Bitmap base =
        picture({"#.#.#.#.#.#.#.#.#.#", ".##..##..##..##..##", "###...###...###...#"});
    const Bitmap shape = picture({"#..######.#", ".#.#....###", "###.#.#.#.#"});
    const std::string bits = encode_bitmap_bits(shape);
    // The 11-dot shape comes back 16 dots wide. Overwrite also lays down the padding as paper, so
    // the expected image must be made from this decoded form and not from the shape itself.
    const Bitmap decoded = decode_bitmap_bits(bits, bitmap_width_bytes(shape.width), shape.height);
    for (const BlendMode mode : {BlendMode::Overwrite, BlendMode::Or, BlendMode::Xor})
        for (int x = -17; x <= 20; ++x)
            for (int y = -3; y <= 3; ++y) {
                Bitmap expected = base;
                blit(expected, decoded, x, y, mode);
                LabelCanvas label(base.width, base.height);
                // The base goes on first so that the three modes have dots to replace, keep or
                // invert; on an empty label they would all look alike.
                label.add(base, {0, 0});
                label.draw_bitmap_bits(bits, bitmap_width_bytes(shape.width), shape.height, {x, y},
                                       mode);
                EXPECT_EQ(dots_of(label), dots_of(expected))
                    << x << "," << y << " mode " << static_cast<int>(mode);
                // A picture added directly has no padding and only adds dots, so it is compared
                // with an Or of the unpadded shape.
                Bitmap added = base;
                blit(added, shape, x, y, BlendMode::Or);
                LabelCanvas with_picture(base.width, base.height);
                with_picture.add(base, {0, 0});
                with_picture.add(shape, {x, y});
                EXPECT_EQ(dots_of(with_picture), dots_of(added)) << x << "," << y;
            }
}
