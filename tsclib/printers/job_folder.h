// The folder of a virtual printer: job files 00000001.tspl, 00000002.tspl, ...
// numbered on from the highest number already there, so that jobs sort in
// printing order across restarts and no earlier job is overwritten, and the
// pictures of each job's labels beside its file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tsclib {

// A job number as the stem of its file names: eight digits at least.
std::string stem_of(unsigned long number);

// Creates the folder when missing and the next job file in it with the job's
// bytes; returns the job's number as the stem of its file names.
std::optional<std::string> add_job_file(const std::filesystem::path& folder, const std::string& job,
                                        std::string& error);

// The files of one part of a job: the job file and the pictures of the
// part's labels, each new file written under a hidden temporary name first;
// a later part is added to the end of the job's file. Until keep(), nothing
// of them stays: destroyed before it, the object removes every file it made
// and cuts the job file back to what it was.
class JobFiles {
public:
    // `stem`: the job's number once an earlier part made its files.
    JobFiles(std::filesystem::path folder, std::optional<std::string> stem)
        : folder_(std::move(folder)), stem_(std::move(stem)) {}
    ~JobFiles();
    JobFiles(const JobFiles&) = delete;
    JobFiles& operator=(const JobFiles&) = delete;

    // The first part: a new job file with the next free number; a later
    // part: added to the job's file.
    bool write_job(const std::string& part, std::string& error);
    // Picture `number` of the job (counted from 1), after write_job.
    bool add_picture(int number, const std::string& png, std::string& error);
    // Keeps every file as it is now.
    void keep() { kept_ = true; }

    const std::optional<std::string>& stem() const { return stem_; }

private:
    std::filesystem::path folder_;
    std::optional<std::string> stem_;
    std::optional<std::uintmax_t> size_before_;  // of the job file a later part is added to
    std::vector<std::filesystem::path> made_;
    bool kept_ = false;
};

}  // namespace tsclib
