// The server module's functions and the order handling they reach.
#pragma once
#include <array>

#include "message.h"
#include "pyglue/function.h"

namespace ordergate {

namespace py = pybind11;

constexpr const char* kModuleName = "ordergate";

struct HandleClient {
    static constexpr const char* name = "handle_client";
    static constexpr std::array<const char*, 4> params{"client_socket", "timeout", "tsclibrary",
                                                       "prterName"};
    static constexpr const char* doc =
        "Serve one accepted connection: answer probes, reject bad messages, carry out orders.";
    static py::object call(py::handle module, py::handle client_socket, py::handle timeout,
                           py::handle tsclibrary, py::handle prterName);
};

struct StartServer {
    static constexpr const char* name = "start_server";
    static constexpr std::array<const char*, 6> params{"host",    "port",       "clCount",
                                                       "timeout", "tsclibrary", "prterName"};
    static constexpr const char* doc =
        "Listen on host:port and serve every connection on a thread of its own until Ctrl-C.";
    static py::object call(py::handle module, py::handle host, py::handle port,
                           py::handle clCount, py::handle timeout, py::handle tsclibrary,
                           py::handle prterName);
};

struct StopServer {
    static constexpr const char* name = "stop_server";
    static constexpr std::array<const char*, 0> params{};
    static constexpr const char* doc =
        "Stop every running start_server with a drain and return how many were asked to stop.\n\n"
        "Each stops listening at once and closes its idle connections at once; a connection in\n"
        "the middle of a message finishes it (its reply is sent) and then closes. start_server\n"
        "returns once all of its connections have ended. Callable from any thread and from a\n"
        "signal handler; it does not wait. A start_server that begins later serves as usual.";
    static py::object call(py::handle module);
};

// The order handling after a successful handshake. `data` is the order;
// `order` is the order without its shakekey member.
void handle_feed_order(Message& m);
void handle_print_order(Message& m, py::handle data, py::handle order);

// Writes the order to a new print-log file, named from the id's safe form
// and the time, and returns the file's name.
py::str write_print_log(py::handle module, py::handle extracted_id, py::handle current_time,
                        py::handle order);

}  // namespace ordergate
