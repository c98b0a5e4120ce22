// The platform's answers that are known only at run time (see platform.h).
#include "platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ordergate::platform {

#ifdef _WIN32
bool long_paths_usable() {
    using Query = BOOLEAN(WINAPI*)();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC found = ntdll ? GetProcAddress(ntdll, "RtlAreLongPathsEnabled") : nullptr;
    if (!found) return false;
    return reinterpret_cast<Query>(reinterpret_cast<void*>(found))() != 0;
}
#else
bool long_paths_usable() { return true; }
#endif

}  // namespace ordergate::platform
