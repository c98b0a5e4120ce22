// Warnings, before the server starts, about a working set-up that would
// turn orders away: they go to standard error and the server still starts.
#pragma once
namespace launcher {

// An unset handshake key; a print-log folder that is missing, not a folder
// or not writable.
void warn_about_set_up();

}  // namespace launcher
