// Stopping servers with a drain: stop_server asks every running
// start_server to stop listening, closes its idle connections at once,
// answers its orders that wait for the printer at once (as not printed) and
// lets a connection in the middle of a message finish it (its reply is
// sent, or the connection closed when that send takes more than a second)
// before it closes; start_server then returns once every connection it
// started has ended. A start_server that is never asked keeps serving its
// connections after a keyboard interrupt, to their own end.
#pragma once
#include <array>
#include <chrono>
#include <memory>

#include "connections.h"
#include "pyglue/function.h"

namespace ordergate {

namespace py = pybind11;

// How long a reply's send may take once the server is stopping.
constexpr std::chrono::seconds kStopSendLimit{1};

// A start_server's table of connections, registered for stop_server from
// its listen until it returns.
class ServerRun {
public:
    explicit ServerRun(py::handle listening_socket);
    ~ServerRun();
    ServerRun(const ServerRun&) = delete;
    ServerRun& operator=(const ServerRun&) = delete;

    // Whether stop_server has asked this server to stop.
    bool stopping() const { return connections_->stopping(); }
    const std::shared_ptr<Connections>& connections() const { return connections_; }

private:
    std::shared_ptr<Connections> connections_;
};

// After the stop: logs it, waits until every connection has ended, cutting
// the sends that take longer than kStopSendLimit, and logs how many closed.
void drain(py::handle module, const ServerRun& run);

struct StopServer {
    static constexpr const char* name = "stop_server";
    static constexpr std::array<const char*, 0> params{};
    static constexpr const char* doc =
        "Stop every running start_server with a drain and return how many were asked to stop.\n\n"
        "Each stops listening at once, closes its idle connections at once and answers the\n"
        "orders waiting for the printer at once; a connection in the middle of a message\n"
        "finishes it (its reply is sent; a send that takes over a second closes it) and then\n"
        "closes. start_server returns once all of its connections have ended. Callable from\n"
        "any thread and from a signal handler; it does not wait. A start_server that begins\n"
        "later serves as usual.";
    static py::object call(py::handle module);
};

// Asks every running server to stop (see above); returns how many it asked.
// Callable from any thread and from a signal handler; it does not wait.
int stop_servers();

}  // namespace ordergate
