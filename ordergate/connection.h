// handle_client, the module function that serves one accepted connection.
#pragma once
#include <array>

#include "pyglue/function.h"

namespace ordergate {

namespace py = pybind11;

// Ties a Python function's name, parameter names and docstring to the static call behind them, so
// no instance is needed.
struct HandleClient {
    static constexpr const char* name = "handle_client";
    // Same order as call's arguments after module, which has no entry here: four names for four
    // handles.
    static constexpr std::array<const char*, 4> params{"client_socket", "timeout", "tsclibrary",
                                                       "prterName"};
    static constexpr const char* doc =
        "Serve one accepted connection: answer probes, reject bad messages, carry out orders.";
    static py::object call(py::handle module, py::handle client_socket, py::handle timeout,
                           py::handle tsclibrary, py::handle prterName);
};

}  // namespace ordergate
