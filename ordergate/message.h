// One received message of a connection and its reply.
#pragma once
#include <pybind11/pybind11.h>

#include "connections.h"
#include "hidden_form.h"
#include "order_event.h"

namespace ordergate {

namespace py = pybind11;

// What one message of a connection works with.
struct Message {
    py::handle module;
    py::handle client_socket;
    py::handle tsclibrary;
    py::handle prterName;
    ConnectionTicket& connection;  // its entry in the server's table
    const HiddenForm& hidden;      // what its log and console lines show
    py::object& peer;              // the peer's address text, once a line has asked for it
    py::dict reply;                // "code", then "msg"
    OrderEvent event;
};

// The peer's address as the connection's lines and events show it: asked
// once a connection (getpeername lets go of the interpreter's lock), at its
// first line, and kept in `known`.
py::object peer(py::handle client_socket, py::object& known);
inline py::object peer(Message& m) { return peer(m.client_socket, m.peer); }

// Sets the reply's members "code" and "msg", in this order.
void set_reply(Message& m, int code, py::handle msg);
// Reports the order's event, then sends the reply's text form as UTF-8,
// in one send call: an order that was answered has had its event.
void send_reply(Message& m);
// The same with the reply's text form already made (it is what the reply
// holds: its code and text never change once set).
void send_reply(Message& m, py::handle reply_text);
// Sends an answer that is no reply (the probe's), as bytes. A send that the
// stop cuts for taking too long raises socket.timeout, as the connection's
// own timeout does.
void send_answer(Message& m, py::handle bytes);

}  // namespace ordergate
