// Keeping and joining the connection threads of one start_server.
#include "connection_threads.h"

#include <algorithm>

#include "pyglue/names.h"

namespace ordergate {
namespace {

const pyglue::Name kIsAlive("is_alive"), kJoin("join");

// Seconds of one round of waiting for a thread.
constexpr double kJoinRound = 0.25;

bool alive(py::handle thread) { return pyglue::attr(thread, kIsAlive)().cast<bool>(); }

}  // namespace

void ConnectionThreads::add(py::handle thread) {
    if (static_cast<std::size_t>(py::len(threads_)) >= drop_at_) drop_finished();
    threads_.append(thread);
}

void ConnectionThreads::drop_finished() {
    py::list live;
    for (py::handle thread : threads_)
        if (alive(thread)) live.append(thread);
    threads_ = std::move(live);
    drop_at_ = std::max(kFewest, 2 * static_cast<std::size_t>(py::len(threads_)));
}

void ConnectionThreads::join_all() {
    for (py::handle thread : threads_) {
        while (alive(thread)) {
            pyglue::attr(thread, kJoin)(kJoinRound);
            if (PyErr_CheckSignals() < 0) throw py::error_already_set();
        }
    }
    threads_ = py::list();
}

}  // namespace ordergate
