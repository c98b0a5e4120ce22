// How long the library waits for a printer, for every kind of printer: a
// host's call never holds the printer for longer than these limits.
#pragma once

namespace tsclib {

// Opening a printer: resolving a host name and connecting, opening a
// device, asking CUPS for the queue.
inline constexpr int kOpenMs = 3000;

// The printer's answer to a status query; also the limit of the commands
// that follow the label (the beep) and of the close.
inline constexpr int kAnswerMs = 1000;

// Handing over one label job, every byte of it up to and including PRINT.
inline constexpr int kDeliveryMs = 10000;

}  // namespace tsclib
