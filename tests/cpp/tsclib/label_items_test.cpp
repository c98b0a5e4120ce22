// Units: label_items.cpp, label_report.cpp, label_png.cpp, text_command.cpp and
// the session's print (texts and QR codes that run off the label or cover one
// another).
#include "tsclib/render/label_items.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tsclib/render/label_png.h"
#include "tsclib/render/label_report.h"
#include "tsclib/printers/session.h"
#include "tsclib/render/text_command.h"
#include "tsclib/render/tspl_interpreter.h"
#include "test_support.h"

using namespace tsclib;

namespace {

struct TroubleCase {
    std::vector<LabelItem> items;
    std::vector<std::string> reasons;
};

class Troubles : public testing::TestWithParam<TroubleCase> {};

const LabelItem kQr1{ItemKind::QrCode, {290, 100}, {125, 100, 290, 265}};

// A text of the server's size (33 dots) and `length` dots, as a picture.
Bitmap text_of_length(int length) {
    Bitmap text(length, 33);
    std::fill(text.dots.begin(), text.dots.end(), 1);
    return text;
}

// The label's picture as RGB, read back with libpng.
std::vector<png_byte> rgb_of(const std::string& png, int& width, int& height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    return rgb;
}

}  // namespace

TEST_P(Troubles, EachItemThatRunsOffOrCoversAnotherHasOneReason) {
    LabelItems items;
    for (const LabelItem& item : GetParam().items) items.add(item);
    std::vector<std::string> reasons;
    for (const ItemTrouble& trouble : items.troubles(640, 1040)) reasons.push_back(trouble.reason);
    EXPECT_EQ(reasons, GetParam().reasons);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Troubles,
    testing::Values(
        TroubleCase{{{ItemKind::Text, {180, 500}, {180, -60, 213, 500}}},
                    {"180,500 runs 60 dots off the label's top edge"}},
        TroubleCase{{{ItemKind::QrCode, {140, 800}, {-20, 800, 140, 960}}},
                    {"140,800 runs 20 dots off the label's left edge"}},
        TroubleCase{
            {{ItemKind::Text, {620, 1100}, {620, 900, 653, 1100}}},
            {"620,1100 runs 13 dots off the label's right edge and 60 dots off the label's bottom edge"}},
        // The later item covers the earlier one; boxes that only touch do not.
        TroubleCase{{kQr1, {ItemKind::Text, {180, 500}, {180, 200, 213, 500}}},
                    {"180,500 runs 0 dots off the label and overlaps the qrcode at 290,100"}},
        TroubleCase{{kQr1,
                     {ItemKind::Text, {290, 500}, {290, 100, 323, 500}},
                     {ItemKind::Text, {180, 500}, {180, 265, 213, 500}}},
                    {}},
        TroubleCase{
            {kQr1,
             {ItemKind::Text, {235, 500}, {235, 150, 268, 500}},
             {ItemKind::Text, {240, 160}, {240, -10, 273, 160}}},
            {"235,500 runs 0 dots off the label and overlaps the qrcode at 290,100",
             "240,160 runs 10 dots off the label's top edge and overlaps the qrcode at 290,100 and the text "
             "at 235,500"}}));

// A text and a QR code off the label, through a job as the library builds
// it: their lines on standard error, and red in the picture where the
// edges cut them, nowhere else.
TEST(OffTheLabel, ATextAndAQrCodeGiveTheirLinesAndRedMarks) {
    const std::string job =
        "SIZE 80 mm, 130 mm\r\nCLS\r\nQRCODE 140,800,M,4,A,90,M2,S7,\"" + std::string(120, 'x') +
        "\"\r\n" + text_bitmap_command(text_of_length(560), Rotation::R90, {180, 500}) +
        text_bitmap_command(text_of_length(100), Rotation::R90, {460, 900}) + "PRINT 1,1\r\n";
    testing::internal::CaptureStderr();
    report_label_trouble("Line 1", job);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("TSCLIB: qrcode Line 1: 140,800 runs "), std::string::npos) << lines;
    EXPECT_NE(lines.find(" dots off the label's left edge\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("TSCLIB: text Line 1: 180,500 runs 60 dots off the label's top edge\n"),
              std::string::npos)
        << lines;
    EXPECT_EQ(lines.find("460,900"), std::string::npos) << lines;

    std::string png, error;
    int pictures = 0;
    const Rendering rendering = render_job(job, [&](const LabelCanvas& label, int) {
        ++pictures;
        return encode_png(label, png, error);
    });
    ASSERT_EQ(pictures, 1) << error;
    EXPECT_EQ(rendering.troubles.size(), 2u);
    int width = 0, height = 0;
    const auto rgb = rgb_of(png, width, height);
    ASSERT_EQ(width, 640);
    int red_in_bands = 0, red_elsewhere = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const png_byte* dot = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            if (!(dot[0] > 0x80 && dot[1] < 0x40)) continue;
            const bool text_band = x >= 180 && x < 213 && y < 4;
            const bool qr_band = x < 4 && y >= 800 && y < 1040;
            (text_band || qr_band ? red_in_bands : red_elsewhere) += 1;
        }
    EXPECT_GT(red_in_bands, 33 * 4);
    EXPECT_EQ(red_elsewhere, 0);
}

// A QR code too long for any symbol is missing from the label: said at the
// print like an item off the label, the rest of the label printed.
TEST(OffTheLabel, AQrCodeThatCannotBeDrawnGivesItsLine) {
    const std::string job = "SIZE 80 mm, 130 mm\r\nCLS\r\nQRCODE 140,800,M,4,A,90,M2,S7,\"" +
                            std::string(3000, 'a') +
                            "\"\r\nQRCODE 290,100,M,5,A,90,M2,S7,\"ok\"\r\nPRINT 1,1\r\n";
    testing::internal::CaptureStderr();
    report_label_trouble("Line 1", job);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TSCLIB: qrcode Line 1: 140,800 cannot be drawn: QRCODE content is too long\n");
    int pictures = 0;
    const Rendering rendering =
        render_job(job, [&](const LabelCanvas&, int) { return ++pictures > 0; });
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(rendering.troubles.size(), 1u);
}

TEST(OffTheLabel, ALabelWithinItsEdgesKeepsItsOneBitPicture) {
    const std::string job =
        "SIZE 80 mm, 130 mm\r\nCLS\r\nQRCODE 140,800,M,4,A,90,M2,S7,\"A1001\"\r\n" +
        text_bitmap_command(text_of_length(300), Rotation::R90, {180, 500}) + "PRINT 1\r\n";
    std::string png, error;
    const Rendering rendering = render_job(
        job, [&](const LabelCanvas& label, int) { return encode_png(label, png, error); });
    EXPECT_TRUE(rendering.troubles.empty());
    ASSERT_GT(png.size(), 25u);
    EXPECT_EQ(png[24], 1) << "bit depth";  // IHDR: 8 signature, 8 chunk head, 4 width, 4 height
}

// Through the library as a host calls it: the line at the print, the job
// printed as composed, its picture red where the top edge cuts the text.
TEST(OffTheLabel, TheSessionSaysItAtThePrintAndPrintsTheLabelAsComposed) {
    const tsclib_test::ScratchDir dir;
    Session session;
    ASSERT_EQ(session.open("virtual:Line 1"), 1);
    ASSERT_EQ(session.command("SIZE 80 mm, 130 mm"), 1);
    ASSERT_EQ(session.command("CLS"), 1);
    std::string twenty;  // 未 (GB18030 CE B4) twenty times: about 660 dots
    for (int i = 0; i < 20; ++i) twenty += "\xCE\xB4";
    ASSERT_EQ(session.text({180, 500, 33, 90, 2, 0, "Arial"}, twenty), 1);
    testing::internal::CaptureStderr();
    const int printed = session.print("1", "1");
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, 1);
    EXPECT_EQ(session.close(), 1);
    EXPECT_EQ(lines.rfind("TSCLIB: text virtual:Line 1: 180,500 runs ", 0), 0u) << lines;
    EXPECT_NE(lines.find(" dots off the label's top edge\n"), std::string::npos) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;

    int width = 0, height = 0;
    const auto rgb =
        rgb_of(tsclib_test::read_file("labels/Line_1/00000001-0001.png"), width, height);
    ASSERT_EQ(width, 640);
    const png_byte* corner =
        &rgb[(static_cast<size_t>(1) * width + 190) * 3];  // (190, 1): in the band
    EXPECT_GT(corner[0], 0x80);
    EXPECT_LT(corner[1], 0x40);
}
