// Units: labelpress/layout/ (the built-in table, check.cpp, commands.cpp, kinds.cpp).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "labelpress/layout/check.h"
#include "labelpress/layout/commands.h"
#include "labelpress/layout/layout.h"

using namespace labelpress::layout;

namespace {

// The label the printer module drew before it had a table: its set-up, its
// two codes' commands and its texts' windowsfont arguments.
TEST(BuiltinLayout, IsTheFixedLabelCommandForCommand) {
    // The table is compared with literal values rather than with anything computed from it, so an
    // edit to any number in the built-in table has to be repeated here.
    const Layout& layout = builtin_layout();
    EXPECT_EQ(layout.setup,
              (std::vector<std::string>{"SIZE 80 mm, 130 mm", "BLINE 2 mm, 0 mm", "SPEED 2",
                                        "DENSITY 15", "DIRECTION 1", "LIMITFEED 140 mm", "CLS"}));
    // The count is an ASSERT because the lines below index items up to 13, and the loop reads
    // members[i], which has exactly 14 entries. A longer table would read past its end.
    ASSERT_EQ(layout.items.size(), 14u);
    // The head is the command up to and including the quote that opens the data. The data and the
    // closing quote are added by code_command.
    EXPECT_EQ(code_command_head(layout.items[0]), "QRCODE 140,800,M,4,A,90,M2,S7,\"");
    EXPECT_EQ(code_command_head(layout.items[1]), "QRCODE 290,100,M,5,A,90,M2,S7,\"");
    // A quote inside the data would end the string early, so it is sent as \["]. The data a"b
    // therefore becomes a\["]b between the outer quotes.
    EXPECT_EQ(code_command(layout.items[0], "a\"b"), "QRCODE 140,800,M,4,A,90,M2,S7,\"a\\[\"]b\"");
    const char* members[] = {"QR0", "QR1", "wlh",  "mzh", "pzh", "jzh", "chd",
                             "bzh", "kh",  "paih", "gg",  "zht", "pih", "rq"};
    // The twelve texts stand in two groups of six that share these x positions. For i = 9, (9 - 2)
    // % 6 = 1 gives x 235, and since 9 is not below 8 its y is 900.
    const int xs[] = {180, 235, 290, 345, 405, 460};
    for (size_t i = 0; i < layout.items.size(); ++i) {
        const Item& item = layout.items[i];
        EXPECT_EQ(item.member, members[i]);
        // Items 0 and 1 are the QR codes. Their positions are already pinned by the command heads
        // above, and the text settings below do not apply to them.
        if (i < 2) continue;
        EXPECT_EQ(item.kind, Kind::Text);
        EXPECT_EQ(item.x, xs[(i - 2) % 6]);
        EXPECT_EQ(item.y, i < 8 ? 500 : 900);
        EXPECT_EQ(item.height, 33);
        EXPECT_EQ(item.rotation, 90);
        EXPECT_EQ(item.style, 2);
        EXPECT_EQ(item.underline, 0);
        EXPECT_EQ(item.face, "Arial");
    }
    EXPECT_EQ(layout.items[8].not_found, "未找到客户内容");
    EXPECT_EQ(layout.items[13].not_found, "未找到日期内容");
    // The message is evaluated only when the expectation fails, which is when there is a fault to
    // dereference.
    EXPECT_FALSE(check_layout(layout)) << check_layout(layout)->reason;
}

// Only the kind and the position are set; everything else keeps Item's defaults, which several
// expected commands below rely on.
Item make(Kind kind, int x, int y) {
    Item item;
    item.kind = kind;
    item.x = x;
    item.y = y;
    return item;
}

// A fixed text. The member name stays unset, because an item that has both a member and a text is
// refused, as the member_and_text case shows.
Item caption(const char* text, int x, int y, int rotation = 0) {
    Item item = make(Kind::Text, x, y);
    item.text = text;
    item.rotation = rotation;
    return item;
}

// The second pair is the opposite corner, not a size: box(10, 10, 630, 1030) is expected as BOX
// 10,10,630,1030,3 further down.
Item box(int x, int y, int x_end, int y_end, int thickness = 3) {
    Item item = make(Kind::Box, x, y);
    item.x_end = x_end;
    item.y_end = y_end;
    item.thickness = thickness;
    return item;
}

Item member(Kind kind, const char* name, int x, int y) {
    Item item = make(kind, x, y);
    item.member = name;
    if (kind == Kind::Bar || kind == Kind::DataMatrix) item.width = item.height = 40;
    return item;
}

// One change to a sound two-item layout and the fault it should cause. Since the layout starts
// with items[0] and items[1], the first item a change appends is items[2] and the next is
// items[3].
struct CheckCase {
    const char* name;
    std::function<void(Layout&)> change;
    const char* where;  // nullptr: the layout is sound
    const char* reason;
};

class LayoutCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(LayoutCheck, NamesTheFirstFaultyPlace) {
    Layout layout;
    layout.setup = {"SIZE 80 mm, 130 mm", "CLS"};
    layout.items = {member(Kind::QrCode, "QR0", 140, 800), member(Kind::Text, "kh", 180, 900)};
    // The change edits a fresh layout for each case, so no case sees what another one did.
    GetParam().change(layout);
    const auto fault = check_layout(layout);
    // Sound cases return here, because the checks below dereference the fault.
    if (!GetParam().where) {
        EXPECT_FALSE(fault) << fault->where << ": " << fault->reason;
        return;
    }
    ASSERT_TRUE(fault);
    // The place must match exactly, while the reason need only contain the given words, so the
    // message can be reworded around them.
    EXPECT_EQ(fault->where, GetParam().where);
    EXPECT_NE(fault->reason.find(GetParam().reason), std::string::npos) << fault->reason;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutCheck,
    testing::Values(
        CheckCase{"sound", [](Layout&) {}, nullptr, ""},
        CheckCase{"frame_around_items",
                  [](Layout& l) { l.items.push_back(box(10, 10, 630, 1030)); }, nullptr, ""},
        CheckCase{"caption_beside_weight",
                  [](Layout& l) { l.items.push_back(caption("净重", 345, 1000, 90)); }, nullptr,
                  ""},
        CheckCase{"larger_label",
                  [](Layout& l) {
                      // At 8 dots a millimetre this label is 800 x 1200 dots. The barcode at
                      // 700,1100 fits on it but would be off the 640 x 1040 label, so the case
                      // fails if the check ignores SIZE.
                      l.setup[0] = "SIZE 100 mm, 150 mm";
                      l.items.push_back(member(Kind::Barcode, "pih", 700, 1100));
                  },
                  nullptr, ""},
        CheckCase{"line_break_in_command", [](Layout& l) { l.setup[1] = "CLS\r\nPRINT 9"; },
                  "setup[1]", "line break"},
        CheckCase{"bad_size", [](Layout& l) { l.setup[0] = "SIZE 80 mm"; }, "setup", "SIZE 80 mm"},
        CheckCase{"no_items", [](Layout& l) { l.items.clear(); }, "items", "no items"},
        CheckCase{"off_the_label",
                  [](Layout& l) { l.items.push_back(member(Kind::Text, "gg", 640, 100)); },
                  "items[2]", "640,100 is off the 640 x 1040 dot label"},
        CheckCase{"off_a_larger_size",
                  [](Layout& l) {
                      // The label is now 1200 dots high and its rows are 0 to 1199, so y 1200 is
                      // the first position off it. An anchor equal to the width or height already
                      // counts as outside.
                      l.setup[0] = "SIZE 100 mm, 150 mm";
                      l.items.push_back(member(Kind::Text, "gg", 100, 1200));
                  },
                  "items[2]", "off the 800 x 1200 dot label"},
        CheckCase{"caption_runs_off",
                  [](Layout& l) { l.items.push_back(caption("净重净重净重", 345, 150, 90)); },
                  "items[2]", "run off"},
        CheckCase{"caption_over_caption",
                  [](Layout& l) {
                      // The first caption is 33 dots high and its A and B alone reach from x 300
                      // to 340, so the second one's anchor at 320,310 lies inside it. The fault is
                      // reported on the later item and names the earlier one.
                      l.items.push_back(caption("ABCDEF", 300, 300));
                      l.items.push_back(caption("XY", 320, 310));
                  },
                  "items[3]", "crosses the text of items[2]"},
        CheckCase{"bar_across_an_anchor",
                  [](Layout& l) {
                      // The bar covers x 100 to 300 and y 899 to 903, which takes in 180,900, the
                      // anchor of items[1]. That text comes from a member, so the layout itself
                      // does not hold its wording.
                      Item bar = make(Kind::Bar, 100, 899);
                      bar.width = 200;
                      bar.height = 4;
                      l.items.push_back(bar);
                  },
                  "items[2]", "crosses the text of items[1]"},
        CheckCase{"box_runs_off", [](Layout& l) { l.items.push_back(box(10, 10, 641, 1030)); },
                  "items[2]", "run off"},
        CheckCase{"box_line_through_caption",
                  [](Layout& l) {
                      // The caption is two characters of 33 dots, so it spans x 200 to 266 and y
                      // 400 to 433. The box's left line at x 210 runs from y 300 to 600 and cuts
                      // through it. A box that merely surrounds items is accepted, as in
                      // frame_around_items.
                      l.items.push_back(caption("批号", 200, 400));
                      l.items.push_back(box(210, 300, 400, 600));
                  },
                  "items[3]", "crosses the text of items[2]"},
        CheckCase{"bad_rotation", [](Layout& l) { l.items[1].rotation = 45; }, "items[1]",
                  "rotation"},
        CheckCase{"member_and_text", [](Layout& l) { l.items[1].text = "x"; }, "items[1]",
                  "not both"},
        CheckCase{"control_in_not_found", [](Layout& l) { l.items[1].not_found = "a\nb"; },
                  "items[1]", "control character"},
        CheckCase{"bad_ecc", [](Layout& l) { l.items[0].ecc = 'X'; }, "items[0]", "ecc"},
        CheckCase{"bad_mask", [](Layout& l) { l.items[0].mask = 9; }, "items[0]", "mask"},
        CheckCase{"unknown_barcode",
                  [](Layout& l) {
                      // This replaces the default type "128", and the reason is expected to quote
                      // the refused type with its quotes.
                      l.items.push_back(member(Kind::Barcode, "pih", 500, 100));
                      l.items.back().type = "QR";
                  },
                  "items[2]", "\"QR\""},
        CheckCase{"wide_below_narrow",
                  [](Layout& l) {
                      // The defaults are narrow 2 and wide 4, as the BARCODE command in the
                      // Commands test shows, so a wide of 1 falls below the narrow width.
                      l.items.push_back(member(Kind::Barcode, "pih", 500, 100));
                      l.items.back().wide = 1;
                  },
                  "items[2]", "wide"},
        CheckCase{"inverted_box", [](Layout& l) { l.items.push_back(box(300, 10, 200, 100)); },
                  "items[2]", "x_end"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(CaptionArea, TurnsCounterClockwiseAboutItsAnchor) {
    const Item item = caption("AB净", 100, 200);
    // 33 dots high: A and B 20 dots each, 净 33.
    const Area areas[] = {caption_area(item, item.text),
                          caption_area(caption("AB净", 100, 200, 90), "AB净"),
                          caption_area(caption("AB净", 100, 200, 180), "AB净"),
                          caption_area(caption("AB净", 100, 200, 270), "AB净")};
    // Left, top, right, bottom. The text is 20 + 20 + 33 = 73 dots long and 33 high. Turned by 90
    // degrees it runs upwards from the anchor, so top is 200 - 73 = 127 and right is 100 + 33 =
    // 133. At 180 it extends left and up, at 270 left and down.
    const int expected[][4] = {
        {100, 200, 173, 233}, {100, 127, 133, 200}, {27, 167, 100, 200}, {67, 200, 100, 273}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(areas[i].left, expected[i][0]) << i;
        EXPECT_EQ(areas[i].top, expected[i][1]) << i;
        EXPECT_EQ(areas[i].right, expected[i][2]) << i;
        EXPECT_EQ(areas[i].bottom, expected[i][3]) << i;
    }
}

TEST(Commands, EachKindInTheLanguage) {
    Item barcode = member(Kind::Barcode, "pih", 560, 1000);
    barcode.height = 60;
    barcode.rotation = 90;
    EXPECT_EQ(code_command(barcode, "B-1"), "BARCODE 560,1000,\"128\",60,2,90,2,4,\"B-1\"");
    Item matrix = member(Kind::DataMatrix, "pih", 10, 20);
    // The module size is an optional argument: while it is unset the command leaves it out, and
    // once set it goes between the 40,40 size and the data.
    EXPECT_EQ(code_command(matrix, "x"), "DMATRIX 10,20,40,40,\"x\"");
    matrix.module = 6;
    EXPECT_EQ(code_command(matrix, "x"), "DMATRIX 10,20,40,40,6,\"x\"");
    EXPECT_EQ(line_command(box(10, 10, 630, 1030)), "BOX 10,10,630,1030,3");
    // A bar is sent with its width and height, unlike a box, which is sent with its far corner.
    Item bar = make(Kind::Bar, 20, 900);
    bar.width = 300;
    bar.height = 4;
    EXPECT_EQ(line_command(bar), "BAR 20,900,300,4");
}

}  // namespace
