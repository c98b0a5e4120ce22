// Log lines through the module's `logger`, looked up at each call, with
// lone surrogates written as backslash escapes.
#pragma once
#include <pybind11/pybind11.h>

namespace ordergate {

namespace py = pybind11;

// A module global that a host may bind before the module runs: the log's
// console handler, in place of a StreamHandler on standard error.
constexpr const char* kConsoleHandlerGlobal = "LOG_CONSOLE_HANDLER";

void log_info(py::handle module, py::handle text);
void log_warning(py::handle module, py::handle text);
void log_error(py::handle module, py::handle text);

}  // namespace ordergate
