// Receiving one message: one receive, or, for a full receive that is not a
// complete message, the receives that follow it within a second of each
// other, joined until they form one or the join's time is up. The joined
// bytes are scanned once as they arrive; json.loads is tried only when the
// scan says they could be complete, so a message sent a byte at a time
// costs time in proportion to its length.
#include "receive.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "ordergate/interpreter_free/json_scan.h"
#include "pyglue/names.h"
#include "pyglue/text.h"

namespace ordergate {
namespace {

const pyglue::Name kSocket("socket"), kJson("json"), kRecv("recv"), kSettimeout("settimeout"),
    kDecode("decode"), kLoads("loads"), kTimeout("timeout");

Py_ssize_t length(py::handle bytes) {
    const Py_ssize_t size = PyObject_Length(bytes.ptr());
    if (size < 0) throw py::error_already_set();
    return size;
}

// Whether the bytes are a complete message: UTF-8 text that json.loads
// takes. Any failure of either says no; an interrupt still goes through.
bool is_complete(py::handle module, py::handle bytes) {
    static const pyglue::Name kUtf8("utf-8");
    py::object loads = pyglue::attr(pyglue::global(module, kJson), kLoads);
    auto text = py::reinterpret_steal<py::object>(
        PyObject_CallMethodObjArgs(bytes.ptr(), kDecode.get(), kUtf8.get(), nullptr));
    if (text) {
        auto data = py::reinterpret_steal<py::object>(
            PyObject_CallFunctionObjArgs(loads.ptr(), text.ptr(), nullptr));
        if (data) return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}

// The bytes of a message so far and their outline.
struct Joined {
    std::string bytes;
    JsonScan scan;
    std::size_t refused_at = 0;  // the scan's value_end() when json.loads last refused

    void add(py::handle part) {
        const std::string_view data = pyglue::bytes_view(part);
        bytes.append(data);
        scan.feed(data);
    }
    Py_ssize_t size() const { return static_cast<Py_ssize_t>(bytes.size()); }
};

// Whether the bytes so far are a whole message: nested too deep once their
// brackets are closed again (a parse would fail on them), or a text that
// json.loads takes. A text it refused is not tried again for whitespace.
bool is_whole(py::handle module, Joined& joined) {
    if (!joined.scan.could_be_complete() || joined.scan.value_end() == joined.refused_at)
        return false;
    if (joined.scan.too_deep() || is_complete(module, py::bytes(joined.bytes))) return true;
    joined.refused_at = joined.scan.value_end();
    return false;
}

// The time a join has in all, from its first part on.
class JoinClock {
public:
    explicit JoinClock(py::handle timeout) : seconds_(kJoinSecondsWithoutTimeout) {
        if (timeout.is_none()) return;
        seconds_ = PyFloat_AsDouble(timeout.ptr());
        if (seconds_ == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    }
    // How long to wait for the next part: the join's wait, less when its
    // time runs out first; 0 once it is up.
    double next_wait() const {
        const double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        return std::clamp(seconds_ - spent, 0.0, kJoinWaitSeconds);
    }

private:
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    double seconds_;
};

// The next part, at most `most` bytes, or None when nothing came within the
// wait or the join's time is up.
py::object next_part(py::handle module, py::handle client_socket, Py_ssize_t most,
                     const JoinClock& clock) {
    const double wait = clock.next_wait();
    if (wait <= 0.0) return py::none();
    pyglue::attr(client_socket, kSettimeout)(wait);
    try {
        return pyglue::attr(client_socket, kRecv)(most);
    } catch (py::error_already_set& e) {
        if (!e.matches(pyglue::attr(pyglue::global(module, kSocket), kTimeout))) throw;
        return py::none();
    }
}

// Joins what follows a full receive until it is a whole message.
void join(py::handle module, py::handle client_socket, const JoinClock& clock, Joined& joined,
          Received& received) {
    while (joined.size() < kMostMessageBytes) {
        py::object part =
            next_part(module, client_socket, kMostMessageBytes - joined.size(), clock);
        if (part.is_none()) return;
        if (length(part) == 0) {
            received.peer_closed = true;
            return;
        }
        joined.add(part);
        if (is_whole(module, joined)) return;
    }
    received.oversize = true;
}

// After an oversize message: drops what follows until nothing comes within
// the join's wait, the join's time is up or the peer closes.
void drop_the_rest(py::handle module, py::handle client_socket, const JoinClock& clock,
                   Received& received) {
    for (;;) {
        py::object part = next_part(module, client_socket, kMostMessageBytes, clock);
        if (part.is_none()) return;
        if (length(part) == 0) {
            received.peer_closed = true;
            return;
        }
    }
}

}  // namespace

Received receive_message(py::handle module, py::handle client_socket, py::handle timeout) {
    Received received;
    received.message = pyglue::attr(client_socket, kRecv)(kReceiveSize);
    if (!PyBytes_Check(received.message.ptr())) return received;
    Joined joined;
    joined.add(received.message);
    if (joined.size() < kReceiveSize || is_whole(module, joined)) {
        received.too_deep = joined.scan.too_deep();
        return received;
    }
    const JoinClock clock(timeout);
    join(module, client_socket, clock, joined, received);
    if (received.oversize && !received.peer_closed)
        drop_the_rest(module, client_socket, clock, received);
    pyglue::attr(client_socket, kSettimeout)(timeout);
    received.message = py::bytes(joined.bytes);
    received.too_deep = joined.scan.too_deep();
    return received;
}

}  // namespace ordergate
