// Units: cups_status.cpp (status byte of a CUPS queue), printer_name.cpp (CUPS queue names),
// printer.cpp and cups_printer.cpp (where the start-up name goes without a daemon that answers).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "test_support.h"
#include "tsclib/printers/cups_status.h"
#include "tsclib/printers/printer.h"
#include "tsclib/printers/printer_name.h"
#include "tsclib/printers/virtual_printer.h"

using namespace tsclib;

TEST(CupsQueueName, CharactersCupsRefusesBecomeUnderscores) {
    // Each refused character becomes one underscore, so the name keeps its length. The bytes of
    // the Chinese characters pass through unchanged, and only the blank after them is replaced.
    const std::pair<const char*, const char*> cases[] = {
        {"Microsoft XPS Document Writer", "Microsoft_XPS_Document_Writer"},
        {"Zebra_1", "Zebra_1"},
        {"a/b\\c#d", "a_b_c_d"},
        {"tab\tnew\nline\x7f", "tab_new_line_"},
        {"标签机 2", "标签机_2"},
        {"x-y.z@1", "x-y.z@1"},
        {"", ""}};
    for (const auto& [printer, queue] : cases)
        EXPECT_EQ(cups_queue_name(printer), queue) << printer;
}

TEST(CupsStatus, QueueStateAndReasonsMapOntoTheStatusByte) {
    struct Case {
        QueueState state;
        std::vector<std::string> reasons;
        int status;
    };
    // The status is the state's flag combined with one for each reason, so a stopped queue with a
    // jam gives kPause | kPaperJam. A reason counts with or without its -error, -warning or
    // -report ending. Names are matched whole: "connecting-to-devices" has one letter too many and
    // leaves kPrinting alone.
    const Case cases[] = {
        {QueueState::Idle, {}, 0},
        {QueueState::Idle, {"none"}, 0},
        {QueueState::Processing, {"none"}, kPrinting},
        {QueueState::Stopped, {"paused"}, kPause},
        {QueueState::Idle, {"paused"}, kPause},
        {QueueState::Idle, {"media-empty-error"}, kOutOfPaper},
        {QueueState::Idle, {"media-needed-warning"}, kOutOfPaper},
        {QueueState::Stopped, {"media-jam-error"}, kPause | kPaperJam},
        {QueueState::Idle, {"cover-open-report"}, kCoverOpen},
        {QueueState::Idle, {"door-open"}, kCoverOpen},
        {QueueState::Idle, {"marker-supply-empty-error"}, kOutOfRibbon},
        {QueueState::Processing,
         {"media-empty-error", "cover-open-error"},
         kPrinting | kOutOfPaper | kCoverOpen},
        {QueueState::Idle, {"toner-low-warning"}, 0},
        {QueueState::Idle, {"fuser-over-temp-error"}, kOtherError},
        // A printer that cannot be reached is not printing, whatever the queue does.
        {QueueState::Processing, {"connecting-to-device"}, kOtherError},
        {QueueState::Processing, {"offline-report"}, kOtherError},
        {QueueState::Idle, {"offline"}, kOtherError},
        {QueueState::Processing, {"timed-out-error"}, kOtherError},
        {QueueState::Processing,
         {"timed-out-warning", "media-empty-error"},
         kOtherError | kOutOfPaper},
        {QueueState::Stopped, {"paused", "connecting-to-device"}, kPause | kOtherError},
        {QueueState::Processing, {"connecting-to-devices"}, kPrinting},
    };
    // The reasons may be empty, so the message must not read reasons[0] without the check.
    for (const Case& c : cases)
        EXPECT_EQ(status_byte(c.state, c.reasons), c.status)
            << static_cast<int>(c.state) << " " << (c.reasons.empty() ? "" : c.reasons[0]);
}

TEST(CupsStatus, ABackendWaitingForAnUnreachableDeviceIsAnErrorWhileTheQueueProcesses) {
    // The reasons are "none" throughout, so only the message can change the result. While the
    // queue is processing, a message about an unreachable printer replaces kPrinting with
    // kOtherError; other messages, and an empty one, leave kPrinting.
    const std::tuple<QueueState, const char*, int> cases[] = {
        {QueueState::Processing, "The printer may not exist or is unavailable at this time.",
         kOtherError},
        {QueueState::Processing, "The printer is not responding.", kOtherError},
        {QueueState::Processing, "Unable to locate printer \"p.example\".", kOtherError},
        {QueueState::Processing, "Connected to printer.", kPrinting},
        {QueueState::Processing, "", kPrinting},
        // Left over from an earlier job.
        {QueueState::Idle, "The printer is not responding.", 0}};
    for (const auto& [state, message, status] : cases)
        EXPECT_EQ(status_byte(state, {"none"}, message), status) << message;
}

namespace {

// A Unix socket bound at `path` that takes no connections, as a killed
// daemon leaves its socket behind.
class RefusingSocket {
public:
    // The socket is bound but listen() is never called, so its file exists while every connection
    // to it is refused.
    explicit RefusingSocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and at most size - 1 characters are copied, so the path always
        // ends in a zero byte. A longer path would be cut short and bind a different name.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            std::abort();
    }
    // Closing does not remove the socket's file; it stays behind in the scratch folder.
    ~RefusingSocket() { close(fd_); }

private:
    int fd_;
};

// What one attempt to open a printer produced, carried out of the thread that made it.
struct Opened {
    bool is_virtual = false;
    std::string error;
};

// libcups reads CUPS_SERVER once per thread: each open runs on a new one.
Opened open_with_cups_server(const std::string& server, const char* name) {
    Opened opened;
    // The variable has to be set before the thread starts, because libcups on that thread reads it
    // at first use.
    setenv("CUPS_SERVER", server.c_str(), 1);
    std::thread([&] {
        std::string error;
        // The parsed name is dereferenced without a check, so every name passed in must be one
        // that parse_printer_name accepts.
        const auto printer = tsclib::open_printer(*tsclib::parse_printer_name(name, error), error);
        // When opening fails and the pointer is null, the cast gives null too, so is_virtual is
        // false and the error tells what happened. The join below makes the result complete before
        // it is returned.
        opened = {dynamic_cast<tsclib::VirtualPrinter*>(printer.get()) != nullptr, error};
    }).join();
    return opened;
}

}  // namespace

TEST(CupsOpen, TheStartUpNameIsTheVirtualPrinterOnlyWhereNoDaemonIsSetUp) {
    const tsclib_test::ScratchDir scratch;
    const char* kept = std::getenv("CUPS_SERVER");
    // getenv returns a pointer into the environment, which the setenv calls below may overwrite,
    // so the value is copied first. An unset variable is kept apart from an empty one.
    const std::optional<std::string> before =
        kept ? std::optional<std::string>(kept) : std::nullopt;
    // The folder of this path exists but no socket is ever made in it, which stands for a daemon
    // that is set up but not running.
    const std::string set_up = (scratch.path() / "cups.sock").string();
    // This must live until the last case has run, since its descriptor keeps the refusing socket
    // open.
    const RefusingSocket killed((scratch.path() / "killed.sock").string());
    const std::string no_answer = "the CUPS daemon does not answer";
    // Each row holds the server path, the printer name, whether the virtual printer is expected,
    // and the error. Only the start-up name together with a missing folder gives the virtual
    // printer; with the same missing folder, Line1_Labels still reports that the daemon does not
    // answer.
    const std::tuple<std::string, const char*, bool, std::string> cases[] = {
        // No daemon was ever in a folder that does not exist.
        {(scratch.path() / "none" / "cups.sock").string(), "Microsoft XPS Document Writer", true,
         ""},
        {(scratch.path() / "none" / "cups.sock").string(), "Line1_Labels", false, no_answer},
        // Set up, but its socket is gone or refuses.
        {set_up, "Microsoft XPS Document Writer", false, no_answer},
        {(scratch.path() / "killed.sock").string(), "Microsoft XPS Document Writer", false,
         no_answer},
        {(scratch.path() / "killed.sock").string(), "Line1_Labels", false, no_answer},
    };
    for (const auto& [server, name, is_virtual, error] : cases) {
        const Opened opened = open_with_cups_server(server, name);
        EXPECT_EQ(opened.is_virtual, is_virtual) << server << " " << name;
        EXPECT_EQ(opened.error, error) << server << " " << name;
    }
    // The environment belongs to the whole process, so later tests would otherwise look for their
    // daemon in this scratch folder.
    if (before) setenv("CUPS_SERVER", before->c_str(), 1);
    else unsetenv("CUPS_SERVER");
    // Opening a printer must not write a label by itself, not even in the case where the virtual
    // printer was chosen.
    EXPECT_TRUE(tsclib_test::files_in(scratch.path() / "labels").empty());
}
