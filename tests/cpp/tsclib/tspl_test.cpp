// Units: tspl_parser.cpp, tspl_fields.cpp, tspl_interpreter.cpp (TSPL jobs run as the printer
// would).
#include "tsclib/render/tspl_interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace tsclib;
using namespace std::string_literals;

namespace {

// What a job gave: each label with the count passed along with it, and the summary that
// render_job() returns.
struct Printed {
    std::vector<std::pair<LabelCanvas, int>> labels;
    Rendering rendering;
};

// Runs a job and keeps a copy of the label at each callback, so later commands cannot change what
// a test looks at: a label printed before CLS still shows its dots.
Printed run(const std::string& job) {
    Printed p;
    p.rendering = render_job(job, [&p](const LabelCanvas& label, int count) {
        p.labels.emplace_back(label, count);
        return true;
    });
    return p;
}

// Joins the command's number and its text, as in "2 PRINT 1", so one comparison checks which
// commands failed and in what order.
std::vector<std::string> error_texts(const Rendering& r) {
    std::vector<std::string> texts;
    for (const auto& e : r.errors) texts.push_back(std::to_string(e.command) + " " + e.text);
    return texts;
}

int dot_count(const LabelCanvas& label) { return label.count_dots(); }

}  // namespace

TEST(TsplInterpreter, TheServersSetUpGivesOneLabelOfEightyByOneHundredThirtyMillimetres) {
    const auto p =
        run("SIZE 80 mm, 130 mm\r\nBLINE 2 mm, 0 mm\r\nSPEED 2\r\nDENSITY 15\r\nDIRECTION 1\r\n"
            "LIMITFEED 140 mm\r\nCLS\r\nPRINT 1,1\r\nSOUND 3,600\r\n");
    EXPECT_TRUE(p.rendering.errors.empty());
    ASSERT_EQ(p.labels.size(), 1u);
    // 8 dots a millimetre: 80 * 8 = 640 and 130 * 8 = 1040.
    EXPECT_EQ(p.labels[0].first.width(), 640);
    EXPECT_EQ(p.labels[0].first.height(), 1040);
    EXPECT_EQ(dot_count(p.labels[0].first), 0);
    EXPECT_EQ(p.rendering.pictures, 1);
}

TEST(TsplInterpreter, PrintGivesSetsTimesCopiesPictures) {
    const auto p = run("CLS\nPRINT 2,3\nPRINT 4\n");
    ASSERT_EQ(p.labels.size(), 2u);
    // The callback comes once for each PRINT, with the product as its count: 2 * 3 = 6. A single
    // argument is the count itself, so the total is 6 + 4 = 10.
    EXPECT_EQ(p.labels[0].second, 6);
    EXPECT_EQ(p.labels[1].second, 4);
    EXPECT_EQ(p.rendering.pictures, 10);
}

TEST(TsplInterpreter, RecordsPrintHomeAndSoundInJobOrder) {
    const auto p = run("HOME\r\nPRINT 1\r\nSOUND 3,600\r\n");
    ASSERT_EQ(p.rendering.events.size(), 3u);
    EXPECT_EQ(p.rendering.events[0].kind, EventKind::Home);
    EXPECT_EQ(p.rendering.events[1].kind, EventKind::Print);
    EXPECT_EQ(p.rendering.events[2].kind, EventKind::Sound);
    EXPECT_EQ(p.rendering.events[2].command, "SOUND 3,600");
}

TEST(TsplInterpreter, SizeTakesMillimetresInchesOrDots) {
    // Numbers without a unit are inches. The expected sizes fit 8 dots a millimetre, or 203.2 an
    // inch, rounded: 2 inches are 406.4, so 406, and 3.5 inches are 711.2, so 711.
    const std::pair<const char*, std::pair<int, int>> cases[] = {
        {"SIZE 80 mm, 130 mm", {640, 1040}},
        {"SIZE 2,1", {406, 203}},
        {"SIZE 3.5, 2.5", {711, 508}},
        {"SIZE 100 dot, 50 dot", {100, 50}}};
    for (const auto& [size, dots] : cases) {
        const auto p = run(std::string(size) + "\r\nPRINT 1\r\n");
        ASSERT_EQ(p.labels.size(), 1u) << size;
        EXPECT_EQ(std::make_pair(p.labels[0].first.width(), p.labels[0].first.height()), dots)
            << size;
    }
}

// Commands are numbered from 1 and a refused one does not end the job: the twelfth, PRINT 1, still
// gives a label. PRINT 40,40 is refused for its product, 1600, though neither number is above a
// thousand.
TEST(TsplInterpreter, SkipsAndListsCommandsItCannotRun) {
    const auto p =
        run("FOO 1\r\nSIZE 0 mm, 10 mm\r\nSIZE 80 mm\r\nSIZE 400 mm, 10 mm\r\nCLS 1\r\nHOME now\r\n"
            "PRINT 0\r\nPRINT 1001\r\nPRINT 40,40\r\nSOUND loud\r\nBITMAP 0,0,1\r\nPRINT 1\r\n");
    EXPECT_EQ(error_texts(p.rendering),
              (std::vector<std::string>{"1 FOO 1", "2 SIZE 0 mm, 10 mm", "3 SIZE 80 mm",
                                        "4 SIZE 400 mm, 10 mm", "5 CLS 1", "6 HOME now",
                                        "7 PRINT 0", "8 PRINT 1001", "9 PRINT 40,40",
                                        "10 SOUND loud", "11 BITMAP 0,0,1"}));
    ASSERT_EQ(p.labels.size(), 1u);
    // The refused SIZE of 400 mm has not stuck.
    EXPECT_EQ(p.labels[0].first.width(), kDefaultLabelWidth);
}

// The limit holds for the sum over the job: the first PRINT reaches it exactly, and the next is
// listed as an error and adds nothing.
TEST(TsplInterpreter, AJobPrintsAtMostAThousandPictures) {
    const auto p = run("PRINT 1000\r\nPRINT 1\r\n");
    EXPECT_EQ(p.rendering.pictures, 1000);
    EXPECT_EQ(error_texts(p.rendering), (std::vector<std::string>{"2 PRINT 1"}));
}

// The length of the data comes from the arguments, 1 byte * 4 rows, and not from the next line
// end.
TEST(TsplInterpreter, BitmapDataMayHoldLineEnds) {
    // One byte a row: CR, LF, LF, CR; a 0 bit is a dot.
    const auto p = run("SIZE 8 dot, 4 dot\r\nBITMAP 0,0,1,4,0,\r\n\n\r\r\nPRINT 1\r\n"s);
    EXPECT_TRUE(p.rendering.errors.empty());
    ASSERT_EQ(p.labels.size(), 1u);
    std::string rows;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) rows += p.labels[0].first.at(x, y) ? '#' : '.';
        rows += '|';
    }
    // The highest bit is the leftmost column. CR is 00001101, which gives "####..#.", and LF is
    // 00001010, which gives "####.#.#".
    EXPECT_EQ(rows, "####..#.|####.#.#|####.#.#|####..#.|");
}

TEST(TsplInterpreter, BitmapModesOverwriteOrAndXor) {
    // The label has dots in columns 0 and 1; the bitmap has a dot in columns 1 and 2.
    const std::string base = "SIZE 8 dot, 1 dot\r\nBITMAP 0,0,1,1,0,\x3F\r\n"s;
    // Columns 0 and 1 meet columns 1 and 2: overwriting leaves 1 and 2, OR gives 0 to 2, and XOR
    // drops the shared column 1.
    const std::pair<char, std::string> cases[] = {
        {'0', ".##....."}, {'1', "###....."}, {'2', "#.#....."}};
    for (const auto& [mode, expected] : cases) {
        const auto p = run(base + "BITMAP 0,0,1,1," + mode + ",\x9F\r\nPRINT 1\r\n");
        ASSERT_EQ(p.labels.size(), 1u);
        std::string row;
        for (int x = 0; x < 8; ++x) row += p.labels[0].first.at(x, 0) ? '#' : '.';
        EXPECT_EQ(row, expected) << "mode " << mode;
    }
}

TEST(TsplInterpreter, ClsClearsTheLabel) {
    // The s suffix keeps the zero byte in the job; as a plain literal the text would end there.
    // That byte is a row of eight dots.
    const auto p =
        run("SIZE 8 dot, 1 dot\r\nBITMAP 0,0,1,1,0,\x00\r\nPRINT 1\r\nCLS\r\nPRINT 1\r\n"s);
    ASSERT_EQ(p.labels.size(), 2u);
    EXPECT_EQ(dot_count(p.labels[0].first), 8);
    EXPECT_EQ(dot_count(p.labels[1].first), 0);
}

// The second PRINT falls within the announced data, so it is not run and only the first label
// comes out.
TEST(TsplInterpreter, BitmapDataThatEndsEarlyEndsTheJob) {
    // 16 bytes of data announced, 13 bytes left in the job.
    const auto p = run("PRINT 1\r\nBITMAP 0,0,4,4,0,\x00\x00\r\nPRINT 1\r\n"s);
    ASSERT_EQ(p.rendering.errors.size(), 1u);
    EXPECT_EQ(p.rendering.errors[0].message, "BITMAP data ends early");
    EXPECT_EQ(p.labels.size(), 1u);
}

TEST(TsplInterpreter, BitmapsOffTheLabelAreCutOff) {
    const auto p = run("SIZE 8 dot, 2 dot\r\nBITMAP 4,1,2,2,0,\x00\x00\x00\x00\r\nPRINT 1\r\n"s);
    ASSERT_EQ(p.labels.size(), 1u);
    // The bitmap is 16 columns by 2 rows, placed at column 4 of row 1. Only columns 4 to 7 of that
    // last row lie on the label.
    EXPECT_EQ(dot_count(p.labels[0].first), 4);
}
