/*
 * Turns each printed label into PNG files that appear in the folder complete or not at all.
 * write_job_pictures hands render_job a callback, and each label it delivers goes through
 * PictureFiles::write, which encodes it once and stores the same bytes under as many numbers as
 * there are copies. write_new_file does the storing: it fills a temporary file, links it to the
 * final name and drops the temporary name. The running count in PictureFiles ties these together,
 * since it gives the next number and is compared with the job's total at the end.
 */
#include "tsclib/render/label_pictures.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "tsclib/render/label_png.h"
#include "tsclib/render/tspl_interpreter.h"

namespace tsclib {

namespace {

// Four digits are a minimum: 7 gives -0007.png, and 12345 gives -12345.png, which still fits the
// buffer.
std::string picture_name(const std::string& stem, int number) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "-%04d.png", number);
    return stem + suffix;
}

// Unique among the threads and processes that write into the folder; hidden,
// so that no reader of the folder takes it for a job's file.
std::filesystem::path temporary_name(const std::filesystem::path& path) {
    // Kept in the target's own folder because a hard link cannot cross file systems. For
    // a-0001.png in process 812 the first name is .a-0001.png.812-1.part.
    static std::atomic<unsigned long> serial{0};
    return path.parent_path() / ("." + path.filename().string() + "." + std::to_string(getpid()) +
                                 "-" + std::to_string(++serial) + ".part");
}

// The contents in one write where the system takes them at once.
bool write_whole(const std::filesystem::path& path, const std::string& contents,
                 std::string& error) {
    // O_EXCL: fail when the file exists.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot create " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    int code = 0;
    while (done < contents.size()) {
        const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
        // Interrupted before a byte was taken, so the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for the reason and the loop
            // cannot spin.
            code = n < 0 ? errno : EIO;
            break;
        }
        // The system may take fewer bytes than offered; the next round goes on from here.
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write at the close. An earlier error is kept, as it came
    // first.
    if (close(fd) != 0 && code == 0) code = errno;
    if (code != 0) {
        error = "cannot write " + path.string() + ": " + std::strerror(code);
        return false;
    }
    return true;
}

}  // namespace

NewFile write_new_file(const std::filesystem::path& path, const std::string& contents,
                       std::string& error) {
    const std::filesystem::path temporary = temporary_name(path);
    std::error_code ignored;
    if (!write_whole(temporary, contents, error)) {
        std::filesystem::remove(temporary, ignored);
        return NewFile::Failed;
    }
    // A hard link, unlike a rename, fails when the name is taken.
    std::error_code code;
    std::filesystem::create_hard_link(temporary, path, code);
    // The temporary name goes whether or not the link was made; after a link the contents live on
    // under the final name.
    std::filesystem::remove(temporary, ignored);
    if (code) {
        error = "cannot create " + path.string() + ": " + code.message();
        // A taken name is told apart from other failures, so that a caller can choose another one.
        return code == std::errc::file_exists ? NewFile::Exists : NewFile::Failed;
    }
    return NewFile::Written;
}

PictureFiles::PictureFiles(std::filesystem::path folder, std::string stem)
    : folder_(std::move(folder)), stem_(std::move(stem)) {}

bool PictureFiles::write(const LabelCanvas& label, int count) {
    // The thread's own, kept from label to label.
    thread_local std::string png;
    // Encoded once for all the copies; a count of 0 writes no file and still succeeds.
    if (!encode_png(label, png, error_)) return false;
    for (int i = 0; i < count; ++i) {
        if (write_new_file(folder_ / picture_name(stem_, written_ + 1), png, error_) !=
            NewFile::Written)
            return false;
        // Counted after the file is in place, so the numbers have no gaps and a failed number is
        // not passed over.
        ++written_;
    }
    return true;
}

std::string write_job_pictures(const std::filesystem::path& folder, const std::string& stem,
                               std::string_view job) {
    PictureFiles files(folder, stem);
    const Rendering rendering = render_job(
        job, [&files](const LabelCanvas& label, int count) { return files.write(label, count); });
    // The error is looked at first, since a failed write also leaves the counts unequal and its
    // reason says more.
    if (!files.error().empty()) return files.error();
    if (files.written() != rendering.pictures) return "not every label has its picture";
    return "";
}

}  // namespace tsclib
