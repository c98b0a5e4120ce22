// Unit: label_png.cpp (the label's PNG picture), against libpng's encoding of the same picture.
#include "tsclib/render/label_png.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/render/libpng_encoder.h"
#include "tsclib/render/tspl_interpreter.h"

using namespace tsclib;

namespace {

// Compares encode_png byte for byte with libpng's encoding of the same label. Each case is a job
// run through render_job, whose callback encodes the canvas both ways. The reference uses one bit
// per dot for a label without red marks and two bits for one with them, packing the marked rows by
// a plain dot-by-dot loop. The palette order is part of the expected bytes.
const std::vector<bench::PaletteColour> kPalette = {
    {0xFF, 0xFF, 0xFF}, {0x00, 0x00, 0x00}, {0xE0, 0x00, 0x00}};
// Indexes into kPalette, so both must change together. Red is 2, which is why a marked picture
// needs two bits per dot.
constexpr uint8_t kPaper = 0, kDot = 1, kRed = 2;

// The label's dots at two bits each, written dot by dot: a dot that a mark
// covers (every dot of its box for a solid one) is red.
std::vector<uint8_t> marked_rows(const LabelCanvas& label, std::size_t row_bytes) {
    // Starts as all zeros, which the packing below relies on because it only ORs bits in.
    std::vector<uint8_t> rows(row_bytes * label.height());
    for (int y = 0; y < label.height(); ++y)
        for (int x = 0; x < label.width(); ++x) {
            uint8_t index = label.at(x, y) ? kDot : kPaper;
            for (const RedMark& m : label.marks())
                if (x >= m.box.left && x < m.box.right && y >= m.box.top && y < m.box.bottom &&
                    (m.solid || label.at(x, y)))
                    index = kRed;
            // Four dots share a byte, the leftmost in the high bits: a red dot at x = 5 goes to
            // byte 1 shifted by 4, giving 0x20.
            rows[y * row_bytes + x / 4] |= static_cast<uint8_t>(index << (6 - 2 * (x % 4)));
        }
    return rows;
}

std::string reference(const LabelCanvas& label) {
    bench::Picture picture{
        label.width(), label.height(), 1, {kPalette[0], kPalette[1]}, [&](int y) {
            return label.row(y);
        }};
    if (label.marks().empty()) return bench::libpng_encode(picture);
    // Rounded up to whole bytes: 640 dots take 1280 bits, or 160 bytes.
    const std::size_t row_bytes = (label.width() * 2 + 7) / 8;
    const std::vector<uint8_t> rows = marked_rows(label, row_bytes);
    picture.depth = 2;
    picture.palette = kPalette;
    // Points into rows, which must therefore live until libpng_encode returns.
    picture.row = [&](int y) { return &rows[y * row_bytes]; };
    return bench::libpng_encode(picture);
}

struct PictureCase {
    const char* name;
    std::string job;
    // Whether the job should produce red marks, and so which of the two picture depths is
    // compared.
    bool marked;
};

constexpr const char* kServersLabel =
    "SIZE 80 mm, 130 mm\r\nCLS\r\n"
    "QRCODE 140,800,M,4,A,90,M2,S7,\"ID12345|12.5kg\"\r\n"
    "QRCODE 290,100,M,5,A,90,M2,S7,\"WL-2024-12345|Q235B|2024-03-05\"\r\n"
    "BAR 480,470,140,3\r\nBAR 480,770,140,3\r\nPRINT 1,1\r\n";

const PictureCase kPictures[] = {
    {"ServersLabelOneBit", kServersLabel, false},
    {"BlankLabel", "SIZE 80 mm, 130 mm\r\nCLS\r\nPRINT 1\r\n", false},
    {"QrCodeOffTheEdgeInRed",
     "SIZE 80 mm, 130 mm\r\nCLS\r\nBAR 0,0,640,8\r\n"
     "QRCODE 560,1000,M,8,A,0,M2,S7,\"runs off the label\"\r\nPRINT 1\r\n",
     true},
    {"SmallLabelSmallWindow", "SIZE 10 mm, 5 mm\r\nCLS\r\nBOX 2,2,78,38,2\r\nPRINT 1\r\n", false},
};

class LabelPng : public testing::TestWithParam<PictureCase> {};

}  // namespace

TEST_P(LabelPng, SameBytesAsLibpngWithTheSameSettings) {
    const PictureCase& c = GetParam();
    int labels = 0;
    const Rendering rendering = render_job(c.job, [&](const LabelCanvas& label, int) {
        ++labels;
        EXPECT_EQ(!label.marks().empty(), c.marked);
        std::string png, error;
        EXPECT_TRUE(encode_png(label, png, error)) << error;
        const std::string expected = reference(label);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(png.size(), expected.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not dump binary data.
        EXPECT_TRUE(png == expected);
        // A buffer that held a larger picture is replaced whole.
        std::string reused(3 * png.size(), 'x');
        EXPECT_TRUE(encode_png(label, reused, error)) << error;
        EXPECT_TRUE(reused == expected);
        return true;
    });
    EXPECT_TRUE(rendering.errors.empty());
    // Without this count the test would pass if the callback, which holds the comparisons, never
    // ran.
    EXPECT_EQ(labels, 1);
}

INSTANTIATE_TEST_SUITE_P(Pictures, LabelPng, testing::ValuesIn(kPictures),
                         [](const testing::TestParamInfo<PictureCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // case names have no spaces.
                             return std::string(info.param.name);
                         });
