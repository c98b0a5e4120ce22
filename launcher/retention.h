// The upkeep of the working folder while the server runs: retention of the
// journal's rows and the print logs, and the storage watch.
#pragma once
#include "options.h"

namespace launcher {

// Journal rows and print logs of days older than this go, unless
// --keep-days says otherwise.
constexpr int kDefaultKeepDays = 90;

// The upkeep of ordergate_journal.upkeep with the command line's settings,
// after the storage watch's first look (a low folder said before anything
// else of the start can fail); None without the package.
py::object look_at_storage(const Options& options);

// Once the start-up's checks passed: switches the journal to incremental
// vacuum when it is small enough, then starts the upkeep thread: the
// storage watch every minute, the retention pass at once and every hour.
// The thread ends at the interpreter's exit.
void start_upkeep(py::handle upkeep);

}  // namespace launcher
