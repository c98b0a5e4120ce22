// The upkeep of the working folder while the server runs: retention of the
// journal's rows and the print logs, and the storage watch.
#pragma once
#include "options.h"

namespace launcher {

// Journal rows and print logs of days older than this go, unless
// --keep-days says otherwise.
constexpr int kDefaultKeepDays = 90;

// Switches the journal to incremental vacuum when it is small enough, then
// starts the upkeep thread of ordergate_journal.upkeep: the storage watch
// every minute, the retention pass at once and every hour. The thread ends
// at the interpreter's exit.
void start_upkeep(const Options& options);

}  // namespace launcher
