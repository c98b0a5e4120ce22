// ordergate-server's entry point: the arguments as the system's bytes.
#include "launch.h"

int main(int argc, char** argv) {
    return launcher::launch(
        [&](PyConfig* config) { return PyConfig_SetBytesArgv(config, argc, argv); });
}
