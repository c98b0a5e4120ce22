// Order events: after each order it answers, the server calls the host's
// ORDER_EVENT_HOOK (a module global, None by default) with one dict that
// says what the order was and how it ended. Keys never enter that dict.
// A print order's event also holds, whatever its outcome, "members" (the
// order without its shakekey as a JSON text), "label" (the JSON text of
// {"contents": [...], "layout": <the layout text in force, or null>}, None
// for a refused field) and "reason" (the printer library's text for a failed
// open or print, None when it cannot say one); other events hold None there.
#pragma once
#include <pybind11/pybind11.h>

#include "pyglue/names.h"

namespace ordergate {

namespace py = pybind11;

struct Message;

// The event's members, in the order in which the server sets them; the
// journal's writer (journal_writer/module.cpp) reads them by these names.
namespace event_member {
inline const pyglue::Name kKind("kind"), kId("id"), kTime("time"), kPeer("peer"),
    kPrinter("printer"), kCode("code"), kMsg("msg"), kPrintlog("printlog"), kResult("result"),
    kMembers("members"), kLabel("label"), kReason("reason");
}  // namespace event_member

// Binds ORDER_EVENT_HOOK to None unless the host has bound it already (the
// launcher binds it before the module runs as the main module).
void bind_order_events(py::handle module);

// Calls the hook, when one is set, with the event of the message's order.
// An exception of the hook is logged as a WARNING the first time that hook
// fails and never reaches the order's handling; an interrupt or an exit
// still goes through.
void report_order(Message& m);

}  // namespace ordergate
