/*
 * Folds a queue's state and its reasons into one status value by OR-ing bits from two tables, so
 * several conditions can show at once: a stopped queue with "media-empty-error" gives kPause and
 * kOutOfPaper together.
 */
#include "cups_status.h"

#include <string_view>

namespace tsclib {

namespace {

struct ReasonBit {
    std::string_view reason;
    int bit;
};

constexpr ReasonBit kReasonBits[] = {
    {"paused", kPause},
    {"media-empty", kOutOfPaper},
    {"media-needed", kOutOfPaper},
    {"media-jam", kPaperJam},
    {"cover-open", kCoverOpen},
    {"door-open", kCoverOpen},
    {"marker-supply-empty", kOutOfRibbon},
};

struct StateBit {
    QueueState state;
    int bit;
};

constexpr StateBit kStateBits[] = {
    {QueueState::Idle, 0},
    {QueueState::Processing, kPrinting},
    {QueueState::Stopped, kPause},
};

constexpr std::string_view kSeverities[] = {"-error", "-warning", "-report"};

bool ends_with(std::string_view text, std::string_view end) {
    // The size is checked first, because the subtraction would wrap around for a shorter text.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

int reason_bit(std::string_view reason) {
    // The severity is cut from a copy; the last line still needs the whole reason.
    // "media-jam-warning" is looked up as "media-jam".
    std::string_view keyword = reason;
    for (const std::string_view severity : kSeverities)
        if (ends_with(keyword, severity)) {
            keyword.remove_suffix(severity.size());
            break;
        }
    for (const ReasonBit& known : kReasonBits)
        if (known.reason == keyword) return known.bit;
    // An unknown reason counts only as an error: "other-warning" adds nothing, "other-error" sets
    // kOtherError.
    return ends_with(reason, "-error") ? kOtherError : 0;
}

}  // namespace

int status_byte(QueueState state, const std::vector<std::string>& reasons) {
    int status = 0;
    // A state missing from the table adds no bit.
    for (const StateBit& known : kStateBits)
        if (known.state == state) status |= known.bit;
    for (const std::string& reason : reasons) status |= reason_bit(reason);
    return status;
}

}  // namespace tsclib
