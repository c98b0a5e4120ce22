// Start-up work on the working folder, before the server starts: it tidies
// the print-log folder and warns, on standard error, about a set-up that
// would turn orders away (the server still starts).
#pragma once
#include <string>
#include <vector>

namespace launcher {

// A start-up problem: its text, and whether it makes every order of a kind
// fail (which a service takes as a reason not to start).
struct SetUpProblem {
    std::string text;
    bool fatal;
};

// What warn_about_set_up says, and for a service also a missing printer
// library (`with_library`): no keys, one unset key, the print-log folder.
std::vector<SetUpProblem> set_up_problems(bool with_library);

// Removes the print-log folder's ".print-log-*.tmp" files that are older
// than a minute: what a run that ended in the middle of an order left.
// Says on standard error how many it removed.
void remove_unfinished_print_logs();

// StartUpFailure when the working folder has no printer library: its path,
// and where a working folder comes from.
void check_printer_library();

// An unset handshake key; a print-log folder that is missing, not a folder
// or that cannot hold a file (one is created and removed to find out).
void warn_about_set_up();

}  // namespace launcher
