/*
 * Claims numbered job files in a folder and undoes a part that was not kept. add_job_file seeds
 * next_numbers from the highest number found at a folder's first use, then counts up until
 * write_new_file creates a file. JobFiles records the files it creates, or the job file's former
 * size, and its destructor works from that record unless keep() came first. Without a stem from an
 * earlier part, write_job must succeed before add_picture, whose file names are built on the stem.
 */
#include "tsclib/printers/job_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "tsclib/render/label_pictures.h"

namespace tsclib {

namespace {

constexpr size_t kDigits = 8;
constexpr int kMostClaims = 1000;

// Number of the file's job: eight digits, then "." or "-".
std::optional<unsigned long> job_number_of(const std::string& file) {
    // The size check comes first, so file[kDigits] is in range. Pictures count too: 00000012.tspl
    // and 00000012-0003.png both give 12.
    if (file.size() <= kDigits || (file[kDigits] != '.' && file[kDigits] != '-'))
        return std::nullopt;
    unsigned long number = 0;
    for (size_t i = 0; i < kDigits; ++i) {
        if (file[i] < '0' || file[i] > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned long>(file[i] - '0');
    }
    return number;
}

std::optional<unsigned long> highest_job_number(const std::filesystem::path& folder,
                                                std::string& error) {
    std::error_code code;
    unsigned long highest = 0;
    // A failed open or step sets code and ends the loop, so a half-read folder gives an error, not
    // a number that is too low. An empty folder gives 0, and its first job is 1.
    for (std::filesystem::directory_iterator it(folder, code), end; !code && it != end;
         it.increment(code))
        if (const auto number = job_number_of(it->path().filename().string()))
            highest = std::max(highest, *number);
    if (code) {
        error = "cannot read " + folder.string() + ": " + code.message();
        return std::nullopt;
    }
    return highest;
}

// The next number to try in each folder, so that a folder is read once per
// process; other processes' files are stepped over when claiming.
std::mutex next_numbers_mutex;
std::map<std::filesystem::path, unsigned long> next_numbers;

std::string picture_file(const std::string& stem, int number) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "-%04d.png", number);
    return stem + suffix;
}

// Adds `part` to the end of the file; false, with the file as it was, when
// it does not fit.
bool append(const std::filesystem::path& file, const std::string& part, std::string& error) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (out) out.write(part.data(), static_cast<std::streamsize>(part.size()));
    // Bytes may wait in the stream's buffer until close, so a full disk may show only here; the
    // stream is tested again afterwards.
    if (out) out.close();
    if (out) return true;
    error = "cannot add to " + file.string() + ": " + std::strerror(errno);
    return false;
}

}  // namespace

std::string stem_of(unsigned long number) {
    char stem[24];
    std::snprintf(stem, sizeof stem, "%08lu", number);
    return stem;
}

std::optional<std::string> add_job_file(const std::filesystem::path& folder, const std::string& job,
                                        std::string& error) {
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    if (code) {
        error = "cannot create " + folder.string() + ": " + code.message();
        return std::nullopt;
    }
    const std::lock_guard<std::mutex> lock(next_numbers_mutex);
    auto next = next_numbers.find(folder);
    if (next == next_numbers.end()) {
        const auto highest = highest_job_number(folder, error);
        if (!highest) return std::nullopt;
        next = next_numbers.emplace(folder, *highest + 1).first;
    }
    for (int claim = 0; claim < kMostClaims; ++claim) {
        // The number moves on whatever the outcome: if another process has made 00000007.tspl, the
        // next turn tries 00000008.tspl.
        const std::string stem = stem_of(next->second++);
        switch (write_new_file(folder / (stem + ".tspl"), job, error)) {
        case NewFile::Written:
            return stem;
        case NewFile::Exists:
            continue;
        case NewFile::Failed:
            return std::nullopt;
        }
    }
    error = "no free job number in " + folder.string();
    return std::nullopt;
}

}  // namespace tsclib

namespace tsclib {

JobFiles::~JobFiles() {
    if (kept_) return;
    std::error_code ignored;
    // Only a later part sets size_before_, and by then stem_ is set. Errors are ignored because a
    // destructor cannot return them.
    if (size_before_)
        std::filesystem::resize_file(folder_ / (*stem_ + ".tspl"), *size_before_, ignored);
    for (const auto& file : made_) std::filesystem::remove(file, ignored);
}

bool JobFiles::write_job(const std::string& part, std::string& error) {
    if (!stem_) {
        stem_ = add_job_file(folder_, part, error);
        if (!stem_) return false;
        made_.push_back(folder_ / (*stem_ + ".tspl"));
        return true;
    }
    const auto file = folder_ / (*stem_ + ".tspl");
    std::error_code code;
    const auto size = std::filesystem::file_size(file, code);
    if (code) {
        error = "cannot read " + file.string() + ": " + code.message();
        return false;
    }
    // Recorded before the append, so that the destructor can cut off a part written only halfway.
    size_before_ = size;
    return append(file, part, error);
}

bool JobFiles::add_picture(int number, const std::string& png, std::string& error) {
    const auto file = folder_ / picture_file(*stem_, number);
    // A file already there counts as a failure and stays out of made_, so the destructor does not
    // remove a picture this object did not write.
    if (write_new_file(file, png, error) != NewFile::Written) return false;
    made_.push_back(file);
    return true;
}

}  // namespace tsclib
