// A server's connections: one table for each start_server, one entry for
// each connection it accepted, from the accept until its handle_client
// ends. The entry is a ticket: it holds what the caps count, the
// connection's state for a stop and its thread, and releasing the ticket
// closes all of them at once.
#pragma once
#include <pybind11/pybind11.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connection_cap.h"
#include "connection_threads.h"
#include "ordergate/interpreter_free/printer_lock.h"

namespace ordergate {

namespace py = pybind11;

// A connection's entry in its server's table; an empty ticket (a
// handle_client called by the host itself) belongs to no server and is
// never stopped. Every call holds the interpreter's lock.
class ConnectionTicket {
public:
    ConnectionTicket() = default;
    ~ConnectionTicket() { release(); }
    ConnectionTicket(ConnectionTicket&& other) noexcept;
    ConnectionTicket& operator=(ConnectionTicket&& other) noexcept;
    ConnectionTicket(const ConnectionTicket&) = delete;
    ConnectionTicket& operator=(const ConnectionTicket&) = delete;

    explicit operator bool() const { return table_ != nullptr; }

    // Before each receive: false when the connection is to close now.
    bool before_receive();
    // After a receive: false when the stop closed the connection meanwhile,
    // so the message is not handled.
    bool after_receive();
    // The stop that the connection's wait for the printer gives up at.
    LockStop* printer_stop() const;
    // A reply's send begins and ends; whether the stop shut the connection
    // down because that send took too long.
    void sending(bool now);
    bool cut_by_stop() const;
    // The thread that serves the connection, for the drain.
    void set_thread(py::handle thread);

    // Ends the entry: its count, its state and its thread's place. Raises
    // nothing.
    void release() noexcept;

private:
    friend class Connections;
    ConnectionTicket(std::shared_ptr<Connections> table, PyObject* socket)
        : table_(std::move(table)), socket_(socket) {}

    std::shared_ptr<Connections> table_;
    PyObject* socket_ = nullptr;
};

// Hands an accepted connection's ticket over to its handle_client, which
// takes it by its socket; take_ticket gives an empty ticket when none waits
// for that socket.
void hand_over(py::handle client_socket, ConnectionTicket ticket);
ConnectionTicket take_ticket(py::handle client_socket);

// One server's table. Every call holds the interpreter's lock, except the
// wait, which lets it go.
class Connections {
public:
    using Clock = std::chrono::steady_clock;

    explicit Connections(py::handle listening_socket);

    // A ticket for an accepted connection, or an empty one and `refusal`
    // when a cap refuses it.
    static ConnectionTicket admit(const std::shared_ptr<Connections>& table,
                                  py::handle client_socket, const std::string& host,
                                  const Caps& caps, Refusal& refusal, RefusalWarning& warning);

    // Marks the server stopping (false when it already was), releases the
    // connections waiting for the printer, marks the idle connections
    // closed and gives their sockets and the listening socket.
    bool stop(std::vector<py::object>& to_shut, py::object& listening_socket);
    bool stopping();
    // The listening socket is closed: nothing more to stop.
    void listener_closed();

    // The drain's side, after the stop. Waits, without the interpreter's
    // lock, until the table is empty (true) or `until` (false).
    bool wait_until(Clock::time_point until);
    // The sockets whose send has lasted `limit` since it began or since the
    // stop, marked cut; `next` gets the time the next one is due, or stays.
    std::vector<py::object> sends_over(Clock::duration limit, Clock::time_point& next);
    // The sockets and threads of the entries, as they are now.
    std::vector<std::pair<py::object, py::object>> threads();
    // Waits for the threads of the connections that have ended.
    void join_finished() { finishing_.join_all(); }

    int open_at_stop() const { return open_at_stop_; }
    int busy_at_stop() const { return busy_at_stop_; }

private:
    friend class ConnectionTicket;

    // Idle: waiting for a message. Busy: handling one. Closed: shut down by
    // the stop while it was idle.
    enum class State { idle, busy, closed };
    struct Entry {
        py::object socket;
        std::string host;
        State state = State::idle;
        bool sending = false, cut = false;
        Clock::time_point sending_since;
        py::object thread;
    };

    Entry* find(PyObject* socket);  // with mutex_ held
    void release(PyObject* socket);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<PyObject*, Entry> entries_;
    CapCounts caps_;
    LockStop printer_stop_;
    py::object listening_socket_;
    bool stopping_ = false;
    Clock::time_point stopped_at_;
    int open_at_stop_ = 0, busy_at_stop_ = 0;
    ConnectionThreads finishing_;  // the threads of ended connections
};

}  // namespace ordergate
