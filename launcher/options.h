// The launcher's command line.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

namespace launcher {

namespace py = pybind11;

// What the command line asks for. `serve` runs the server module as the
// main module when no server setting was given (`host_program` false; the
// service options and --no-journal are none), and as a host program with the
// values below otherwise.
//
// `service` commands (Windows): `service install --name NAME --workdir DIR
// [OPTION]...`, `service remove --name NAME`, and `service run --name NAME
// [OPTION]...`, the command line of an installed service.
//
// `init DIR [--printer NAME]` makes a line's working folder (init_folder.h).
struct Options {
    enum class Action { serve, help, version, usage_error, init } action = Action::serve;
    enum class Service { none, install, remove, run } service = Service::none;
    bool host_program = false;
    py::object host, port, printer, backlog, timeout;
    py::object max_per_host = py::none();
    py::object max_connections = py::none();
    py::object journal = py::bool_(true);  // --no-journal: False
    py::object workdir = py::none();       // the working folder to change to first
    py::object keys_file = py::none();     // NAME=value lines of the two keys
    py::object label = py::none();         // the label's layout file
    py::object keep_days;                  // days of journal rows and print logs kept; 0: all
    py::object archive_print_logs = py::bool_(true);  // --archive-print-logs no: False
    py::object service_name = py::none();
    py::object init_folder = py::none();  // for init: the folder to make
    py::list arguments;  // the options as given, after the service command and its name
    std::string error;   // for usage_error: one line, without its end
};

// Reads the options from the arguments after the program name (str values).
Options parse_options(py::handle arguments);

// The text of --help.
std::string usage();

// The short usage after a bad command line: its forms and where the help is.
std::string short_usage();

// The text of --version.
std::string version();

}  // namespace launcher
