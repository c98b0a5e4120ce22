// Units: symbols.cpp, shapes.cpp (BARCODE, DMATRIX, BAR and BOX read, drawn
// and decoded back from the label's PNG).
#include "tsclib/render/symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "test_support.h"
#include "tsclib/render/label_png.h"
#include "tsclib/render/shapes.h"
#include "tsclib/render/tspl_interpreter.h"

using namespace tsclib;
using namespace tsclib_test;

namespace {

// An empty content is not a refusal: it stands for a code with nothing between its quotes, and for
// BAR and BOX, which have no content.
struct ParseCase {
    const char* command;  // keyword and arguments
    const char* content;  // nullptr: the command is refused
};

// parsed.command must hold a value, because it is dereferenced unchecked; the test asserts this
// before calling. get_if gives nullptr for the other kinds of command, so BAR and BOX end at the
// empty string.
std::string content_of(const ParsedCommand& parsed) {
    if (const auto* b = std::get_if<BarcodeCommand>(&*parsed.command)) return b->content;
    if (const auto* m = std::get_if<MatrixCommand>(&*parsed.command)) return m->content;
    return "";
}

class SymbolParse : public testing::TestWithParam<ParseCase> {};

TEST_P(SymbolParse, FieldsThenTheContentBetweenTheFirstAndLastQuote) {
    const ParsedCommand parsed = parse_command(GetParam().command);
    // A refused command must also leave a reason. The return keeps content_of from being reached
    // without a command.
    if (!GetParam().content) {
        EXPECT_FALSE(parsed.command) << GetParam().command;
        EXPECT_FALSE(parsed.error.empty());
        return;
    }
    ASSERT_TRUE(parsed.command) << GetParam().command << ": " << parsed.error;
    EXPECT_EQ(content_of(parsed), GetParam().content);
}

// A comma between the quotes belongs to the content, and \["] stands for a quote in it. Refused
// are an unknown or unquoted type, values out of range such as rotation 45 or height 0, a missing
// field, and anything after the last quote. DMATRIX may have one number after its size, or three,
// but not two. A BOX must end to the right of its start, so 630 to 10 fails.
INSTANTIATE_TEST_SUITE_P(
    Commands, SymbolParse,
    testing::Values(ParseCase{"BARCODE 100,100,\"128\",80,2,0,2,4,\"A1001\"", "A1001"},
                    ParseCase{"BARCODE 100,100,\"39\",80,0,90,2,5,0,\"AB,12\"", "AB,12"},
                    ParseCase{"BARCODE 1,1,\"128\",8,1,0,1,1,\"say \\[\"]hi\\[\"]\"", "say \"hi\""},
                    ParseCase{"BARCODE 1,1,\"EAN13\",8,3,270,1,1,\"\"", ""},
                    ParseCase{"BARCODE 1,1,\"QR\",8,1,0,1,1,\"x\"", nullptr},
                    ParseCase{"BARCODE 1,1,128,8,1,0,1,1,\"x\"", nullptr},
                    ParseCase{"BARCODE 1,1,\"128\",8,4,0,1,1,\"x\"", nullptr},
                    ParseCase{"BARCODE 1,1,\"128\",8,1,45,1,1,\"x\"", nullptr},
                    ParseCase{"BARCODE 1,1,\"128\",0,1,0,1,1,\"x\"", nullptr},
                    ParseCase{"BARCODE 1,1,\"128\",8,1,0,0,1,\"x\"", nullptr},
                    ParseCase{"BARCODE 1,1,\"128\",8,1,0,1,\"x\"", nullptr},
                    ParseCase{"BARCODE 1,1,\"128\",8,1,0,1,1,\"x\" y", nullptr},
                    ParseCase{"DMATRIX 10,10,200,200,\"\xE6\x89\xB9\xE5\x8F\xB7\"",
                              "\xE6\x89\xB9\xE5\x8F\xB7"},
                    ParseCase{"DMATRIX 10,10,200,200,6,\"a,b\"", "a,b"},
                    ParseCase{"DMATRIX 10,10,200,200,6,12,12,\"x\"", "x"},
                    ParseCase{"DMATRIX 10,10,200,200,6,12,\"x\"", nullptr},
                    ParseCase{"DMATRIX 10,10,0,200,\"x\"", nullptr},
                    ParseCase{"DMATRIX 10,10,200,\"x\"", nullptr}, ParseCase{"BAR 10,20,300,4", ""},
                    ParseCase{"BAR 10,20,0,4", nullptr}, ParseCase{"BAR 10,20,300", nullptr},
                    ParseCase{"BOX 10,10,630,1030,3", ""}, ParseCase{"BOX 10,10,630,1030,3,8", ""},
                    ParseCase{"BOX 630,10,10,1030,3", nullptr},
                    ParseCase{"BOX 10,10,630,1030,0", nullptr}));

// The lines come in the order top, bottom, left, right, and the checks by index rely on it. They
// lie within the corners: the bottom line ends at 70 and the right one at 110.
TEST(BoxLines, FourLinesInsideTheCornersOrOneBarWhenTheyMeet) {
    const auto lines = box_lines({{10, 20, 110, 70}, 3});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].top, 20);
    EXPECT_EQ(lines[1].bottom, 70);
    EXPECT_EQ(lines[2].left, 10);
    EXPECT_EQ(lines[3].right, 110);
    // Two sides of 3 dots fill a box 6 dots wide, so it becomes a single bar. Four lines would
    // cover one another.
    EXPECT_EQ(box_lines({{0, 0, 6, 100}, 3}).size(), 1u);
}

TEST(BarcodeRender, NarrowAndWideBarsInDots) {
    std::string error;
    BarcodeCommand code39;
    code39.type = "39";
    code39.height = 10;
    code39.narrow = 2;
    code39.wide = 6;
    code39.content = "A";
    const auto image = render_barcode(code39, error);
    ASSERT_TRUE(image) << error;
    // The height is the 10 dots asked for, with no room added for readable text.
    EXPECT_EQ(image->height, 10);
    // *A*: three characters of five bars and four spaces, three of them wide,
    // and a narrow gap between characters.
    EXPECT_EQ(image->width, 3 * (6 * 2 + 3 * 6) + 2 * 2);
    // The first and last columns are dark, so the image has no blank margin. The width above is 3
    // * (12 + 18) + 4 = 94 dots, which makes 93 the last column.
    EXPECT_EQ(image->at(0, 0), 1);
    EXPECT_EQ(image->at(image->width - 1, 9), 1);
}

TEST(BarcodeRender, ContentTheCodeCannotHoldIsAnError) {
    std::string error;
    BarcodeCommand ean;
    ean.type = "EAN13";
    // EAN-13 holds digits alone, so the letters make rendering fail. No image comes back, and the
    // reason is left in error.
    ean.content = "12AB";
    EXPECT_FALSE(render_barcode(ean, error));
    EXPECT_NE(error.find("cannot be encoded"), std::string::npos) << error;
}

// What a reader finds on the label's picture: zbarimg for the linear codes,
// dmtxread (libdmtx) for Data Matrix.
std::string decoded(const std::string& job, const char* reader) {
    // Keeps a copy of the canvas handed to the callback, so the label can be encoded after
    // render_job has returned.
    LabelCanvas label;
    const Rendering r = render_job(job, [&](const LabelCanvas& l, int) {
        label = l;
        return true;
    });
    // The message is built only when the check fails, so [0] is not evaluated on an empty list.
    EXPECT_TRUE(r.errors.empty()) << r.errors[0].message;
    EXPECT_TRUE(r.troubles.empty()) << r.troubles[0].reason;
    // Must come before write_file, whose relative name has to land in this directory: the reader
    // is given the full path there.
    const ScratchDir dir;
    std::string png, error;
    EXPECT_TRUE(encode_png(label, png, error)) << error;
    write_file("label.png", png);
    const std::string command =
        std::string(reader) + " '" + (dir.path() / "label.png").string() + "' 2>/dev/null";
    // Stays empty when the reader cannot be started or finds no code. The caller's comparison then
    // fails.
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
        pclose(pipe);
    }
    return out;
}

// The reader may carry options, as in "zbarimg -q". The text to be read includes what the reader
// itself adds: zbarimg puts the kind of code before the content and a line end after it.
struct DecodeCase {
    const char* command;
    const char* reader;
    const char* read;
};

class SymbolDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(SymbolDecode, TheReaderFindsTheContent) {
    const std::string reader = GetParam().reader;
    // Looks up the reader's first word, so "zbarimg -q" is searched for as zbarimg. A name without
    // a blank is taken whole, because find then gives npos. A nonzero status means it was not
    // found, and the case is skipped.
    if (std::system(("command -v " + reader.substr(0, reader.find(' ')) + " >/dev/null").c_str()))
        GTEST_SKIP() << reader << " is not installed";
    const std::string job =
        std::string("SIZE 80 mm, 130 mm\r\nCLS\r\n") + GetParam().command + "\r\nPRINT 1\r\n";
    // dmtxread shows the mark that says the bytes are UTF-8 (ECI 26) before them.
    const std::string read = decoded(job, GetParam().reader), expected = GetParam().read;
    // Compares the end of the output, as many bytes as are expected, so a mark in front does no
    // harm. With output shorter than that, min makes the start 0 and the whole of it is compared.
    EXPECT_EQ(read.substr(read.size() - std::min(read.size(), expected.size())), expected);
}

// The linear codes are read in all four kinds of setting that matter here: upright, turned by 90,
// turned by 180, and with other bar widths. EAN13 is given 12 digits and the 13th is worked out:
// 26 + 3 * 34 = 128, and 2 more reach the next multiple of ten, hence the final 2.
INSTANTIATE_TEST_SUITE_P(
    EachKind, SymbolDecode,
    testing::Values(
        DecodeCase{"BARCODE 100,100,\"128\",80,2,0,2,4,\"PIH-2027\"", "zbarimg -q",
                   "CODE-128:PIH-2027\n"},
        DecodeCase{"BARCODE 500,100,\"128\",80,2,90,2,4,\"B77\"", "zbarimg -q", "CODE-128:B77\n"},
        DecodeCase{"BARCODE 400,900,\"128\",80,0,180,3,6,\"UP\"", "zbarimg -q", "CODE-128:UP\n"},
        DecodeCase{"BARCODE 100,300,\"39\",80,1,0,2,5,\"AB12\"", "zbarimg -q", "CODE-39:AB12\n"},
        DecodeCase{"BARCODE 100,500,\"EAN13\",80,2,0,2,4,\"690123456789\"", "zbarimg -q",
                   "EAN-13:6901234567892\n"},
        DecodeCase{"DMATRIX 100,100,300,300,\"\xE6\x89\xB9\xE5\x8F\xB7 DM-1\"", "dmtxread",
                   "\xE6\x89\xB9\xE5\x8F\xB7 DM-1"}));

TEST(LabelLines, AFrameAroundItemsIsNoTroubleButABarAcrossOneIs) {
    const std::string frame =
        "SIZE 80 mm, 130 mm\r\nCLS\r\nBOX 10,10,630,1030,3\r\n"
        "BARCODE 100,100,\"128\",80,0,0,2,4,\"A\"\r\nPRINT 1\r\n";
    // The box surrounds the barcode, but none of its four lines touches it. Judging it by its
    // whole area would report every framed label.
    EXPECT_TRUE(check_job(frame).troubles.empty());
    const std::string across =
        "SIZE 80 mm, 130 mm\r\nCLS\r\nBARCODE 100,100,\"128\",80,0,0,2,4,\"A\"\r\n"
        "BAR 50,120,300,4\r\nBAR 600,10,80,4\r\nPRINT 1\r\n";
    const Rendering r = check_job(across);
    // Must hold before the entries are read by index. They follow the order of the commands in the
    // job.
    ASSERT_EQ(r.troubles.size(), 2u);
    // The bar covers y 120 to 124, inside the barcode's 100 to 180, and its x from 50 to 350 runs
    // across the barcode's start at 100.
    EXPECT_EQ(r.troubles[0].reason,
              "50,120 runs 0 dots off the label and overlaps the barcode at 100,100");
    // 600 + 80 = 680, which is 40 dots past the label's width of 640.
    EXPECT_EQ(r.troubles[1].reason, "600,10 runs 40 dots off the label's right edge");
}

}  // namespace
