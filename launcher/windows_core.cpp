// The entry of ordergate-server.dll, the launcher's code on Windows, called
// by ordergate-server.exe once it has loaded python38.dll from the home it
// found: the arguments as wide texts, and that home for the interpreter.
#include "launch.h"

extern "C" __declspec(dllexport) int ordergate_server_main(int argc, wchar_t** argv,
                                                           const wchar_t* home) {
    return launcher::launch([&](PyConfig* config) {
        PyStatus status = PyConfig_SetArgv(config, argc, argv);
        if (PyStatus_Exception(status)) return status;
        return PyConfig_SetString(config, &config->home, home);
    });
}
