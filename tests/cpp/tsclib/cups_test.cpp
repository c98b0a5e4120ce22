// Units: cups_status.cpp (status byte of a CUPS queue), printer_name.cpp (CUPS queue names).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tsclib/cups_status.h"
#include "tsclib/printer_name.h"

using namespace tsclib;

// Each refused character, whether blank, slash, backslash, '#' or control character, turns into
// exactly one underscore. The bytes of non-ASCII characters pass through unchanged, and an empty
// name stays empty.
TEST(CupsQueueName, CharactersCupsRefusesBecomeUnderscores) {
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
    // The state contributes kPrinting or kPause, and the reasons are ORed onto it, so a stopped
    // queue that is also "paused" still gives plain kPause. The -error, -warning and -report
    // endings do not change what a known reason means: "media-needed-warning" is as much out of
    // paper as "media-empty-error". Of the reasons without a bit of their own,
    // "fuser-over-temp-error" becomes kOtherError while "toner-low-warning" adds nothing. The last
    // case shows that a reason must match as a whole, not by its beginning.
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
    // Only the first reason is printed on failure, so the two Stopped cases that begin with
    // "paused" look alike in the output.
    for (const Case& c : cases)
        EXPECT_EQ(status_byte(c.state, c.reasons), c.status)
            << static_cast<int>(c.state) << " " << (c.reasons.empty() ? "" : c.reasons[0]);
}

TEST(CupsStatus, ABackendWaitingForAnUnreachableDeviceIsAnErrorWhileTheQueueProcesses) {
    // While the queue processes, a message about an unreachable device replaces kPrinting with
    // kOtherError; the two bits are not combined. The same text on an idle queue leaves the status
    // at 0.
    const std::tuple<QueueState, const char*, int> cases[] = {
        {QueueState::Processing, "The printer may not exist or is unavailable at this time.",
         kOtherError},
        {QueueState::Processing, "The printer is not responding.", kOtherError},
        {QueueState::Processing, "Unable to locate printer \"p.example\".", kOtherError},
        {QueueState::Processing, "Connected to printer.", kPrinting},
        {QueueState::Processing, "", kPrinting},
        // Left over from an earlier job.
        {QueueState::Idle, "The printer is not responding.", 0}};
    // The reason "none" sets no bit, so the result depends on the state and the message alone.
    for (const auto& [state, message, status] : cases)
        EXPECT_EQ(status_byte(state, {"none"}, message), status) << message;
}
