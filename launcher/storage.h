// The start-up's storage floor: a working folder that is nearly full of
// data or of files does not serve.
#pragma once

namespace launcher {

// Exits with status 2 and one line on standard error when the working
// folder has less than 1% of its space or of its inodes free.
void refuse_a_full_folder();

}  // namespace launcher
