// The whole run of ordergate-server, shared by the platforms' entry points.
#pragma once
#include <Python.h>

#include <functional>

namespace launcher {

// Gives the interpreter's configuration the command-line arguments, in the
// form the platform's entry point received them.
using SetArguments = std::function<PyStatus(PyConfig*)>;

// Whether a stop signal came before the launcher's handlers were set (an
// entry point that notes none passes none).
using StopNoted = std::function<bool()>;

// Starts the interpreter, serves as the options say and stops the
// interpreter; returns the process's exit status.
int launch(const SetArguments& set_arguments, const StopNoted& stop_noted = {});

}  // namespace launcher
