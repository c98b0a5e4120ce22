// Files of the label pictures that a job prints, in one folder, named
// <stem>-0001.png, <stem>-0002.png, ... in printing order.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tsclib/render/label_canvas.h"

namespace tsclib {

enum class NewFile { Written, Exists, Failed };

// Writes `contents` to a new file, which appears under its name only when
// complete (written under a hidden temporary name first); an existing file
// is never replaced. A failed write leaves nothing behind.
NewFile write_new_file(const std::filesystem::path& path, const std::string& contents,
                       std::string& error);

class PictureFiles {
public:
    PictureFiles(std::filesystem::path folder, std::string stem);

    // Writes `count` pictures of the label; false (see error()) on failure.
    bool write(const LabelCanvas& label, int count);

    int written() const { return written_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path folder_;
    std::string stem_;
    int written_ = 0;
    std::string error_;
};

// Runs the TSPL job and writes a picture of every label it prints to
// <stem>-0001.png, ... in `folder`; the reason when that fails, else "".
std::string write_job_pictures(const std::filesystem::path& folder, const std::string& stem,
                               std::string_view job);

}  // namespace tsclib
