// Units: qr.cpp, label_png.cpp (QRCODE drawn and read back from the PNG).
#include "tsclib/render/label_png.h"
#include "tsclib/render/qr.h"
#include "test_support.h"
#include "tsclib/render/tspl_interpreter.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

using namespace tsclib;
using namespace tsclib_test;

// Follows QR codes from command text to drawn dots and, where zbarimg is installed, back to their
// content. The parsing cases stop at the parsed command, while the others render it alone or as
// part of a whole job. read_format samples the drawn symbol itself, so level and mask can be
// checked without a decoder. Tests that decode make their other checks first, so a missing zbarimg
// skips only the reading back.
struct QrParseCase {
    const char* args;
    const char* content;  // nullptr: the command is refused
};

class QrParse : public testing::TestWithParam<QrParseCase> {};

TEST_P(QrParse, ContentRunsFromTheFirstToTheLastQuote) {
    std::string error;
    const auto qr = parse_qrcode(GetParam().args, error);
    // A refusal must also leave a message; there is no parsed command to look at afterwards, hence
    // the early return.
    if (!GetParam().content) {
        EXPECT_FALSE(qr) << GetParam().args;
        EXPECT_FALSE(error.empty());
        return;
    }
    ASSERT_TRUE(qr) << GetParam().args << ": " << error;
    EXPECT_EQ(qr->content, GetParam().content);
}

// Only the outermost quotes delimit, so four quotes in a row give a content of two. The escape
// counts only when complete: \["] becomes a quote, while \[" without its bracket stays as written.
// The refused cases include cell sizes 0 and 11 on either side of the accepted 1 to 10, and text
// after the last quote.
INSTANTIATE_TEST_SUITE_P(
    Commands, QrParse,
    testing::Values(QrParseCase{"140,800,M,4,A,90,M2,S7,\"A1001\"", "A1001"},
                    QrParseCase{"0,0,L,1,A,0,M2,S7,\"say \"hi\", ok\"", "say \"hi\", ok"},
                    QrParseCase{"0,0,M,4,A,90,M2,S7,\"\"\"\"", "\"\""},
                    // The printer language's escape for a quote inside a string.
                    QrParseCase{"0,0,M,4,A,90,M2,S7,\"say \\[\"]hi\\[\"]\"", "say \"hi\""},
                    QrParseCase{"0,0,M,4,A,90,M2,S7,\"\\[\"]\"", "\""},
                    QrParseCase{"0,0,M,4,A,90,M2,S7,\"a\\[\"b\\[x]\"", "a\\[\"b\\[x]"},
                    QrParseCase{"0,0,M,4,A,90,M2,S7,\"a,b,c\"", "a,b,c"},
                    QrParseCase{"0,0,M,4,A,90,M2,S7,\"\"", ""},
                    QrParseCase{"0,0,H,10,A,270,\"no model or mask\"", "no model or mask"},
                    QrParseCase{"0,0,Q,3,A,180,M2,\"model only\"", "model only"},
                    QrParseCase{"0,0,M,4,A,90,M2,S7,\"\xE5\xAE\xA2\xE6\x88\xB7\"",
                                "\xE5\xAE\xA2\xE6\x88\xB7"},
                    QrParseCase{"0,0,M,4,A,90,M2,S7,abc", nullptr},
                    QrParseCase{"0,0,M,4,A,90,M2,S7,\"abc", nullptr},
                    QrParseCase{"0,0,M,4,A,90,M2,S7,\"abc\" x", nullptr},
                    QrParseCase{"0,0,X,4,A,90,M2,S7,\"abc\"", nullptr},
                    QrParseCase{"0,0,M,0,A,90,M2,S7,\"abc\"", nullptr},
                    QrParseCase{"0,0,M,11,A,90,M2,S7,\"abc\"", nullptr},
                    QrParseCase{"0,0,M,4,M,90,M2,S7,\"abc\"", nullptr},
                    QrParseCase{"0,0,M,4,A,45,M2,S7,\"abc\"", nullptr},
                    QrParseCase{"0,0,M,4,A,90,M1,S7,\"abc\"", nullptr},
                    QrParseCase{"0,0,M,4,A,90,M2,S9,\"abc\"", nullptr},
                    QrParseCase{"0,0,M,4,\"abc\"", nullptr},
                    QrParseCase{"-1,0,M,4,A,90,M2,S7,\"abc\"", nullptr},
                    QrParseCase{"0,0,M,4,A,90,M2,S7,x,\"abc\"", nullptr}));

TEST(QrRender, ContentBeyondTheLargestSymbolIsAnError) {
    std::string error;
    // The largest symbol holds 2953 bytes at level L and fewer at H, so 4000 fit at no level.
    const QrCommand qr{{0, 0}, QrLevel::H, 1, Rotation::R0, std::string(4000, 'x')};
    EXPECT_FALSE(render_qr(qr, error));
    EXPECT_EQ(error, "QRCODE content is too long");
}

// The symbol turns clockwise about (x, y) as texts do, and reads back.
class QrPlacement : public testing::TestWithParam<int> {};

TEST_P(QrPlacement, SpansTheTurnedBoxAndDecodesToItsContent) {
    const int degrees = GetParam();
    // 净重 12.5kg "A",1 with its quotes written as the printer language's escape.
    const std::string content = "\xE5\x87\x80\xE9\x87\x8D 12.5kg \"A\",1";
    // Only the command carries the escapes; the decoded symbol is compared with the plain content
    // above.
    const std::string escaped = "\xE5\x87\x80\xE9\x87\x8D 12.5kg \\[\"]A\\[\"],1";
    const std::string job = "SIZE 80 mm, 130 mm\r\nCLS\r\nQRCODE 300,500,M,4,A," +
                            std::to_string(degrees) + ",M2,S7,\"" + escaped + "\"\r\nPRINT 1\r\n";
    LabelCanvas label;
    const Rendering r = render_job(job, [&](const LabelCanvas& l, int) {
        // Copied out of the callback so that the canvas can be measured and encoded after
        // render_job returns.
        label = l;
        return true;
    });
    ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
    // Starts inside out so that the first dark dot sets all four sides. Right and bottom are
    // exclusive, hence the + 1 below.
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    for (int y = 0; y < label.height(); ++y)
        for (int x = 0; x < label.width(); ++x)
            if (label.at(x, y)) {
                left = std::min(left, x), right = std::max(right, x + 1);
                top = std::min(top, y), bottom = std::max(bottom, y + 1);
            }
    // Finder patterns fill three corners of a symbol, so its dark dots reach all four sides at any
    // rotation and this is its full width.
    const int s = right - left;
    ASSERT_EQ(bottom - top, s);
    // The command's point stays fixed as the corner the symbol turns about. At 90 degrees it is
    // the top right corner: a symbol 100 dots wide would span 200 to 300 across and 500 to 600
    // down.
    const Point expected = degrees == 0     ? Point{300, 500}
                           : degrees == 90  ? Point{300 - s, 500}
                           : degrees == 180 ? Point{300 - s, 500 - s}
                                            : Point{300, 500 - s};
    EXPECT_EQ(left, expected.x);
    EXPECT_EQ(top, expected.y);

    if (!have_zbarimg()) GTEST_SKIP() << "zbarimg is not installed";
    const ScratchDir dir;
    std::string error;
    std::string png;
    ASSERT_TRUE(encode_png(label, png, error)) << error;
    // Written by a relative name but read through dir.path(), so the scratch directory must be the
    // current one at this point.
    write_file("label.png", png);
    // Comparing the whole output, not searching in it, also shows that nothing else was decoded.
    EXPECT_EQ(zbar_decode(dir.path() / "label.png"), content + "\n");
}

INSTANTIATE_TEST_SUITE_P(EachRotation, QrPlacement, testing::Values(0, 90, 180, 270));

// The format information the symbol carries in its dots, both copies: the
// level's two bits and the mask's three, as a reader takes them.
struct FormatInfo {
    // The standard's codes do not follow the order of strength: M is 0 and L is 1.
    int level_bits;
    int mask;
};

// Expects an upright symbol with no quiet zone, since module 0 is taken to start at dot 0. Gives
// nullopt when the two copies disagree.
std::optional<FormatInfo> read_format(const Bitmap& image, int cell) {
    const int size = image.width / cell;
    auto dark = [&](int column, int row) {
        // Samples the middle of a module: with cells of 3 dots, module 8 is read at dot 25.
        return image.at(column * cell + cell / 2, row * cell + cell / 2) != 0;
    };
    int first = 0, second = 0;
    for (int i = 0; i < 15; ++i) {
        // The first copy bends around the top left finder, down column 8 and then left along row
        // 8. The jumps at bits 6 and 9 step over the timing patterns in row 6 and column 6.
        const bool a = i < 6    ? dark(8, i)
                       : i == 6 ? dark(8, 7)
                       : i == 7 ? dark(8, 8)
                       : i == 8 ? dark(7, 8)
                                : dark(14 - i, 8);
        // The second copy is split: bits 0 to 7 run left from the right edge in row 8, and bits 8
        // to 14 run down column 8 to the bottom edge.
        const bool b = i < 8 ? dark(size - 1 - i, 8) : dark(8, size - 15 + i);
        first |= a << i;
        second |= b << i;
    }
    if (first != second) return std::nullopt;
    // The standard XORs the 15 bits with 0x5412, and the low ten are error correction. Level L
    // with mask 1 leaves 01001, or 9, which splits into level 9 >> 3 = 1 and mask 9 & 7 = 1.
    const int data = (first ^ 0x5412) >> 10;
    return FormatInfo{data >> 3, data & 7};
}

struct QrMaskCase {
    const char* level;
    int level_bits;  // L 01, M 00, Q 11, H 10
    int mask;
};

class QrMask : public testing::TestWithParam<QrMaskCase> {};

// The mask the command names is the one drawn, so the picture shows the
// pattern the printer prints; the symbol still reads back.
TEST_P(QrMask, TheSymbolCarriesTheLevelAndMaskAsked) {
    const QrMaskCase& c = GetParam();
    const std::string content = "A1001 \xE5\x87\x80\xE9\x87\x8D 12.5kg";
    // Rotation 0 is required here because read_format looks for the format bits in their upright
    // places.
    const std::string command = "100,100," + std::string(c.level) + ",3,A,0,M2,S" +
                                std::to_string(c.mask) + ",\"" + content + "\"";
    std::string error;
    const auto qr = parse_qrcode(command, error);
    ASSERT_TRUE(qr) << error;
    const auto image = render_qr(*qr, error);
    ASSERT_TRUE(image) << error;
    const auto format = read_format(*image, qr->cell);
    ASSERT_TRUE(format) << "the two copies of the format information differ";
    EXPECT_EQ(format->level_bits, c.level_bits);
    EXPECT_EQ(format->mask, c.mask);

    if (!have_zbarimg()) GTEST_SKIP() << "zbarimg is not installed";
    LabelCanvas label;
    // The same command now goes through the interpreter, so the decoded picture is that of a whole
    // label.
    const Rendering r =
        render_job("SIZE 80 mm, 130 mm\r\nCLS\r\nQRCODE " + command + "\r\nPRINT 1\r\n",
                   [&](const LabelCanvas& l, int) {
                       label = l;
                       return true;
                   });
    ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
    const ScratchDir dir;
    std::string png;
    ASSERT_TRUE(encode_png(label, png, error)) << error;
    write_file("label.png", png);
    EXPECT_EQ(zbar_decode(dir.path() / "label.png"), content + "\n");
}

// Each of the eight masks appears once and each level twice, so a mix-up of either field shows.
INSTANTIATE_TEST_SUITE_P(EachMask, QrMask,
                         testing::Values(QrMaskCase{"M", 0, 0}, QrMaskCase{"L", 1, 1},
                                         QrMaskCase{"Q", 3, 2}, QrMaskCase{"H", 2, 3},
                                         QrMaskCase{"M", 0, 4}, QrMaskCase{"L", 1, 5},
                                         QrMaskCase{"Q", 3, 6}, QrMaskCase{"H", 2, 7}));

// S8 and a command without a mask leave the choice to the encoder: the same
// symbol either way, whatever the content.
TEST(QrMask, S8AndNoMaskFieldAreTheEncodersChoice) {
    // Digits alone, capitals with digits, and UTF-8 text give the encoder different kinds of data
    // to choose a mask for.
    for (const char* content : {"A1001", "0123456789", "\xE5\xAE\xA2\xE6\x88\xB7 abc"}) {
        std::string error;
        const auto s8 = parse_qrcode("0,0,M,2,A,0,M2,S8,\"" + std::string(content) + "\"", error);
        const auto none = parse_qrcode("0,0,M,2,A,0,\"" + std::string(content) + "\"", error);
        ASSERT_TRUE(s8 && none) << error;
        const auto a = render_qr(*s8, error), b = render_qr(*none, error);
        ASSERT_TRUE(a && b) << error;
        // Equal dots mean that both commands led to the same mask, whichever it was.
        EXPECT_EQ(a->dots, b->dots) << content;
        // The 2 is the cell size in both commands above and must change with them.
        EXPECT_TRUE(read_format(*a, 2)) << content;
    }
}
