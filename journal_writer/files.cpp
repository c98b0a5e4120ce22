/*
 * Tells which file a path names, replaces a file whole and removes one, once with the Windows API
 * and once with POSIX calls. Failures come back as a text in `error`, which carries the system's
 * error number and the path. Success leaves `error` as it was, and so does a missing file in
 * identity_of and remove_file, so callers pass it in empty to tell a missing file from a failed
 * look.
 */
#include "journal_writer/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace journal_writer {
namespace {

#ifdef _WIN32
std::wstring wide(const std::string& text) {
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // The first call only counts: "é", two bytes in UTF-8, gives n = 1. With an explicit length no
    // terminator is counted.
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string windows_error(const std::string& path) {
    return "[WinError " + std::to_string(GetLastError()) + "] " + path;
}

bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }
#else
std::string errno_text(const std::string& path) {
    return "[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" + path + "'";
}
#endif

}  // namespace

#ifdef _WIN32
std::optional<Identity> identity_of(const std::string& path, std::string& error) {
    // Access 0 asks for the file's attributes only, and the full sharing lets others write, rename
    // or delete it meanwhile. FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder.
    HANDLE file =
        CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (!missing(GetLastError())) error = windows_error(path);
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(file, &info);
    // The text is made before CloseHandle, which may change the last error.
    if (!known) error = windows_error(path);
    CloseHandle(file);
    if (!known) return std::nullopt;
    // The two 32-bit halves make one file number: high 1 and low 2 give 4294967298.
    return Identity{info.dwVolumeSerialNumber,
                    (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool replace_with(const std::string& path, const std::string& text, std::string& error) {
    const std::wstring partial = wide(path + ".new");
    // CREATE_ALWAYS empties a ".new" file left by an earlier attempt.
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = windows_error(path + ".new");
        return false;
    }
    DWORD written = 0;
    const bool whole =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size();
    if (!whole) error = windows_error(path + ".new");
    CloseHandle(file);
    if (!whole) return false;
    // Without MOVEFILE_REPLACE_EXISTING the move fails whenever `path` already exists.
    if (MoveFileExW(partial.c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    error = windows_error(path);
    return false;
}

bool remove_file(const std::string& path, std::string& error) {
    if (DeleteFileW(wide(path).c_str()) || missing(GetLastError())) return true;
    error = windows_error(path);
    return false;
}
#else
std::optional<Identity> identity_of(const std::string& path, std::string& error) {
    struct stat status;
    if (stat(path.c_str(), &status) == 0)
        return Identity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
    // Only ENOENT counts as no file; a folder that may not be searched, for one, is reported as an
    // error.
    if (errno != ENOENT) error = errno_text(path);
    return std::nullopt;
}

bool replace_with(const std::string& path, const std::string& text, std::string& error) {
    const std::string partial = path + ".new";
    std::FILE* file = std::fopen(partial.c_str(), "w");
    if (!file) {
        error = errno_text(partial);
        return false;
    }
    const bool whole = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose writes out what is still buffered, so it can fail after a full fwrite; it stands
    // first so that the file is closed either way.
    if (std::fclose(file) != 0 || !whole) {
        error = errno_text(partial);
        return false;
    }
    // Until this rename `path` keeps its old content, so a failure above leaves it intact.
    if (std::rename(partial.c_str(), path.c_str()) == 0) return true;
    error = errno_text(path);
    return false;
}

bool remove_file(const std::string& path, std::string& error) {
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    error = errno_text(path);
    return false;
}
#endif

}  // namespace journal_writer
