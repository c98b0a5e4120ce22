// One received message of a connection and its reply.
#pragma once
#include <pybind11/pybind11.h>

#include "keys.h"
#include "order_events.h"

namespace ordergate {

namespace py = pybind11;

// What one message of a connection works with.
struct Message {
    py::handle module;
    py::handle client_socket;
    py::handle tsclibrary;
    py::handle prterName;
    const Keys& keys;
    MemberCut from;  // where the connection's previous message left off
    py::dict reply;  // "code", then "msg"
    OrderEvent event;
};

// Sets the reply's members "code" and "msg", in this order.
void set_reply(Message& m, int code, py::handle msg);
// Reports the order's event, then sends the reply's text form as UTF-8,
// in one send call: an order that was answered has had its event.
void send_reply(Message& m);

}  // namespace ordergate
