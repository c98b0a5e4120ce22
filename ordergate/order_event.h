// What the handling of one message learns about its order, for the order's
// event (see order_events.h).
#pragma once
#include <pybind11/pybind11.h>

namespace ordergate {

namespace py = pybind11;

// `kind` stays null for what is no order (the probe): no event is made.
struct OrderEvent {
    const char* kind = nullptr;  // "print", "feed", "refused field", "wrong key", "not JSON",
                                 // "unreadable"
    py::object data;             // the parsed order, when it parsed
    py::object printlog;         // the print-log file's name, once written
    py::object result;           // what the print run returned
    // A print order's own members: the order without its shakekey; the
    // label's contents as drawn (absent for a refused field) and the layout
    // text in force (None: the built-in label); the printer library's reason
    // for a failed open or print, when it can say one.
    py::object order;
    py::object contents;
    py::object layout;
    py::object reason;
};

}  // namespace ordergate
