// Start-up work on the working folder, before the server starts: it tidies
// the print-log folder and warns, on standard error, about a set-up that
// would turn orders away (the server still starts).
#pragma once
namespace launcher {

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
