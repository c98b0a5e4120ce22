// Windows entry point of ordergate-server.exe: finds the Python 3.8 home,
// loads python38.dll from it by its full path, then loads the launcher's
// own code, ordergate-server.dll next to the executable, whose import of
// python38.dll the system resolves to the library already loaded. So the
// launcher starts without python38.dll on PATH or next to it, and a home
// that is not found is reported plainly (standard error, exit status 1).
//
// The home is the first of these that holds python38.dll and a standard
// library (Lib\os.py, or python38.zip as the embeddable layout has it):
// the launcher's own folder; the home named by a virtual environment's
// pyvenv.cfg in its folder or the folder above (venv\Scripts\); the folder
// above (the Scripts\ of the Python installation it was installed with);
// the InstallPath of Python 3.8 in the registry, the user's then the
// machine's.
//
// This file uses nothing of Python: the executable imports only the system.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "windows_text.h"

namespace {

constexpr wchar_t kPythonDll[] = L"python38.dll";
constexpr wchar_t kLauncherDll[] = L"ordergate-server.dll";
constexpr char kLauncherEntry[] = "ordergate_server_main";
constexpr const wchar_t* kLandmarks[] = {L"Lib\\os.py", L"python38.zip"};
constexpr wchar_t kVenvConfig[] = L"pyvenv.cfg";
constexpr wchar_t kRegistryKey[] = L"Software\\Python\\PythonCore\\3.8\\InstallPath";

// The launcher's entry in ordergate-server.dll.
using LauncherMain = int (*)(int argc, wchar_t** argv, const wchar_t* home);

std::wstring parent_folder(const std::wstring& path) {
    std::size_t end = path.find_last_of(L"\\/");
    return end == std::wstring::npos ? std::wstring() : path.substr(0, end);
}

std::wstring in_folder(const std::wstring& folder, const wchar_t* name) {
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) return folder + name;
    return folder + L"\\" + name;
}

bool is_file(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_home(const std::wstring& folder) {
    if (folder.empty() || !is_file(in_folder(folder, kPythonDll))) return false;
    for (const wchar_t* landmark : kLandmarks)
        if (is_file(in_folder(folder, landmark))) return true;
    return false;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The value of "home = ..." in `folder`\pyvenv.cfg; empty when there is none.
std::wstring venv_home(const std::wstring& folder) {
    FILE* config = _wfopen(in_folder(folder, kVenvConfig).c_str(), L"rb");
    if (!config) return std::wstring();
    std::wstring home;
    char line[4096];
    while (home.empty() && std::fgets(line, sizeof line, config)) {
        std::string text(line);
        std::size_t equals = text.find('=');
        if (equals != std::string::npos && trimmed(text.substr(0, equals)) == "home")
            home = launcher::windows::from_utf8(trimmed(text.substr(equals + 1)));
    }
    std::fclose(config);
    return home;
}

std::wstring registry_install_path(HKEY root) {
    wchar_t value[MAX_PATH * 4];
    DWORD size = sizeof value;
    if (RegGetValueW(root, kRegistryKey, nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::wstring();
    return value;
}

struct Candidate {
    std::wstring where;   // how the place was found, for the report
    std::wstring folder;  // empty: nothing there
};

std::vector<Candidate> candidates(const std::wstring& launcher_folder) {
    const std::wstring above = parent_folder(launcher_folder);
    return {
        {L"the launcher's folder", launcher_folder},
        {L"pyvenv.cfg in the launcher's folder", venv_home(launcher_folder)},
        {L"pyvenv.cfg in the folder above", above.empty() ? std::wstring() : venv_home(above)},
        {L"the folder above (an installation's Scripts)", above},
        {L"HKEY_CURRENT_USER\\" + std::wstring(kRegistryKey),
         registry_install_path(HKEY_CURRENT_USER)},
        {L"HKEY_LOCAL_MACHINE\\" + std::wstring(kRegistryKey),
         registry_install_path(HKEY_LOCAL_MACHINE)},
    };
}

// Writes to standard error: wide on a console, UTF-8 into a file or pipe.
void report(const std::wstring& text) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode, written;
    if (GetConsoleMode(error, &mode)) {
        WriteConsoleW(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const std::string bytes = launcher::windows::to_utf8(text);
    WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int not_found(const std::vector<Candidate>& looked) {
    std::wstring text =
        L"ordergate-server: Python 3.8 was not found: no folder with python38.dll and its "
        L"standard library (Lib\\os.py or python38.zip). Looked in:\r\n";
    for (const Candidate& place : looked)
        text += L"  " + place.where + L": " + (place.folder.empty() ? L"(none)" : place.folder) +
                L"\r\n";
    report(text);
    return 1;
}

HMODULE load(const std::wstring& path) {
    // The library's own dependencies are searched in its folder first.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        report(L"ordergate-server: " + path + L" cannot be loaded (error " +
               std::to_wstring(GetLastError()) + L")\r\n");
    return module;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring launcher_folder = parent_folder(launcher::windows::executable_path());
    const std::vector<Candidate> looked = candidates(launcher_folder);
    std::wstring home;
    for (const Candidate& place : looked)
        if (is_home(place.folder)) {
            home = place.folder;
            break;
        }
    if (home.empty()) return not_found(looked);

    if (!load(in_folder(home, kPythonDll))) return 1;
    HMODULE launcher = load(in_folder(launcher_folder, kLauncherDll));
    if (!launcher) return 1;
    // Through void*: a FARPROC is cast to the entry's own type.
    auto main = reinterpret_cast<LauncherMain>(
        reinterpret_cast<void*>(GetProcAddress(launcher, kLauncherEntry)));
    if (!main) {
        report(L"ordergate-server: ordergate-server.dll has no entry point\r\n");
        return 1;
    }
    return main(argc, argv, home.c_str());
}
