// Caps on the open connections from one client address, so that one
// client can never take every descriptor of the server, and on all open
// connections, so that the server stays below its descriptor limit.
#pragma once
#include <pybind11/pybind11.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace ordergate {

namespace py = pybind11;

class Connections;
class ConnectionTicket;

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

// The caps as they are when a connection is accepted; nothing is no cap.
struct Caps {
    std::optional<long long> per_host, all;
};

enum class Refusal { none, host, all };

// What a refusal's warning says: whether one is due now (at most one a
// second for each address, and for the cap on all) and how many
// connections were closed without one since the previous.
struct RefusalWarning {
    bool due = false;
    long long closed_before = 0;
};

// The open connections of a server's client addresses and of all of them,
// with the pace of their refusals' warnings. Its owner keeps it whole
// (Connections, under its mutex).
class CapCounts {
public:
    // Counts a connection from `host` unless a cap refuses it.
    Refusal admit(const std::string& host, const Caps& caps, RefusalWarning& warning);
    // The end of a connection that admit counted.
    void ended(const std::string& host);

private:
    using Clock = std::chrono::steady_clock;
    struct WarningPace {
        std::optional<Clock::time_point> last;
        long long closed_since = 0;
        RefusalWarning due(Clock::time_point now);
    };
    struct HostRecord {
        long long open = 0;
        WarningPace warnings;  // kept while the address has connections open
    };
    long long total_ = 0;
    WarningPace all_warnings_;
    std::unordered_map<std::string, HostRecord> hosts_;
};

// Called by the accept loop for each accepted connection, with the module's
// caps as they are now: the connection's ticket in the server's table when
// it may be served; none when its address or the server already has that
// many open: the connection is then closed, with a warning when one is due
// that gives the number closed since the previous one.
ConnectionTicket admit_connection(py::handle module, const std::shared_ptr<Connections>& table,
                                  py::handle client_socket, py::handle addr);

}  // namespace ordergate
