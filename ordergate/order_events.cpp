#include "order_events.h"

#include <utility>

#include "log.h"
#include "message.h"
#include "pyglue/text.h"

namespace ordergate {
namespace {

const pyglue::Name kOrderEventHook("ORDER_EVENT_HOOK"), kDatetime("datetime"), kNow("now"),
    kGet("get"), kJson("json"), kDumps("dumps"), kEnsureAscii("ensure_ascii"),
    kContents("contents"), kLayout("layout");

using namespace event_member;

// The hook whose failure was logged last, kept alive (with the interpreter
// lock held): only the first failure of a hook is logged, since a hook that
// fails for every order would otherwise fill the log.
PyObject* hook_that_failed = nullptr;

py::object hook_of(py::handle module) {
    PyObject* globals = PyModule_GetDict(module.ptr());
    PyObject* hook = PyDict_GetItemWithError(globals, kOrderEventHook.get());
    if (!hook && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(hook ? hook : Py_None);
}

// The order's id, with the keys hidden, or None when it has none.
py::object order_id(const Message& m) {
    if (!m.event.data || !PyDict_Check(m.event.data.ptr())) return py::none();
    py::object id = pyglue::call_method(m.event.data, kGet, kId.get());
    if (id.is_none()) return id;
    return m.hidden.text(pyglue::text_form(id));
}

py::object shown(const Message& m, py::handle value) {
    if (value.is_none()) return py::none();
    return m.hidden.text(pyglue::text_form(value));
}

// A value as a JSON text with the keys hidden, or None for none.
py::object hidden_json(const Message& m, py::handle value) {
    if (!value) return py::none();
    py::object dumps = pyglue::attr(pyglue::global(m.module, kJson), kDumps);
    py::dict options;
    options[py::handle(kEnsureAscii.get())] = py::bool_(false);
    return m.hidden.text(dumps(value, **options));
}

// The label as drawn: its contents and the layout text they were drawn by.
py::object label_of(const Message& m) {
    if (!m.event.contents) return py::none();
    py::dict label;
    label[py::handle(kContents.get())] = m.event.contents;
    label[py::handle(kLayout.get())] = m.event.layout;
    return hidden_json(m, label);
}

void set_member(py::dict& event, const pyglue::Name& name, py::handle value) {
    event[py::handle(name.get())] = value;
}

py::dict event_of(Message& m) {
    py::dict event;
    set_member(event, kKind, py::str(m.event.kind));
    set_member(event, kId, order_id(m));
    set_member(event, kTime, pyglue::call_method(pyglue::global(m.module, kDatetime), kNow));
    set_member(event, kPeer, peer(m));
    set_member(event, kPrinter, m.prterName);
    set_member(event, kCode, py::object(m.reply[py::handle(kCode.get())]));
    set_member(event, kMsg, py::object(m.reply[py::handle(kMsg.get())]));
    set_member(event, kPrintlog, m.event.printlog ? shown(m, m.event.printlog) : py::none());
    set_member(event, kResult, m.event.result ? m.event.result : py::none());
    set_member(event, kMembers, hidden_json(m, m.event.order));
    set_member(event, kLabel, label_of(m));
    set_member(event, kReason, m.event.reason ? shown(m, m.event.reason) : py::none());
    return event;
}

// The exception's text form, or what the interpreter's own reports show for
// an exception whose __str__ fails: that failure is the hook's as well.
py::str exception_text(py::handle value) {
    PyObject* text = PyObject_Str(value.ptr());
    if (text) return py::reinterpret_steal<py::str>(text);
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return py::str("<exception str() failed>");
}

void log_hook_failure(const Message& m, py::handle hook, const py::error_already_set& e) {
    if (hook.ptr() == hook_that_failed) return;
    Py_XDECREF(std::exchange(hook_that_failed, hook.inc_ref().ptr()));
    log_warning(m.module, pyglue::join({py::str("Order event hook failed: "),
                                        pyglue::text_form(e.type().attr("__name__")), py::str(": "),
                                        m.hidden.text(exception_text(e.value()))}));
}

}  // namespace

void bind_order_events(py::handle module) {
    PyObject* globals = PyModule_GetDict(module.ptr());
    const int present = PyDict_Contains(globals, kOrderEventHook.get());
    if (present < 0) throw py::error_already_set();
    if (!present) pyglue::set_global(module, kOrderEventHook, py::none());
}

void report_order(Message& m) {
    if (!m.event.kind) return;
    py::object hook = hook_of(m.module);
    if (hook.is_none()) return;
    try {
        hook(event_of(m));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        log_hook_failure(m, hook, e);
    }
}

}  // namespace ordergate
