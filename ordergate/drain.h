// Stopping servers with a drain: stop_server asks every running
// start_server to stop listening, closes its idle connections at once and
// lets a connection in the middle of a message finish it (its reply is
// sent) before it closes; start_server then returns once every connection
// it started has ended. A start_server that is never asked keeps serving
// its connections after a keyboard interrupt, to their own end.
#pragma once
#include <array>
#include <memory>

#include "pyglue/function.h"

namespace ordergate {

namespace py = pybind11;

struct RunningServer;

// A start_server's registration, from its listen until it returns.
class ServerRun {
public:
    explicit ServerRun(py::handle listening_socket);
    ~ServerRun();
    ServerRun(const ServerRun&) = delete;
    ServerRun& operator=(const ServerRun&) = delete;

    // Whether stop_server has asked this server to stop.
    bool stopping() const;
    // Registers an accepted connection, before its thread starts.
    void connection_accepted(py::handle client_socket);
    // After the stop: how many connections were open at the stop, and how
    // many of them were in the middle of a message.
    int open_at_stop() const;
    int busy_at_stop() const;

private:
    std::shared_ptr<RunningServer> server_;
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

// Asks every running server to stop (see above); returns how many it asked.
// Callable from any thread and from a signal handler; it does not wait.
int stop_servers();

// The connection loop's side, for a socket that connection_accepted
// registered (nothing for any other socket):
// before each receive: false when the connection is to close now;
bool before_receive(py::handle client_socket);
// after a receive: false when the stop closed the connection meanwhile,
// so the message is not handled.
bool after_receive(py::handle client_socket);
// the end of the connection. Raises nothing.
void connection_closed(py::handle client_socket) noexcept;

}  // namespace ordergate
