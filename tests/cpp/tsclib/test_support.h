// Helpers of the printer library's tests: a scratch working directory,
// files, PNG sizes and QR decoding with zbarimg.
#pragma once

#include <png.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace tsclib_test {

namespace fs = std::filesystem;

// A fresh directory that is the working directory while it lives.
class ScratchDir {
public:
    ScratchDir() : before_(fs::current_path()) {
        std::string pattern = (fs::temp_directory_path() / "tsclib-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
        fs::current_path(path_);
    }
    ~ScratchDir() {
        fs::current_path(before_);
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path before_;
    fs::path path_;
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

// File names in the folder, sorted; none when it does not exist.
inline std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code code;
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code))
        names.insert(it->path().filename().string());
    return names;
}

inline std::optional<std::pair<int, int>> png_size(const fs::path& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    const std::pair<int, int> size(static_cast<int>(image.width), static_cast<int>(image.height));
    png_image_free(&image);
    return size;
}

inline bool have_zbarimg() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }

// The contents of the QR codes in the picture, one a line, as zbarimg reads them.
inline std::string zbar_decode(const fs::path& png) {
    const std::string command = "zbarimg -q --raw '" + png.string() + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk;
        size_t n;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
            out.append(chunk.data(), n);
        pclose(pipe);
    }
    return out;
}

}  // namespace tsclib_test
