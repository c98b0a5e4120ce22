// A cap on the open connections from one client address, so that one
// client can never take every descriptor of the server.
#pragma once
#include <pybind11/pybind11.h>

namespace ordergate {

namespace py = pybind11;

// The module global that holds the cap (an int, or None for no cap), and
// the environment variable it is bound from at import.
constexpr const char* kCapGlobal = "MAX_CONNECTIONS_PER_HOST";
constexpr const char* kCapVariable = "ORDERGATE_MAX_CONNECTIONS_PER_HOST";

// Binds MAX_CONNECTIONS_PER_HOST from ORDERGATE_MAX_CONNECTIONS_PER_HOST:
// None (no cap) when it is unset, ValueError when it is not a positive
// whole number.
void bind_connection_cap(py::handle module);

// Called by the accept loop for each accepted connection, with the module's
// MAX_CONNECTIONS_PER_HOST as it is now: true when the connection may be
// served (it is then counted for its address until connection_ended);
// false when its address already has that many open: the connection is
// then closed and logged.
bool admit_connection(py::handle module, py::handle client_socket, py::handle addr);

// The end of a connection that admit_connection counted (nothing for any
// other socket). Raises nothing.
void connection_ended(py::handle client_socket) noexcept;

// Counts a connection for as long as it lives (handle_client's call).
class CountedConnection {
public:
    explicit CountedConnection(py::handle client_socket) : client_socket_(client_socket) {}
    ~CountedConnection() { connection_ended(client_socket_); }
    CountedConnection(const CountedConnection&) = delete;
    CountedConnection& operator=(const CountedConnection&) = delete;

private:
    py::handle client_socket_;
};

}  // namespace ordergate
