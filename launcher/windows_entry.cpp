// Windows entry point of ordergate-server: the arguments as wide texts, and
// the interpreter's home found before the interpreter starts, so that a
// missing standard library is reported plainly instead of as a fatal error
// about the file system encoding.
//
// The launcher finds the home as Python's own start-up does: the home named
// by a virtual environment's pyvenv.cfg in its folder or the folder above
// (the launcher in venv\Scripts\), else its own folder (next to python.exe)
// or the folder above (an installation's Scripts\). python38.dll is loaded
// by the system before this code runs: it must lie next to the launcher or
// in a folder on PATH.
#include <windows.h>

#include <cstdio>
#include <string>

#include "launch.h"

namespace {

// The file whose presence marks a standard library, as Python's start-up checks.
constexpr wchar_t kLandmark[] = L"\\Lib\\os.py";
constexpr wchar_t kVenvConfig[] = L"\\pyvenv.cfg";

std::wstring executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring parent_folder(const std::wstring& path) {
    std::size_t end = path.find_last_of(L"\\/");
    return end == std::wstring::npos ? std::wstring() : path.substr(0, end);
}

bool is_file(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring from_utf8(const std::string& text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(n, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The value of "home = ..." in `folder`\pyvenv.cfg; empty when there is none.
std::wstring venv_home(const std::wstring& folder) {
    FILE* config = _wfopen((folder + kVenvConfig).c_str(), L"rb");
    if (!config) return std::wstring();
    std::wstring home;
    char line[4096];
    while (home.empty() && std::fgets(line, sizeof line, config)) {
        std::string text(line);
        std::size_t equals = text.find('=');
        if (equals != std::string::npos && trimmed(text.substr(0, equals)) == "home")
            home = from_utf8(trimmed(text.substr(equals + 1)));
    }
    std::fclose(config);
    return home;
}

std::wstring find_home(const std::wstring& launcher_folder) {
    const std::wstring candidates[] = {launcher_folder, parent_folder(launcher_folder)};
    for (const std::wstring& folder : candidates) {
        std::wstring home = venv_home(folder);
        if (!home.empty()) return is_file(home + kLandmark) ? home : std::wstring();
    }
    for (const std::wstring& folder : candidates)
        if (!folder.empty() && is_file(folder + kLandmark)) return folder;
    return std::wstring();
}

// Writes to standard error: wide on a console, UTF-8 into a file or pipe.
void report(const std::wstring& text) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode, written;
    if (GetConsoleMode(error, &mode)) {
        WriteConsoleW(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string bytes(n, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &bytes[0], n,
                            nullptr, nullptr);
    WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring launcher_folder = parent_folder(executable_path());
    const std::wstring home = find_home(launcher_folder);
    if (home.empty()) {
        report(L"ordergate-server: the Python 3.8 standard library was not found: no Lib\\os.py in " +
               launcher_folder +
               L" or the folder above it, and no pyvenv.cfg there that names a Python home with "
               L"one. Put ordergate-server.exe next to python.exe, in the Scripts folder of the "
               L"Python installation or of a virtual environment.\r\n");
        return 1;
    }

    return launcher::launch([&](PyConfig* config) {
        PyStatus status = PyConfig_SetArgv(config, argc, argv);
        if (PyStatus_Exception(status)) return status;
        return PyConfig_SetString(config, &config->home, home.c_str());
    });
}
