// Receiving one message of a connection. A message is what one receive of
// 1024 bytes returns, unless that receive is full and is not yet a complete
// message: then what follows is joined to it, for a bounded time.
#pragma once
#include <pybind11/pybind11.h>

namespace ordergate {

namespace py = pybind11;

// The receive size: a shorter message is what one receive returns.
constexpr int kReceiveSize = 1024;
// The most bytes that one message may join.
constexpr Py_ssize_t kMostMessageBytes = 65536;
// How long the join waits for each further part of a message.
constexpr double kJoinWaitSeconds = 1.0;
// How long a whole join may take on a connection without a timeout; with
// one, the connection's timeout is that limit.
constexpr double kJoinSecondsWithoutTimeout = 10.0;

struct Received {
    py::object message;        // the message's bytes; empty when the peer closed first
    bool oversize = false;     // joined to kMostMessageBytes without becoming complete;
                               // what followed it has been received and dropped
    bool peer_closed = false;  // the peer closed its side after the message
    bool too_deep = false;     // its brackets nest deeper than a message may (json_scan.h)
};

// Receives the next message. `timeout` is the connection's own timeout,
// which bounds a join in all and applies again after it.
Received receive_message(py::handle module, py::handle client_socket, py::handle timeout);

}  // namespace ordergate
