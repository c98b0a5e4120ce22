// The start-up's storage floor: a working folder that is nearly full of
// data or of files does not serve.
#pragma once

namespace launcher {

// Refuses the start (a StartUpFailure of status 2, one line) when the
// working folder has less than 1% of its space or of its inodes free.
void refuse_a_full_folder();

}  // namespace launcher
