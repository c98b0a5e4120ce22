#include "tsclib/printers/cups_status.h"

#include <string_view>

namespace tsclib {

namespace {

struct ReasonBit {
    std::string_view reason;
    int bit;
    bool unreachable = false;  // the printer cannot be reached: it is not printing
};

constexpr ReasonBit kReasonBits[] = {
    {"paused", kPause},
    {"media-empty", kOutOfPaper},
    {"media-needed", kOutOfPaper},
    {"media-jam", kPaperJam},
    {"cover-open", kCoverOpen},
    {"door-open", kCoverOpen},
    {"marker-supply-empty", kOutOfRibbon},
    {"offline", kOtherError, true},
    {"connecting-to-device", kOtherError, true},
    {"timed-out", kOtherError, true},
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

// The beginnings of the messages of CUPS's socket, ipp and lpd backends
// while they try a device again that does not take the connection.
constexpr std::string_view kUnreachableMessages[] = {
    "The printer may not exist or is unavailable at this time.",
    "The printer is unreachable at this time.",
    "The printer is not responding.",
    "Unable to locate printer",
};

bool says_unreachable(std::string_view message) {
    for (const std::string_view known : kUnreachableMessages)
        if (message.substr(0, known.size()) == known) return true;
    return false;
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

ReasonBit reason_bit(std::string_view reason) {
    std::string_view keyword = reason;
    for (const std::string_view severity : kSeverities)
        if (ends_with(keyword, severity)) {
            keyword.remove_suffix(severity.size());
            break;
        }
    for (const ReasonBit& known : kReasonBits)
        if (known.reason == keyword) return known;
    return {reason, ends_with(reason, "-error") ? kOtherError : 0};
}

}  // namespace

int status_byte(QueueState state, const std::vector<std::string>& reasons,
                std::string_view message) {
    int status = 0;
    bool unreachable = state == QueueState::Processing && says_unreachable(message);
    if (unreachable) status |= kOtherError;
    for (const StateBit& known : kStateBits)
        if (known.state == state) status |= known.bit;
    for (const std::string& reason : reasons) {
        const ReasonBit bit = reason_bit(reason);
        status |= bit.bit;
        unreachable = unreachable || bit.unreachable;
    }
    return unreachable ? status & ~kPrinting : status;
}

}  // namespace tsclib
