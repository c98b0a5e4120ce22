// Units: cut_command.cpp (what finishes a command that a cut delivery left
// open at a stream printer).
#include "tsclib/printers/cut_command.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "tsclib/render/tspl_parser.h"

using namespace tsclib;
using namespace std::string_literals;

namespace {

const std::string kSize = "SIZE 80 mm, 130 mm\r\n";
const std::string kQrHead = "QRCODE 10,10,M,4,A,0,M2,S7,\"";
const std::string kQr = kQrHead + "A1\\[\"]B\"\r\n";  // the text A1"B
const std::string kBitmapHead = "BITMAP 10,20,2,2,0,";
const std::string kBitmap = kBitmapHead + "\xAA\n\r\x00"s + "\r\n";  // data with line ends
const std::string kJob = kSize + kQr + kBitmap + "PRINT 1,1\r\n";
const std::string kNext = kSize + "CLS\r\n" + kQrHead + "next\"\r\nPRINT 1,1\r\n";

const std::string kEnd = "\r\nCLS\r\n";
const std::string kSpoilt = "\xFF"s + kEnd;

struct Cut {
    std::string delivered;  // the start of kJob that reached the printer
    std::string finish;
};

class FinishCut : public testing::TestWithParam<Cut> {};

}  // namespace

TEST_P(FinishCut, FinishesTheOpenCommandThenClears) {
    const Cut& cut = GetParam();
    ASSERT_EQ(kJob.compare(0, cut.delivered.size(), cut.delivered), 0);
    EXPECT_EQ(finish_cut(kJob, cut.delivered.size()), cut.finish);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, FinishCut,
    testing::Values(Cut{"", ""}, Cut{kJob, ""},            // nothing arrived, or all of it
                    Cut{kSize, "CLS\r\n"},                 // between commands
                    Cut{"SIZE 80", kSpoilt},               // inside a line
                    Cut{"SIZE 80 mm, 130 mm\r", kSpoilt},  // inside its line end
                    Cut{kSize + "QRCODE 10,1", kSpoilt},   // before the text
                    Cut{kSize + kQrHead,
                        std::string(7, ' ') + "\"" + kSpoilt},           // A1\["]B as blanks
                    Cut{kSize + kQrHead + "A1\\", "[\"] \"" + kSpoilt},  // inside the escape
                    Cut{kSize + kQrHead + "A1\\[\"]", " \"" + kSpoilt},  // after it
                    Cut{kSize + kQr + "BITMAP 10,2", "0,2,2,0," + std::string(4, '\xFF') + kEnd},
                    Cut{kSize + kQr + kBitmapHead + "\xAA\n", std::string(2, '\xFF') + kEnd},
                    Cut{kSize + kQr + kBitmapHead + "\xAA\n\r\x00"s, kEnd},
                    Cut{kSize + kQr + kBitmapHead + "\xAA\n\r\x00\r"s, "\nCLS\r\n"},
                    Cut{kSize + kQr + kBitmap + "PRINT 1,1", kSpoilt},  // a cut PRINT never runs
                    Cut{kSize + kQr + kBitmap + "PRINT 1,1\r", kSpoilt}));

// Wherever the job is cut, the printer reads the next job's commands as they
// were sent, after a CLS, and nothing of the cut job prints.
TEST(FinishCutAnywhere, TheNextJobIsReadWholeAndTheCutJobNeverPrints) {
    const auto next = parse_job(kNext);
    for (size_t taken = 1; taken < kJob.size(); ++taken) {
        const std::string stream = kJob.substr(0, taken) + finish_cut(kJob, taken) + kNext;
        const auto read = parse_job(stream);
        ASSERT_GT(read.size(), next.size()) << "cut at " << taken;
        const size_t first_next = read.size() - next.size();
        for (size_t i = 0; i < next.size(); ++i) {
            EXPECT_EQ(read[first_next + i].text, next[i].text) << "cut at " << taken;
            EXPECT_TRUE(read[first_next + i].command) << "cut at " << taken;
        }
        EXPECT_TRUE(read[first_next - 1].command &&
                    std::holds_alternative<ClsCommand>(*read[first_next - 1].command))
            << "cut at " << taken;
        for (size_t i = 0; i < first_next; ++i)
            EXPECT_FALSE(read[i].command && std::holds_alternative<PrintCommand>(*read[i].command))
                << "cut at " << taken << " prints";
    }
}
