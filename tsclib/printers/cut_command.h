// What a printer that reads one stream across jobs (a `tcp:` or `dev:`
// printer) needs after a delivery cut inside a command: the rest of that
// command with filler in place of its data, its line end, then CLS, so that
// nothing of the cut job prints and the next job starts at a command.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tsclib {

// `part` is what was handed over (whole commands), `taken` how many of its
// bytes reached the printer. Empty when none or all of them did. A BITMAP
// gets the rest of its header and paper for its missing data; a quoted text
// gets blanks for its missing bytes and its closing quote; any other cut line
// gets a byte that no command takes, so that it never runs.
std::string finish_cut(std::string_view part, size_t taken);

}  // namespace tsclib
