// ordergate-server's entry point: the arguments as the system's bytes, and
// the stop signals noted from the first instruction on, so that one that
// comes before the interpreter runs its handlers still stops the start.
#include <signal.h>

#include "launch.h"

namespace {

volatile sig_atomic_t stop_noted = 0;

extern "C" void note_stop(int) { stop_noted = 1; }

// Until the launcher's own handlers take over (launcher::stop_on_signals).
void note_stop_signals() {
    struct sigaction noting = {};
    noting.sa_handler = note_stop;
    noting.sa_flags = SA_RESTART;
    sigemptyset(&noting.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &noting, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    note_stop_signals();
    return launcher::launch(
        [&](PyConfig* config) { return PyConfig_SetBytesArgv(config, argc, argv); },
        [] { return stop_noted != 0; });
}
