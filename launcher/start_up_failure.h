// A start-up failure a person can act on: one line that says what is wrong
// and what to do, and the exit status.
#pragma once
#include <stdexcept>
#include <string>

namespace launcher {

struct StartUpFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The working folder's files that the start-up and init share.
constexpr const char* kLibraryFolder = "libs";
constexpr const char* kLibraryName = "TSCLIB.dll";
constexpr const char* kFolderKeysFile = "keys.env";

}  // namespace launcher
