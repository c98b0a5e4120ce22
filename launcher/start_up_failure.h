// A start-up failure a person can act on: one line that says what is wrong
// and what to do, and the exit status.
#pragma once
#include <stdexcept>
#include <string>

namespace launcher {

// Exit statuses: a start-up that failed, and a usage error or a start
// refused for what was given (a layout file that is not sound, a working
// folder too full to serve in).
constexpr int kStartUpFailed = 1;
constexpr int kUsageError = 2;

struct StartUpFailure : std::runtime_error {
    explicit StartUpFailure(const std::string& line, int status = kStartUpFailed)
        : std::runtime_error(line), status(status) {}
    int status;
};

// The working folder's files that the start-up and init share.
constexpr const char* kLibraryFolder = "libs";
constexpr const char* kLibraryName = "TSCLIB.dll";
constexpr const char* kFolderKeysFile = "keys.env";
constexpr const char* kFolderLayoutFile = "label.json";

}  // namespace launcher
