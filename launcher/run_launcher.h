#pragma once
#include <Python.h>

// Starts the interpreter from `config` (which it clears), runs the server
// module as the main module and finalizes; returns the process exit status.
int run_launcher(PyConfig* config);
