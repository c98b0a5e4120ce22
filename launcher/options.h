// The launcher's command line.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

namespace launcher {

namespace py = pybind11;

// What the command line asks for. `serve` runs the server module as the
// main module when no option but --no-journal was given (`host_program`
// false), and as a host program with the values below otherwise.
struct Options {
    enum class Action { serve, help, version, usage_error } action = Action::serve;
    bool host_program = false;
    py::object host, port, printer, backlog, timeout;
    py::object max_per_host = py::none();
    py::object max_connections = py::none();
    py::object journal = py::bool_(true);  // --no-journal: False
    std::string error;  // for usage_error: one line, without its end
};

// Reads the options from the arguments after the program name (str values).
Options parse_options(py::handle arguments);

// The text of --help.
std::string usage();

// The text of --version.
std::string version();

}  // namespace launcher
