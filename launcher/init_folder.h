// `ordergate-server init DIR [--printer NAME]`: a line's working folder made
// in one command.
#pragma once
#include "options.h"

namespace launcher {

// Makes options.init_folder a working folder: libs/TSCLIB.dll (the wheel's
// printer library; on Windows a note where the maker's goes), printlog/,
// labels/, keys.env with fresh keys (owner-only) and label.json, the
// built-in layout as a layout file. Says what it made and how to start the
// server on standard output; returns the exit status (1: one line on
// standard error, and nothing left behind).
int init_folder(const Options& options);

}  // namespace launcher
