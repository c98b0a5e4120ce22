// start_server, the module function that listens and runs a thread per
// connection.
#pragma once
#include <array>

#include "pyglue/function.h"

namespace ordergate {

namespace py = pybind11;

// What the listener logs and prints once its socket listens, before HOST:PORT.
constexpr const char* kListeningAnnouncement = "Server listening on ";

// Static description of one Python function, holding its name, parameter names, docstring and
// body, which exec_module hands to add_function as a type, so no instance is needed.
struct StartServer {
    static constexpr const char* name = "start_server";
    // Same order as call's handles after module, which has no entry here: host first, prterName
    // sixth.
    static constexpr std::array<const char*, 6> params{"host",    "port",       "clCount",
                                                       "timeout", "tsclibrary", "prterName"};
    static constexpr const char* doc =
        "Listen on host:port and serve every connection on a thread of its own until Ctrl-C\n"
        "(the connections then run to their own end) or stop_server (a drain, see there).";
    static py::object call(py::handle module, py::handle host, py::handle port, py::handle clCount,
                           py::handle timeout, py::handle tsclibrary, py::handle prterName);
};

}  // namespace ordergate
