// The table of a server's connections and the tickets of its entries.
// Python objects leave the table only with its mutex released, so that no
// Python code runs while it is held.
#include "connections.h"

#include <algorithm>
#include <utility>

namespace ordergate {

// Moving nulls both of the source's fields, so its destructor releases nothing and each entry is
// ended by one ticket.
ConnectionTicket::ConnectionTicket(ConnectionTicket&& other) noexcept
    : table_(std::move(other.table_)), socket_(std::exchange(other.socket_, nullptr)) {}

ConnectionTicket& ConnectionTicket::operator=(ConnectionTicket&& other) noexcept {
    if (this != &other) {
        // The entry held so far ends first; were it dropped without this, it would stay in the
        // table and a drain would wait for it. The self-check above keeps a ticket from ending its
        // own entry here.
        release();
        table_ = std::move(other.table_);
        socket_ = std::exchange(other.socket_, nullptr);
    }
    return *this;
}

bool ConnectionTicket::before_receive() {
    if (!table_) return true;
    std::lock_guard<std::mutex> hold(table_->mutex_);
    // Checked under the mutex that stop() takes: either stop() finds the entry idle and lists its
    // socket for shutting, or this call sees stopping_ and no receive starts.
    if (table_->stopping_) return false;
    table_->find(socket_)->state = Connections::State::idle;
    return true;
}

bool ConnectionTicket::after_receive() {
    if (!table_) return true;
    std::lock_guard<std::mutex> hold(table_->mutex_);
    Connections::Entry* entry = table_->find(socket_);
    // stop() marks only entries that are not busy, so a message that arrived before the stop is
    // handled and one that lost the race is dropped.
    if (entry->state == Connections::State::closed) return false;
    entry->state = Connections::State::busy;
    return true;
}

// The pointer leads into the table, which this ticket keeps alive; it is good only while the
// ticket is held.
LockStop* ConnectionTicket::printer_stop() const {
    return table_ ? &table_->printer_stop_ : nullptr;
}

void ConnectionTicket::sending(bool now) {
    if (!table_) return;
    std::lock_guard<std::mutex> hold(table_->mutex_);
    Connections::Entry* entry = table_->find(socket_);
    entry->sending = now;
    entry->sending_since = Connections::Clock::now();
}

bool ConnectionTicket::cut_by_stop() const {
    if (!table_) return false;
    std::lock_guard<std::mutex> hold(table_->mutex_);
    return table_->find(socket_)->cut;
}

// Needs a ticket that holds an entry, as there is no check for an empty one.
void ConnectionTicket::set_thread(py::handle thread) {
    py::object kept = py::reinterpret_borrow<py::object>(thread);
    std::lock_guard<std::mutex> hold(table_->mutex_);
    std::swap(table_->find(socket_)->thread, kept);  // an earlier one leaves after the unlock
}

void ConnectionTicket::release() noexcept {
    if (!table_) return;
    // Taking table_ first makes a second release a no-op, and the local pointer keeps the table
    // alive through the call even when this was its last owner.
    std::shared_ptr<Connections> table = std::move(table_);
    table->release(std::exchange(socket_, nullptr));
}

namespace {

// The tickets handed over to connection threads that have not taken them
// yet, by socket: each socket is alive while its entry is.
struct HandOvers {
    std::mutex mutex;
    std::unordered_map<PyObject*, ConnectionTicket> waiting;
};

HandOvers& hand_overs() {
    static auto* waiting = new HandOvers();  // never destroyed: outlives every thread
    return *waiting;
}

}  // namespace

void hand_over(py::handle client_socket, ConnectionTicket ticket) {
    HandOvers& all = hand_overs();
    std::lock_guard<std::mutex> hold(all.mutex);
    all.waiting[client_socket.ptr()] = std::move(ticket);
}

ConnectionTicket take_ticket(py::handle client_socket) {
    HandOvers& all = hand_overs();
    std::lock_guard<std::mutex> hold(all.mutex);
    auto found = all.waiting.find(client_socket.ptr());
    if (found == all.waiting.end()) return {};
    // Moved out before the erase: destroying a full ticket in the map would end the connection's
    // entry.
    ConnectionTicket ticket = std::move(found->second);
    all.waiting.erase(found);
    return ticket;
}

Connections::Connections(py::handle listening_socket)
    : listening_socket_(py::reinterpret_borrow<py::object>(listening_socket)) {}

ConnectionTicket Connections::admit(const std::shared_ptr<Connections>& table,
                                    py::handle client_socket, const std::string& host,
                                    const Caps& caps, Refusal& refusal, RefusalWarning& warning) {
    std::lock_guard<std::mutex> hold(table->mutex_);
    refusal = table->caps_.admit(host, caps, warning);
    if (refusal != Refusal::none) return {};
    Entry& entry = table->entries_[client_socket.ptr()];
    // This reference keeps the socket's address from being reused while it is a key of entries_.
    entry.socket = py::reinterpret_borrow<py::object>(client_socket);
    entry.host = host;
    // A connection accepted just as the stop came missed the count in stop(), yet the drain waits
    // for it and logs it as closed.
    if (table->stopping_) ++table->open_at_stop_;
    return ConnectionTicket(table, client_socket.ptr());
}

bool Connections::stop(std::vector<py::object>& to_shut, py::object& listening_socket) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (stopping_) return false;
        stopping_ = true;
        stopped_at_ = Clock::now();
        // With five entries, two of them busy, this gives 5, busy_at_stop_ becomes 2 and three
        // sockets go to to_shut. Busy ones end by themselves at their next before_receive().
        open_at_stop_ = static_cast<int>(entries_.size());
        listening_socket = listening_socket_;
        for (auto& [socket, entry] : entries_) {
            if (entry.state == State::busy) {
                ++busy_at_stop_;
                continue;
            }
            entry.state = State::closed;
            to_shut.push_back(entry.socket);
        }
    }
    printer_stop_.raise();
    return true;
}

bool Connections::stopping() {
    std::lock_guard<std::mutex> hold(mutex_);
    return stopping_;
}

void Connections::listener_closed() {
    py::object closed = py::none();
    std::lock_guard<std::mutex> hold(mutex_);
    std::swap(listening_socket_, closed);  // the socket leaves after the unlock
}

bool Connections::wait_until(Clock::time_point until) {
    // Declared before the lock, so the mutex is unlocked before the interpreter's lock is taken
    // back; the other order could deadlock with a thread that holds the interpreter's lock and
    // wants the mutex.
    py::gil_scoped_release unlocked;
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_until(hold, until, [&] { return entries_.empty(); });
}

std::vector<py::object> Connections::sends_over(Clock::duration limit, Clock::time_point& next) {
    std::vector<py::object> over;
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto& [socket, entry] : entries_) {
        if (!entry.sending || entry.cut) continue;
        // A send that began before the stop gets the full limit from the stop. With a limit of 1 s
        // and a stop at 10.0, one begun at 7.0 is due at 11.0 and one begun at 10.5 at 11.5.
        const Clock::time_point due = std::max(entry.sending_since, stopped_at_) + limit;
        if (due > now) {
            next = std::min(next, due);
            continue;
        }
        // Set once and not cleared, so later rounds skip this entry and cut_by_stop() can tell the
        // sender why its send failed.
        entry.cut = true;
        over.push_back(entry.socket);
    }
    return over;
}

// Copies, so that the caller can run Python code on them without the mutex; the thread is null
// until set_thread() has run.
std::vector<std::pair<py::object, py::object>> Connections::threads() {
    std::vector<std::pair<py::object, py::object>> all;
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto& [socket, entry] : entries_) all.emplace_back(entry.socket, entry.thread);
    return all;
}

// Throws std::out_of_range for a socket without an entry. The pointer survives other insertions
// and erasures, but the mutex must stay held while it is used.
Connections::Entry* Connections::find(PyObject* socket) { return &entries_.at(socket); }

void Connections::release(PyObject* socket) {
    Entry ended;  // its objects leave after the unlock
    {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = entries_.find(socket);
        ended = std::move(found->second);
        // The cap's count and the entry go under one lock, so admit() sees both or neither.
        caps_.ended(ended.host);
        entries_.erase(found);
    }
    changed_.notify_all();
    if (!ended.thread) return;
    try {
        // Done without the mutex, since add() may ask the kept threads whether they are alive,
        // which runs Python code.
        finishing_.add(ended.thread);
    } catch (py::error_already_set& e) {
        // Keeping the thread for the drain failed (memory ran out): the
        // interpreter still waits for it at its exit.
        e.discard_as_unraisable(__func__);
    }
}

}  // namespace ordergate
