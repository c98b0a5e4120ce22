// Every caller holds the interpreter's lock; the registry's mutex keeps its
// tables whole all the same, and no Python code runs while it is held.
#include "drain.h"

#include "platform.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace ordergate {

// Idle: waiting for a message. Busy: handling one. Closed: shut down by
// the stop while it was idle.
enum class ConnectionState { idle, busy, closed };

struct RunningServer {
    py::object listening_socket;  // None once its start_server has returned
    bool stopping = false;
    int open_at_stop = 0;
    int busy_at_stop = 0;
    std::unordered_map<PyObject*, ConnectionState> connections;
};

namespace {

using ServerPointer = std::shared_ptr<RunningServer>;

class Registry {
public:
    void add(const ServerPointer& server) {
        std::lock_guard<std::mutex> hold(mutex_);
        running_.push_back(server);
    }

    void remove(const ServerPointer& server) {
        std::lock_guard<std::mutex> hold(mutex_);
        for (auto it = running_.begin(); it != running_.end(); ++it)
            if (*it == server) {
                running_.erase(it);
                return;
            }
    }

    void accepted(const ServerPointer& server, PyObject* socket) {
        std::lock_guard<std::mutex> hold(mutex_);
        server->connections[socket] = ConnectionState::idle;
        if (server->stopping) ++server->open_at_stop;
        server_of_[socket] = server;
    }

    // Marks the servers that are not yet stopping as stopping and their
    // idle connections as closed; returns those connections' sockets, and
    // the servers' listening sockets in `listeners`.
    std::vector<py::object> stop(std::vector<py::object>& listeners) {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<py::object> to_shut;
        for (const ServerPointer& server : running_) {
            if (server->stopping) continue;
            server->stopping = true;
            server->open_at_stop = static_cast<int>(server->connections.size());
            listeners.push_back(server->listening_socket);
            for (auto& [socket, state] : server->connections) {
                if (state == ConnectionState::busy) {
                    ++server->busy_at_stop;
                    continue;
                }
                state = ConnectionState::closed;
                to_shut.push_back(py::reinterpret_borrow<py::object>(socket));
            }
        }
        return to_shut;
    }

    bool before_receive(PyObject* socket) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = server_of_.find(socket);
        if (found == server_of_.end()) return true;
        if (found->second->stopping) return false;
        found->second->connections[socket] = ConnectionState::idle;
        return true;
    }

    bool after_receive(PyObject* socket) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = server_of_.find(socket);
        if (found == server_of_.end()) return true;
        ConnectionState& state = found->second->connections[socket];
        if (state == ConnectionState::closed) return false;
        state = ConnectionState::busy;
        return true;
    }

    ServerPointer closed(PyObject* socket) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = server_of_.find(socket);
        if (found == server_of_.end()) return nullptr;
        ServerPointer server = std::move(found->second);
        server_of_.erase(found);
        server->connections.erase(socket);
        return server;  // released by the caller, outside the lock
    }

    bool stopping(const ServerPointer& server) {
        std::lock_guard<std::mutex> hold(mutex_);
        return server->stopping;
    }

private:
    std::mutex mutex_;
    std::vector<ServerPointer> running_;
    std::unordered_map<PyObject*, ServerPointer> server_of_;
};

Registry& registry() {
    static auto* servers = new Registry();  // never destroyed: outlives every thread
    return *servers;
}

// Shuts both directions of a socket down: a blocked receive (and away from
// Windows a blocked accept) returns at once. A socket that is already
// closed or disconnected needs nothing more.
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

}  // namespace

ServerRun::ServerRun(py::handle listening_socket) : server_(std::make_shared<RunningServer>()) {
    server_->listening_socket = py::reinterpret_borrow<py::object>(listening_socket);
    registry().add(server_);
}

ServerRun::~ServerRun() {
    registry().remove(server_);
    server_->listening_socket = py::none();
}

bool ServerRun::stopping() const { return registry().stopping(server_); }

void ServerRun::connection_accepted(py::handle client_socket) {
    registry().accepted(server_, client_socket.ptr());
}

int ServerRun::open_at_stop() const { return server_->open_at_stop; }
int ServerRun::busy_at_stop() const { return server_->busy_at_stop; }

int stop_servers() {
    std::vector<py::object> listeners;
    const std::vector<py::object> idle = registry().stop(listeners);
    for (const py::object& listener : listeners) stop_listening(listener);
    for (const py::object& connection : idle) shut_down(connection);
    return static_cast<int>(listeners.size());
}

py::object StopServer::call(py::handle) { return py::int_(stop_servers()); }

bool before_receive(py::handle client_socket) {
    return registry().before_receive(client_socket.ptr());
}

bool after_receive(py::handle client_socket) {
    return registry().after_receive(client_socket.ptr());
}

void connection_closed(py::handle client_socket) noexcept {
    registry().closed(client_socket.ptr());
}

}  // namespace ordergate
