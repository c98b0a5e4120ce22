// The TSPL status byte (the answer to ESC ! ?) of a CUPS queue, from its
// printer-state and printer-state-reasons.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tsclib {

// The bits of the status byte that a queue's state can set.
enum StatusBit : int {
    kCoverOpen = 0x01,  // the print head or cover is open
    kPaperJam = 0x02,
    kOutOfPaper = 0x04,
    kOutOfRibbon = 0x08,
    kPause = 0x10,
    kPrinting = 0x20,
    kOtherError = 0x80,
};

// IPP printer-state values.
enum class QueueState { Idle = 3, Processing = 4, Stopped = 5 };

// A reason counts with or without its severity suffix (-error, -warning,
// -report). A printer that cannot be reached sets kOtherError and is not
// printing: by its reason (offline, connecting-to-device, timed-out), or,
// while the queue is processing, by the state message with which CUPS's own
// network backends wait for an unreachable device (they set no reason).
// Reasons the table does not know set kOtherError when they are errors and
// nothing otherwise; "none" sets nothing.
int status_byte(QueueState state, const std::vector<std::string>& reasons,
                std::string_view message = {});

}  // namespace tsclib
