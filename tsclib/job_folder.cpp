#include "job_folder.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "label_pictures.h"

namespace tsclib {

namespace {

constexpr size_t kDigits = 8;
constexpr int kMostClaims = 1000;

// Number of the file's job: eight digits, then "." or "-".
std::optional<unsigned long> job_number_of(const std::string& file) {
    if (file.size() <= kDigits || (file[kDigits] != '.' && file[kDigits] != '-')) return std::nullopt;
    unsigned long number = 0;
    for (size_t i = 0; i < kDigits; ++i) {
        if (file[i] < '0' || file[i] > '9') return std::nullopt;
        number = number * 10 + static_cast<unsigned long>(file[i] - '0');
    }
    return number;
}

std::optional<unsigned long> highest_job_number(const std::filesystem::path& folder, std::string& error) {
    std::error_code code;
    unsigned long highest = 0;
    for (std::filesystem::directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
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
// Read and changed only under next_numbers_mutex.
std::map<std::filesystem::path, unsigned long> next_numbers;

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
        const std::string stem = stem_of(next->second++);
        switch (write_new_file(folder / (stem + ".tspl"), job, error)) {
            case NewFile::Written: return stem;
            case NewFile::Exists: continue;
            case NewFile::Failed: return std::nullopt;
        }
    }
    error = "no free job number in " + folder.string();
    return std::nullopt;
}

}  // namespace tsclib
