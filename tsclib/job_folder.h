// The folder of a virtual printer: job files 00000001.tspl, 00000002.tspl, ...
// numbered on from the highest number already there, so that jobs sort in
// printing order across restarts and no earlier job is overwritten.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tsclib {

// A job number as the stem of its file names: eight digits at least.
std::string stem_of(unsigned long number);

// Creates the folder when missing and the next job file in it with the job's
// bytes; returns the job's number as the stem of its file names.
std::optional<std::string> add_job_file(const std::filesystem::path& folder, const std::string& job,
                                        std::string& error);

}  // namespace tsclib
