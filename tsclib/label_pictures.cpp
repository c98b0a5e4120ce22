// Files of the label pictures that a job prints (see label_pictures.h).
#include "label_pictures.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "label_png.h"

namespace tsclib {

namespace {

std::string picture_name(const std::string& stem, int number) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "-%04d.png", number);
    return stem + suffix;
}

}  // namespace

NewFile write_new_file(const std::filesystem::path& path, const std::string& contents, std::string& error) {
    // "x": fail when the file exists.
    std::FILE* file = std::fopen(path.c_str(), "wbx");
    if (!file) {
        const int code = errno;
        error = "cannot create " + path.string() + ": " + std::strerror(code);
        return code == EEXIST ? NewFile::Exists : NewFile::Failed;
    }
    const bool written = std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    if (std::fclose(file) != 0 || !written) {
        error = "cannot write " + path.string() + ": " + std::strerror(errno);
        return NewFile::Failed;
    }
    return NewFile::Written;
}

PictureFiles::PictureFiles(std::filesystem::path folder, std::string stem)
    : folder_(std::move(folder)), stem_(std::move(stem)) {}

bool PictureFiles::write(const Bitmap& label, int count) {
    const auto png = encode_png(label, error_);
    if (!png) return false;
    for (int i = 0; i < count; ++i) {
        if (write_new_file(folder_ / picture_name(stem_, written_ + 1), *png, error_) != NewFile::Written) return false;
        ++written_;
    }
    return true;
}

}  // namespace tsclib
