// Order events: after each order it answers, the server calls the host's
// ORDER_EVENT_HOOK (a module global, None by default) with one dict that
// says what the order was and how it ended. Keys never enter that dict.
#pragma once
#include <pybind11/pybind11.h>

namespace ordergate {

namespace py = pybind11;

struct Message;

// Binds ORDER_EVENT_HOOK to None unless the host has bound it already (the
// launcher binds it before the module runs as the main module).
void bind_order_events(py::handle module);

// Calls the hook, when one is set, with the event of the message's order.
// An exception of the hook is logged as a WARNING the first time that hook
// fails and never reaches the order's handling; an interrupt or an exit
// still goes through.
void report_order(Message& m);

}  // namespace ordergate
