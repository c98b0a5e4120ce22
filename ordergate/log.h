// Log lines through the module's `logger`, looked up at each call, with
// lone surrogates written as backslash escapes.
#pragma once
#include <pybind11/pybind11.h>

namespace ordergate {

namespace py = pybind11;

void log_info(py::handle module, py::handle text);
void log_warning(py::handle module, py::handle text);
void log_error(py::handle module, py::handle text);

}  // namespace ordergate
