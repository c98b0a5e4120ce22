// The running servers, stop_server and the drain. Every caller holds the
// interpreter's lock; the registry's mutex keeps its list whole all the
// same, and no Python code runs while it is held.
#include "drain.h"

#include <mutex>
#include <vector>

#include "log.h"
#include "platform.h"
#include "pyglue/names.h"
#include "pyglue/text.h"

namespace ordergate {
namespace {

using Table = std::shared_ptr<Connections>;

class Registry {
public:
    void add(const Table& table) {
        std::lock_guard<std::mutex> hold(mutex_);
        running_.push_back(table);
    }

    void remove(const Table& table) {
        std::lock_guard<std::mutex> hold(mutex_);
        running_.erase(std::find(running_.begin(), running_.end(), table));
    }

    std::vector<Table> running() {
        std::lock_guard<std::mutex> hold(mutex_);
        return running_;
    }

private:
    std::mutex mutex_;
    std::vector<Table> running_;
};

Registry& registry() {
    static auto* servers = new Registry();  // never destroyed: outlives every thread
    return *servers;
}

// Shuts both directions of a socket down: a blocked receive or send (and
// away from Windows a blocked accept) returns at once. A socket that is
// already closed or disconnected needs nothing more.
void shut_down(py::handle socket) {
    try {
        socket.attr("shutdown")(py::module_::import("socket").attr("SHUT_RDWR"));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
    }
}

void stop_listening(py::handle listening_socket) {
    if (platform::kStopClosesListener) listening_socket.attr("close")();
    else shut_down(listening_socket);
}

// The drain looks at its connections at least this often, and runs the
// pending signal handlers in between.
constexpr auto kDrainRound = std::chrono::milliseconds(250);

// A thread whose target was not the module's handle_client (a host can
// bind another) ends without taking its connection's ticket: the ticket is
// released once the thread has ended.
void release_tickets_not_taken(Connections& table) {
    static const pyglue::Name kIsAlive("is_alive");
    for (const auto& [socket, thread] : table.threads())
        if (thread && !pyglue::attr(thread, kIsAlive)().cast<bool>()) take_ticket(socket).release();
}

// Waits until no connection of the table is left; a send that has taken
// kStopSendLimit is cut by shutting its connection down.
void wait_for_connections(Connections& table) {
    for (;;) {
        Connections::Clock::time_point next = Connections::Clock::now() + kDrainRound;
        for (const py::object& socket : table.sends_over(kStopSendLimit, next)) shut_down(socket);
        if (table.wait_until(next)) return;
        if (PyErr_CheckSignals() < 0) throw py::error_already_set();
        release_tickets_not_taken(table);
    }
}

py::str count_of(int n, const char* one, const char* many) {
    return pyglue::join({py::str(py::int_(n)), py::str(n == 1 ? one : many)});
}

}  // namespace

ServerRun::ServerRun(py::handle listening_socket)
    : connections_(std::make_shared<Connections>(listening_socket)) {
    registry().add(connections_);
}

ServerRun::~ServerRun() {
    registry().remove(connections_);
    connections_->listener_closed();
}

void drain(py::handle module, const ServerRun& run) {
    Connections& table = *run.connections();
    log_info(module, py::str("Server is shutting down."));
    if (table.busy_at_stop() > 0)
        log_info(module, pyglue::join({py::str("Waiting for "),
                                       count_of(table.busy_at_stop(), " reply", " replies"),
                                       py::str(" in progress.")}));
    wait_for_connections(table);
    table.join_finished();
    log_info(module, pyglue::join({py::str("Closed "), count_of(table.open_at_stop(),
                                                                " connection.", " connections.")}));
}

int stop_servers() {
    int asked = 0;
    for (const Table& table : registry().running()) {
        std::vector<py::object> idle;
        py::object listener;
        if (!table->stop(idle, listener)) continue;
        ++asked;
        if (listener && !listener.is_none()) stop_listening(listener);
        for (const py::object& connection : idle) shut_down(connection);
    }
    return asked;
}

py::object StopServer::call(py::handle) { return py::int_(stop_servers()); }

}  // namespace ordergate
