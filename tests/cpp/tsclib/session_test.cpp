// Units: session.cpp, printer.cpp, stream_printer.cpp, virtual_printer.cpp, job_folder.cpp,
// label_pictures.cpp (jobs from open to close, on every kind of printer: what
// reaches the printer, and when).
#include "tsclib/printers/session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "loopback_printer.h"
#include "test_support.h"

using namespace tsclib;
using namespace tsclib_test;

namespace {

// Every field here is within range, so a test that changes one field shows that this field alone
// caused the refusal. The order is x, y, height, rotation, style, underline and font name.
const TextCommand kText{345, 500, 33, 90, 2, 0, "Arial"};
// Two characters of two bytes each. The first byte alone, \xBE, is half a character, and a test
// below uses it as text that is not GB18030.
constexpr char kJingZhong[] = "\xBE\xBB\xD6\xD8";  // 净重 in GB18030

// Relative names such as labels/A and lp0 land in the scratch directory, so dir_ must be declared
// before session_: it is then built first and outlives the session. GoogleTest builds a new
// fixture for each test, which is why job numbers start again at 00000001.
class SessionTest : public testing::Test {
protected:
    ScratchDir dir_;
    Session session_;
};

// Switches the label pictures off for as long as the object lives. The tests create it before the
// open. The destructor removes the variable instead of putting back an earlier value.
class NoPictures {
public:
    NoPictures() { setenv("TSCLIB_PNG", "0", 1); }
    ~NoPictures() { unsetenv("TSCLIB_PNG"); }
};

}  // namespace

TEST_F(SessionTest, AJobIsItsBytesInOneFileAndAPictureOfEveryLabel) {
    ASSERT_EQ(session_.open("virtual:Shop Printer"), 1);
    EXPECT_EQ(session_.command("SIZE 80 mm, 130 mm"), 1);
    EXPECT_EQ(session_.command("CLS"), 1);
    EXPECT_EQ(session_.command("QRCODE 140,800,M,4,A,90,M2,S7,\"A1001\""), 1);
    EXPECT_EQ(session_.text(kText, kJingZhong), 1);
    // Two sets of one copy make two labels, hence the pictures -0001 and -0002 beside a single job
    // file.
    EXPECT_EQ(session_.print("2", "1"), 1);
    EXPECT_EQ(session_.command("SOUND 3,600"), 1);
    EXPECT_EQ(session_.close(), 1);

    // The blank in the printer's name becomes an underscore in the folder's name.
    const fs::path folder = "labels/Shop_Printer";
    EXPECT_EQ(files_in(folder),
              (std::set<std::string>{"00000001-0001.png", "00000001-0002.png", "00000001.tspl"}));
    const std::string job = read_file(folder / "00000001.tspl");
    const std::string start =
        "SIZE 80 mm, 130 mm\r\nCLS\r\nQRCODE 140,800,M,4,A,90,M2,S7,\"A1001\"\r\nBITMAP ";
    // The text reaches the job as a BITMAP whose data depend on the font, so only the part before
    // it, its header and the end of the job are compared.
    ASSERT_EQ(job.rfind(start, 0), 0u);
    // Turned as Windows turns the font: from (345,500) toward smaller y, 33 dots (5 bytes) to the
    // right.
    int x = 0, y = 0, width_bytes = 0, height = 0;
    ASSERT_EQ(
        std::sscanf(job.c_str() + start.size(), "%d,%d,%d,%d,0,", &x, &y, &width_bytes, &height),
        4);
    // y is the bitmap's top edge, so y + height is the bottom edge and must fall on the text's own
    // y of 500, however long the font makes the text. The width is 33 dots / 8, rounded up to 5
    // bytes.
    EXPECT_EQ(std::make_tuple(x, y + height, width_bytes), std::make_tuple(345, 500, 5));
    const std::string end = "\r\nPRINT 2,1\r\nSOUND 3,600\r\n";
    // The subtraction cannot wrap: the assertion on start has passed, and start is longer than
    // end.
    EXPECT_EQ(job.substr(job.size() - end.size()), end);
    // At 8 dots per mm, 80 mm x 130 mm is 640 x 1040 dots, one pixel per dot.
    EXPECT_EQ(png_size(folder / "00000001-0002.png"), std::make_pair(640, 1040));
}

// With 41 as the highest number the next job is 42. The unused numbers below 41 are not filled,
// and the old files keep their content.
TEST_F(SessionTest, JobNumbersGoOnAfterTheHighestInTheFolder) {
    fs::create_directories("labels/P");
    write_file("labels/P/00000041.tspl", "old");
    write_file("labels/P/00000007-0001.png", "old");
    const NoPictures no_pictures;
    ASSERT_EQ(session_.open("virtual:P"), 1);
    EXPECT_EQ(session_.print("1", "1"), 1);
    EXPECT_EQ(session_.close(), 1);
    EXPECT_EQ(files_in("labels/P"),
              (std::set<std::string>{"00000007-0001.png", "00000041.tspl", "00000042.tspl"}));
    EXPECT_EQ(read_file("labels/P/00000041.tspl"), "old");
    EXPECT_EQ(read_file("labels/P/00000042.tspl"), "PRINT 1,1\r\n");
}

TEST_F(SessionTest, WithoutAnOpenJobACommandIsAJobOfItsOwnOnThePrinterOpenedLast) {
    ASSERT_EQ(session_.open("virtual:A"), 1);
    // A job closed with nothing in it takes no number: the first HOME below still becomes
    // 00000001. The session keeps the printer's name after this close.
    ASSERT_EQ(session_.close(), 1);
    // Outside an open job a command needs no print to reach the printer. Inside one it would be
    // held back and dropped at a close without a print.
    EXPECT_EQ(session_.command("HOME"), 1);
    EXPECT_EQ(session_.command("HOME"), 1);
    EXPECT_EQ(files_in("labels/A"), (std::set<std::string>{"00000001.tspl", "00000002.tspl"}));
    EXPECT_EQ(read_file("labels/A/00000002.tspl"), "HOME\r\n");
}

TEST_F(SessionTest, BeforeAnyOpenACommandOrQueryGoesNowhereAndSaysSo) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(session_.command("HOME"), 0);
    // A query fails with -1 and not 0, because 0 is a valid status: it is what the virtual printer
    // answers.
    EXPECT_EQ(session_.query("1B 21 3F"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TSCLIB: send (none): no printer has been opened yet\n"
              "TSCLIB: query (none): no printer has been opened yet\n");
    EXPECT_FALSE(fs::exists("labels"));
}

TEST_F(SessionTest, AfterAFailedOpenACommandTriesThatPrinterAgain) {
    // The failed open still leaves its printer's name in the session, and the close after it
    // returns 0. The HOME below then opens lp0 afresh, which works because the file exists by
    // then.
    EXPECT_EQ(session_.open("dev:lp0"), 0);  // no such device yet
    EXPECT_EQ(session_.close(), 0);
    write_file("lp0", "");
    EXPECT_EQ(session_.command("HOME"), 1);
    EXPECT_EQ(read_file("lp0"), "HOME\r\n");
    EXPECT_FALSE(fs::exists("labels"));
}

// The failed open's own commands go nowhere; a command that moves the stock
// (a feed order after a print order whose printer was missing) is a job of
// its own on the printer named, once it is there, and says why when not.
TEST_F(SessionTest, AfterAFailedOpenItsJobGoesNowhereButAStockMoveGoesToThePrinterNamed) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(session_.open("dev:lp0"), 0);  // no such device yet
    EXPECT_EQ(session_.command("SIZE 80 mm, 130 mm"), 0);
    // The device is there from here on, yet CLS and the print still fail: the outcome of the open
    // holds for the whole job, until its close.
    write_file("lp0", "");
    EXPECT_EQ(session_.command("CLS"), 0);
    EXPECT_EQ(session_.print("1", "1"), 0);
    // The blank before FEED does not stop it from being recognised as a stock move, and it is kept
    // in the bytes sent. The moves add to the file one after another.
    for (const char* move : {"HOME", "FORMFEED", " FEED 10", "BACKFEED 10"})
        EXPECT_EQ(session_.command(move), 1) << move;
    EXPECT_EQ(read_file("lp0"), "HOME\r\nFORMFEED\r\n FEED 10\r\nBACKFEED 10\r\n");
    fs::remove("lp0");
    // With the device gone again, this HOME has to report the failure to open it, which shows that
    // a stock move opens the printer anew.
    EXPECT_EQ(session_.command("HOME"), 0);
    EXPECT_EQ(session_.close(), 0);
    const std::string missing =
        "TSCLIB: open dev:lp0: cannot open lp0: No such file or directory\n";
    // Two lines exactly: one from the open and one from the last HOME. SIZE, CLS, the print and
    // the close fail without a message, so one missing printer does not fill the log.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), missing + missing);
    // Opening a device must not create it, or a mistyped name would collect jobs in an ordinary
    // file.
    EXPECT_FALSE(fs::exists("lp0"));
}

TEST_F(SessionTest, EveryFailureLeavesItsReasonOnStandardError) {
    const std::string refused = "tcp:127.0.0.1:" + std::to_string(closed_port());
    const std::pair<std::string, std::string> cases[] = {
        {refused, "TSCLIB: open " + refused + ": cannot connect to 127.0.0.1:" +
                      refused.substr(14) + ": Connection refused\n"},
        {"dev:missing/lp0",
         "TSCLIB: open dev:missing/lp0: cannot open missing/lp0: No such file or directory\n"},
        {"tcp:nothing", "TSCLIB: open tcp:nothing: a network printer is named tcp:HOST:PORT\n"},
        {"dev:lp\n0", "TSCLIB: open dev:lp?0: cannot open lp?0: No such file or directory\n"},
        {"virtual:", "TSCLIB: open virtual:: a virtual printer is named virtual:NAME\n"},
        // Any other name is a CUPS queue, and these tests have no CUPS daemon.
        {"Line1_Labels", "TSCLIB: open Line1_Labels: the CUPS daemon does not answer\n"}};
    for (const auto& [name, line] : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(session_.open(name), 0);
        EXPECT_EQ(session_.command("HOME"), 0);  // tries the printer again and says why
        // The close ends the failed job, so the next name starts afresh. It adds no message of its
        // own, which is why exactly two lines are expected.
        EXPECT_EQ(session_.close(), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, line + line);
    }
    EXPECT_FALSE(fs::exists("labels"));
}

// Arguments the library cannot use fail the operation with their reason,
// and the job goes on without them.
TEST_F(SessionTest, ATextOrPrintItCannotUseSaysWhy) {
    ASSERT_EQ(session_.open("virtual:A"), 1);
    const std::string range = "its position, height, rotation, style or underline is out of range";
    // The first three differ from kText in rotation, height and underline and share one reason.
    // The last is a lead byte with nothing after it, so it fails as text although its numbers are
    // good.
    const std::tuple<TextCommand, std::string, std::string> texts[] = {
        {{345, 500, 33, 45, 2, 0, "Arial"}, kJingZhong, range},
        {{345, 500, 0, 90, 2, 0, "Arial"}, kJingZhong, range},
        {{345, 500, 33, 90, 2, 7, "Arial"}, kJingZhong, range},
        {kText, "\x81", "the text is not GB18030"}};
    for (const auto& [text, bytes, reason] : texts) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(session_.text(text, bytes), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "TSCLIB: text virtual:A: " + reason + "\n");
    }
    // The counts arrive as text, so zero, a letter and an empty string are refused with the same
    // reason, whichever of the two is at fault.
    for (const auto& [sets, copies] :
         {std::pair("0", "1"), std::pair("1", "x"), std::pair("", "1")}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(session_.print(sets, copies), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "TSCLIB: print virtual:A: the label counts are not whole numbers from 1\n");
    }
    // Refused arguments leave the job usable: this print succeeds. A character that no font has is
    // different, because it blocks the print of its label, as a later test shows.
    EXPECT_EQ(session_.print("1", "1"), 1);
    EXPECT_EQ(session_.close(), 1);
}

TEST_F(SessionTest, AFifoThatNoProcessReadsFailsTheOpen) {
    // Opening a FIFO for writing normally waits until some process opens it for reading. Here
    // nobody does, so an open that waited would hang this test; it must return 0 at once.
    ASSERT_EQ(mkfifo("lp0", 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(session_.open("dev:lp0"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TSCLIB: open dev:lp0: no process reads lp0\n");
    EXPECT_EQ(session_.close(), 0);
}

TEST_F(SessionTest, AJobThatCannotBeReadSaysWhyWithoutItsData) {
    ASSERT_EQ(session_.open("virtual:A"), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(session_.command("FOO secret"), 0);
    // The message names the printer and the kind of failure but not the command, so label data
    // such as "secret" stay out of the log.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TSCLIB: send virtual:A: the printer cannot read a command\n");
    // The open succeeded, so the close does too. A refused command does not carry over into the
    // result of the close.
    EXPECT_EQ(session_.close(), 1);
}

// The result of a close tells whether a job was open: 0 before the first open, 1 for the open job,
// and 0 again for a second close.
TEST_F(SessionTest, CloseWithNothingOpenFails) {
    EXPECT_EQ(session_.close(), 0);
    ASSERT_EQ(session_.open("virtual:A"), 1);
    EXPECT_EQ(session_.close(), 1);
    EXPECT_EQ(session_.close(), 0);
}

TEST_F(SessionTest, AnOpenEndsTheJobOpenBefore) {
    const NoPictures no_pictures;
    ASSERT_EQ(session_.open("virtual:A"), 1);
    ASSERT_EQ(session_.command("HOME"), 1);
    ASSERT_EQ(session_.print("1", "1"), 1);
    ASSERT_EQ(session_.command("SOUND 3,600"), 1);
    ASSERT_EQ(session_.open("virtual:B"), 1);
    // Read before any call to close(): opening B has already written A's last part, the SOUND that
    // followed the print.
    EXPECT_EQ(read_file("labels/A/00000001.tspl"), "HOME\r\nPRINT 1,1\r\nSOUND 3,600\r\n");
    ASSERT_EQ(session_.command("HOME"), 1);
    ASSERT_EQ(session_.open("virtual:A"), 1);  // B's job had no print: dropped
    EXPECT_FALSE(fs::exists("labels/B"));
    EXPECT_EQ(session_.close(), 1);
}

TEST_F(SessionTest, TheJobIsHandedOverAtItsPrintAndWhatFollowsAtTheClose) {
    LoopbackPrinter printer;
    // The file must exist beforehand, since opening a device does not create it.
    write_file("lp0", "");
    const std::string names[] = {"virtual:A", "dev:lp0",
                                 "tcp:127.0.0.1:" + std::to_string(printer.port())};
    const NoPictures no_pictures;
    for (const std::string& name : names) {
        ASSERT_EQ(session_.open(name), 1) << name;
        EXPECT_EQ(session_.command("CLS"), 1);
        if (name == "dev:lp0") {
            EXPECT_EQ(read_file("lp0"), "");
        }
        if (name == "virtual:A") {
            // This holds because virtual:A comes first in names. After its print the labels folder
            // exists.
            EXPECT_FALSE(fs::exists("labels"));
        }
        EXPECT_EQ(session_.print("1", "1"), 1);
        // A command after the print cannot wait for another print that may not come, so the close
        // must deliver it. The three printers are compared with the same bytes once their jobs are
        // closed.
        EXPECT_EQ(session_.command("SOUND 3,600"), 1);
        EXPECT_EQ(session_.close(), 1);
    }
    const std::string job = "CLS\r\nPRINT 1,1\r\nSOUND 3,600\r\n";
    EXPECT_EQ(read_file("labels/A/00000001.tspl"), job);
    EXPECT_EQ(read_file("lp0"), job);
    EXPECT_EQ(printer.received(), job);
}

// The commands, the text and the close all return 1 although nothing is sent. A successful close
// therefore does not mean that a label was printed.
TEST_F(SessionTest, AJobClosedWithoutAPrintReachesNoPrinter) {
    LoopbackPrinter printer;
    write_file("lp0", "");
    const std::string names[] = {"virtual:A", "dev:lp0",
                                 "tcp:127.0.0.1:" + std::to_string(printer.port())};
    for (const std::string& name : names) {
        ASSERT_EQ(session_.open(name), 1) << name;
        EXPECT_EQ(session_.command("SIZE 80 mm, 130 mm"), 1);
        EXPECT_EQ(session_.text(kText, kJingZhong), 1);
        EXPECT_EQ(session_.close(), 1);
    }
    EXPECT_FALSE(fs::exists("labels"));
    EXPECT_EQ(read_file("lp0"), "");
    EXPECT_EQ(printer.received(), "");
}

TEST_F(SessionTest, ALabelPrintedTwiceInOneJobHasEveryPictureAndTheWholeJobInItsFile) {
    ASSERT_EQ(session_.open("virtual:A"), 1);
    ASSERT_EQ(session_.command("CLS"), 1);
    ASSERT_EQ(session_.print("1", "1"), 1);
    // Checked before the close: the job file and the first picture are already there once the
    // print returns.
    EXPECT_EQ(files_in("labels/A"), (std::set<std::string>{"00000001-0001.png", "00000001.tspl"}));
    // No CLS comes between the prints, so the QR code is added to the label as it stands.
    ASSERT_EQ(session_.command("QRCODE 140,800,M,4,A,90,M2,S7,\"A1\""), 1);
    // Picture numbers run on through the job: one label from the first print and two from this one
    // give 0001 to 0003.
    ASSERT_EQ(session_.print("2", "1"), 1);
    ASSERT_EQ(session_.close(), 1);
    EXPECT_EQ(files_in("labels/A"), (std::set<std::string>{"00000001-0001.png", "00000001-0002.png",
                                                           "00000001-0003.png", "00000001.tspl"}));
    EXPECT_EQ(read_file("labels/A/00000001.tspl"),
              "CLS\r\nPRINT 1,1\r\nQRCODE 140,800,M,4,A,90,M2,S7,\"A1\"\r\nPRINT 2,1\r\n");
    // The first picture lacks the QR code, so it differs from the second. The second and third are
    // two sets of the same label and match byte for byte.
    EXPECT_NE(read_file("labels/A/00000001-0001.png"), read_file("labels/A/00000001-0002.png"));
    EXPECT_EQ(read_file("labels/A/00000001-0002.png"), read_file("labels/A/00000001-0003.png"));
}

TEST_F(SessionTest, ACommandWithALineEndOrNulIsRefusedAndLeftOutOfTheJob) {
    const NoPictures no_pictures;
    ASSERT_EQ(session_.open("virtual:A"), 1);
    // A line end inside a command would let one call carry a second command into the job. The last
    // case gives its length, 3 + 1 + 7 = 11, because a view made from a plain literal would stop
    // at the NUL.
    for (const std::string_view command :
         {std::string_view("CLS\r\nSET COUNTER @1 1"), std::string_view("CLS\n"),
          std::string_view("\rPRINT 5"), std::string_view("CLS\0PRINT 5", 11)}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(session_.command(command), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "TSCLIB: send virtual:A: a command holding CR, LF or NUL is refused\n");
    }
    ASSERT_EQ(session_.print("1", "1"), 1);
    ASSERT_EQ(session_.close(), 1);
    // Not even the CLS before the line end is kept: a refused command is left out as a whole.
    EXPECT_EQ(read_file("labels/A/00000001.tspl"), "PRINT 1,1\r\n");
    EXPECT_EQ(session_.command("HOME\r\n"), 0);  // nor as a job of its own
    EXPECT_EQ(files_in("labels/A"), std::set<std::string>{"00000001.tspl"});
}

TEST_F(SessionTest, TsclibPngZeroLeavesThePicturesOut) {
    const NoPictures no_pictures;
    ASSERT_EQ(session_.open("virtual:A"), 1);
    // Switching the pictures off changes nothing about the job file, which is still written at the
    // print.
    ASSERT_EQ(session_.print("1", "1"), 1);
    ASSERT_EQ(session_.close(), 1);
    EXPECT_EQ(files_in("labels/A"), (std::set<std::string>{"00000001.tspl"}));
}

TEST_F(SessionTest, CommandsThePrinterCannotRunAreRefusedAndStillKept) {
    const NoPictures no_pictures;
    ASSERT_EQ(session_.open("virtual:A"), 1);
    // Unlike a command holding a line end, one that the virtual printer cannot run stays in the
    // job. The 0 tells the caller, and the file shows what was sent.
    EXPECT_EQ(session_.command("FOO 1"), 0);
    EXPECT_EQ(session_.command("QRCODE 1,2"), 0);
    // An empty command is no error and becomes an empty line, seen as the doubled CR LF in the
    // file.
    EXPECT_EQ(session_.command(""), 1);
    EXPECT_EQ(session_.print("1", "1"), 1);
    EXPECT_EQ(session_.close(), 1);
    EXPECT_EQ(read_file("labels/A/00000001.tspl"), "FOO 1\r\nQRCODE 1,2\r\n\r\nPRINT 1,1\r\n");
}

TEST_F(SessionTest, TextArgumentsOutsideTheirRangeAreRefused) {
    ASSERT_EQ(session_.open("virtual:A"), 1);
    // Each entry changes one field of kText: height 0 and 1001, rotation 45, style 4 and -1,
    // underline 2, then x and y far out of range.
    const TextCommand refused[] = {
        {345, 500, 0, 90, 2, 0, "Arial"},    {345, 500, 1001, 90, 2, 0, "Arial"},
        {345, 500, 33, 45, 2, 0, "Arial"},   {345, 500, 33, 90, 4, 0, "Arial"},
        {345, 500, 33, 90, -1, 0, "Arial"},  {345, 500, 33, 90, 2, 2, "Arial"},
        {40000, 500, 33, 90, 2, 0, "Arial"}, {345, -40000, 33, 90, 2, 0, "Arial"}};
    for (const TextCommand& t : refused)
        EXPECT_EQ(session_.text(t, "12"), 0) << t.height << " " << t.rotation << " " << t.style;
    EXPECT_EQ(session_.text(kText, "\xBE"), 0);
    // An empty text is accepted. The byte before it is refused because it is the first half of a
    // two-byte character.
    EXPECT_EQ(session_.text(kText, ""), 1);
    // A negative position is within range as such: -100 is accepted, while -40000 above is not.
    // Lying off the label does not make a text fail.
    EXPECT_EQ(session_.text({-100, -100, 33, 0, 2, 0, "Arial"}, "12"), 1);  // wholly off the label
    EXPECT_EQ(session_.close(), 1);
    EXPECT_EQ(files_in("labels/A"), std::set<std::string>{});
}

TEST_F(SessionTest, PrintCountsArePositiveWholeNumbers) {
    const NoPictures no_pictures;
    ASSERT_EQ(session_.open("virtual:A"), 1);
    // Digits alone are accepted: no sign, blank, fraction or word. 9999999999 is made of digits
    // but does not fit a 32-bit integer, whose largest value is 2147483647.
    const std::pair<const char*, const char*> refused[] = {
        {"0", "1"},  {"1", "0"},  {"-1", "1"}, {"", "1"},    {"1.5", "1"},
        {" 1", "1"}, {"1 ", "1"}, {"+1", "1"}, {"one", "1"}, {"1", "9999999999"}};
    for (const auto& [sets, copies] : refused)
        EXPECT_EQ(session_.print(sets, copies), 0) << sets << "," << copies;
    // The count is read as a number and written out again, so "007" is sent as 7.
    EXPECT_EQ(session_.print("007", "1"), 1);
    EXPECT_EQ(session_.close(), 1);
    EXPECT_EQ(read_file("labels/A/00000001.tspl"), "PRINT 7,1\r\n");
}

TEST_F(SessionTest, TheVirtualPrinterIsAlwaysReady) {
    ASSERT_EQ(session_.open("virtual:A"), 1);
    EXPECT_EQ(session_.query("1B 21 3F"), 0);
    EXPECT_EQ(session_.close(), 1);
    // With no job open, the query goes to the printer opened last, as a command would.
    EXPECT_EQ(session_.query("1B 21 3F"), 0);
    ASSERT_EQ(session_.open("virtual:A"), 1);
    // "1B 2" ends in half a byte, so it is refused even by a printer that is otherwise ready.
    EXPECT_EQ(session_.query("1B 2"), -1);
    EXPECT_EQ(session_.close(), 1);
    EXPECT_FALSE(fs::exists("labels"));
}

TEST_F(SessionTest, AFailedOpenSendsNothingAnywhereUntilItsClose) {
    EXPECT_EQ(session_.open("tcp:127.0.0.1:" + std::to_string(closed_port())), 0);
    // HOME may try the printer again after a failed open, but the port is still closed, so it
    // fails as well.
    EXPECT_EQ(session_.command("HOME"), 0);
    EXPECT_EQ(session_.print("1", "1"), 0);
    EXPECT_EQ(session_.query("1B 21 3F"), -1);
    EXPECT_EQ(session_.close(), 0);
    EXPECT_FALSE(fs::exists("labels"));
    EXPECT_EQ(session_.open("tcp:nothing"), 0);
    EXPECT_EQ(session_.close(), 0);
    EXPECT_EQ(session_.command("HOME"), 0);  // the name opened last is still no printer
    EXPECT_FALSE(fs::exists("labels"));
}

TEST_F(SessionTest, ANetworkPrinterGetsExactlyTheJobsBytes) {
    LoopbackPrinter printer('\x20');
    ASSERT_EQ(session_.open("tcp:127.0.0.1:" + std::to_string(printer.port())), 1);
    EXPECT_EQ(session_.command("SIZE 80 mm, 130 mm"), 1);
    EXPECT_EQ(session_.command("FOO"), 1);  // the printer judges its commands
    EXPECT_EQ(session_.print("1", "1"), 1);
    // The hex text is sent as the three bytes 1B 21 3F, and the result is the value of the byte
    // the printer answers, here 0x20.
    EXPECT_EQ(session_.query("1B 21 3F"), 0x20);
    EXPECT_EQ(session_.close(), 1);
    // The query's bytes follow the print's in the same stream and get no CR LF, since they are not
    // a command line. FOO is passed on unjudged, where the virtual printer would return 0.
    EXPECT_EQ(printer.received(), "SIZE 80 mm, 130 mm\r\nFOO\r\nPRINT 1,1\r\n\x1B!?");
}

TEST_F(SessionTest, ANetworkPrinterThatDoesNotAnswerGivesMinusOne) {
    LoopbackPrinter printer;
    ASSERT_EQ(session_.open("tcp:127.0.0.1:" + std::to_string(printer.port())), 1);
    // Built without an answer byte, the loopback printer stays silent. The query must give up with
    // -1 instead of waiting for ever, and the job can still be closed normally.
    EXPECT_EQ(session_.query("1B 21 3F"), -1);
    EXPECT_EQ(session_.close(), 1);
    EXPECT_EQ(printer.received(), "\x1B!?");
}

TEST_F(SessionTest, ADevicePrinterGetsTheJobsBytes) {
    write_file("lp0", "");
    ASSERT_EQ(session_.open("dev:lp0"), 1);
    EXPECT_EQ(session_.command("HOME"), 1);
    EXPECT_EQ(session_.print("1", "1"), 1);
    EXPECT_EQ(session_.query("1B 21 3F"), -1);  // a file gives no answers
    EXPECT_EQ(session_.close(), 1);
    // The query left no bytes in the file: it holds the job and nothing else.
    EXPECT_EQ(read_file("lp0"), "HOME\r\nPRINT 1,1\r\n");
    EXPECT_EQ(session_.command("HOME"), 1);  // as a job of its own
    EXPECT_EQ(read_file("lp0"), "HOME\r\nPRINT 1,1\r\nHOME\r\n");
    EXPECT_EQ(session_.open("dev:missing/lp0"), 0);
    EXPECT_EQ(session_.close(), 0);
}

TEST_F(SessionTest, CallersOnSeveralThreadsEachGetTheirJob) {
    ASSERT_EQ(session_.open("virtual:default"), 1);
    // The job is closed so that every HOME from the threads is a job of its own. With it open,
    // they would all be held in that one job.
    ASSERT_EQ(session_.close(), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 25; ++i) EXPECT_EQ(session_.command("HOME"), 1);
        });
    // The threads use this fixture's session, so they must end before the files are counted and
    // before the fixture is destroyed.
    for (auto& t : threads) t.join();
    const auto files = files_in("labels/default");
    ASSERT_EQ(files.size(), 100u);
    // The set is sorted, and the zero-padded names sort like their numbers. 4 threads x 25
    // commands give 100 files, and a highest number of 100 means that no number was skipped or
    // used twice.
    EXPECT_EQ(*files.rbegin(), "00000100.tspl");
    for (const auto& f : files) EXPECT_EQ(read_file(fs::path("labels/default") / f), "HOME\r\n");
}

TEST_F(SessionTest, ATextWithACharacterNoFontHasFailsAndSaysSo) {
    ASSERT_EQ(session_.open("virtual:A"), 1);
    testing::internal::CaptureStderr();
    // These four bytes are valid GB18030, so the reason is the missing glyph and not the encoding.
    // Without a print the failed text does not affect the close, which returns 1.
    EXPECT_EQ(session_.text(kText, "\xE3\x32\x9A\x35"), 0);  // U+10FFFF in GB18030
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TSCLIB: text virtual:A: no font has U+10FFFF\n");
    EXPECT_EQ(session_.text(kText, kJingZhong), 1);
    EXPECT_EQ(session_.close(), 1);
}

TEST_F(SessionTest, ALabelMissingACharacterIsNotPrintedAndTheNextJobIs) {
    const NoPictures no_pictures;
    ASSERT_EQ(session_.open("virtual:A"), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(session_.text(kText, "\xE3\x32\x9A\x35"), 0);  // U+10FFFF
    EXPECT_EQ(session_.text(kText, "\x81\x30\xC8\x36"), 0);  // U+0378, unassigned
    // A label lacking one of its texts must not be printed. The refused print fails the rest of
    // the job too: SOUND and the close return 0 without a message of their own.
    EXPECT_EQ(session_.print("1", "1"), 0);
    EXPECT_EQ(session_.command("SOUND 3,600"), 0);
    EXPECT_EQ(session_.close(), 0);
    // The print names the first text's reason; nothing reached the printer.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TSCLIB: text virtual:A: no font has U+10FFFF\n"
              "TSCLIB: text virtual:A: no font has U+0378\n"
              "TSCLIB: print virtual:A: no font has U+10FFFF\n");
    EXPECT_FALSE(fs::exists("labels/A"));

    // A new open clears the failure. The job that was not printed took no number, so this one is
    // 00000001.
    ASSERT_EQ(session_.open("virtual:A"), 1);
    EXPECT_EQ(session_.text(kText, kJingZhong), 1);
    EXPECT_EQ(session_.print("1", "1"), 1);
    EXPECT_EQ(session_.close(), 1);
    EXPECT_EQ(files_in("labels/A"), (std::set<std::string>{"00000001.tspl"}));
}

TEST_F(SessionTest, WithoutAnyFontNoPrinterOpens) {
    // The configuration names no font directory, so fontconfig has nothing to find.
    write_file("fonts.conf",
               "<?xml version=\"1.0\"?><fontconfig><cachedir>cache</cachedir></fontconfig>");
    setenv("FONTCONFIG_FILE", (dir_.path() / "fonts.conf").c_str(), 1);
    // Created after the variable is set, so it cannot have looked for fonts under the usual
    // configuration. The results are stored and the variable removed before the checks, which
    // keeps the setting from later tests.
    Session without_fonts;
    testing::internal::CaptureStderr();
    const int opened = without_fonts.open("virtual:A");
    const std::string said = testing::internal::GetCapturedStderr();
    unsetenv("FONTCONFIG_FILE");
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(said, "TSCLIB: open virtual:A: fontconfig finds no scalable font\n");
    EXPECT_EQ(without_fonts.command("CLS"), 0);
    EXPECT_EQ(without_fonts.print("1", "1"), 0);
    EXPECT_EQ(without_fonts.command("HOME"), 1);  // no texts in it: a job of its own
    // The HOME that worked did not end the failed job, so this close still returns 0.
    EXPECT_EQ(without_fonts.close(), 0);
    EXPECT_EQ(files_in("labels/A"), std::set<std::string>{"00000001.tspl"});
    EXPECT_EQ(read_file("labels/A/00000001.tspl"), "HOME\r\n");
}
