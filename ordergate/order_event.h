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
};

}  // namespace ordergate
