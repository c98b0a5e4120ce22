// Receiving one message: one receive, or, for a full receive that is not a
// complete message, the receives that follow it within a second of each
// other, joined until they form one.
#include "receive.h"

#include "pyglue/names.h"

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

// The next part, at most `most` bytes, or None when nothing came within the
// join's wait.
py::object next_part(py::handle module, py::handle client_socket, Py_ssize_t most) {
    try {
        return pyglue::attr(client_socket, kRecv)(most);
    } catch (py::error_already_set& e) {
        if (!e.matches(pyglue::attr(pyglue::global(module, kSocket), kTimeout))) throw;
        return py::none();
    }
}

// Joins what follows a full receive, under the join's wait.
void join(py::handle module, py::handle client_socket, Received& received) {
    py::bytes joined = py::reinterpret_borrow<py::bytes>(received.message);
    for (Py_ssize_t size = length(joined); size < kMostMessageBytes;) {
        py::object part = next_part(module, client_socket, kMostMessageBytes - size);
        if (part.is_none()) break;
        const Py_ssize_t got = length(part);
        if (got == 0) {
            received.peer_closed = true;
            break;
        }
        joined = py::reinterpret_steal<py::bytes>(PyNumber_Add(joined.ptr(), part.ptr()));
        if (!joined) throw py::error_already_set();
        size += got;
        if (is_complete(module, joined)) break;
        received.oversize = size >= kMostMessageBytes;
    }
    received.message = joined;
}

// After an oversize message: drops what follows until nothing comes within
// the join's wait (or the peer closes).
void drop_the_rest(py::handle module, py::handle client_socket, Received& received) {
    for (;;) {
        py::object part = next_part(module, client_socket, kMostMessageBytes);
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
    if (!PyBytes_Check(received.message.ptr()) || length(received.message) < kReceiveSize ||
        is_complete(module, received.message))
        return received;
    pyglue::attr(client_socket, kSettimeout)(kJoinWaitSeconds);
    join(module, client_socket, received);
    if (received.oversize && !received.peer_closed) drop_the_rest(module, client_socket, received);
    pyglue::attr(client_socket, kSettimeout)(timeout);
    return received;
}

}  // namespace ordergate
