// Caps on the open connections from one client address, so that one
// client can never take every descriptor of the server, and on all open
// connections, so that the server stays below its descriptor limit.
#pragma once
#include <pybind11/pybind11.h>

namespace ordergate {

namespace py = pybind11;

// The module globals that hold the caps (an int, or None for no cap), and
// the environment variables they are bound from at import.
constexpr const char* kCapGlobal = "MAX_CONNECTIONS_PER_HOST";
constexpr const char* kCapVariable = "ORDERGATE_MAX_CONNECTIONS_PER_HOST";
constexpr const char* kAllCapGlobal = "MAX_CONNECTIONS";
constexpr const char* kAllCapVariable = "ORDERGATE_MAX_CONNECTIONS";

// Binds MAX_CONNECTIONS_PER_HOST from ORDERGATE_MAX_CONNECTIONS_PER_HOST
// and MAX_CONNECTIONS from ORDERGATE_MAX_CONNECTIONS: None (no cap) when
// the variable is unset, ValueError when it is not a positive whole number.
void bind_connection_cap(py::handle module);

// Called by the accept loop for each accepted connection, with the module's
// caps as they are now: true when the connection may be served (it is then
// counted until connection_ended); false when its address or the server
// already has that many open: the connection is then closed, with a
// warning at most once a second for each address (and for the cap on all)
// that gives the number closed since the previous one.
bool admit_connection(py::handle module, py::handle client_socket, py::handle addr);

// The end of a connection that admit_connection counted (nothing for any
// other socket). Raises nothing.
void connection_ended(py::handle client_socket) noexcept;

}  // namespace ordergate
