// Running the server module as __main__ or as a host program's import, and
// the stop signals' handler, which drains the running server.
#include "serve.h"

#include <cstdlib>

#include "console.h"
#include "journal.h"
#include "label_layout.h"
#include "ordergate/connection_cap.h"
#include "ordergate/drain.h"
#include "ordergate/log.h"
#include "ordergate/start_up.h"

namespace launcher {
namespace {

py::object main_spec() {
    return py::module_::import("importlib.machinery").attr("ModuleSpec")("__main__", py::none());
}

// The exit status of a stop cut short by a second signal.
constexpr int kStoppedAtOnce = 1;

bool stopping = false;  // a stop signal came

// The first signal drains the running server; one that comes before the
// server listens interrupts the start with KeyboardInterrupt, which the
// launch ends quietly. A second signal ends the process at once, whatever
// is in progress.
void on_stop_signal(py::handle, py::handle) {
    if (stopping) {
        write_stderr("ordergate-server: a second signal: stopped at once\n");
        std::_Exit(kStoppedAtOnce);
    }
    stopping = true;
    if (ordergate::stop_servers() > 0) return;
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
}

}  // namespace

void stop_on_signals(const std::function<bool()>& stop_noted) {
    py::module_ signal = py::module_::import("signal");
    py::cpp_function handler(&on_stop_signal);
    for (const char* name : {"SIGINT", "SIGTERM", "SIGHUP", "SIGBREAK"})
        if (py::hasattr(signal, name)) signal.attr("signal")(signal.attr(name), handler);
    if (stop_noted && stop_noted()) on_stop_signal(py::none(), py::none());
}

bool stopped_before_serving(const py::error_already_set& e) {
    return stopping && e.matches(PyExc_KeyboardInterrupt);
}

void run_server_module(const Options& options, py::handle layout) {
    PyObject* definition = PyInit_ordergate();
    if (!definition) throw py::error_already_set();
    auto* def = reinterpret_cast<PyModuleDef*>(definition);
    auto module =
        py::reinterpret_steal<py::object>(PyModule_FromDefAndSpec(def, main_spec().ptr()));
    if (!module) throw py::error_already_set();
    if (options.journal.cast<bool>()) attach_journal(module);
    attach_label_layout(module, layout);
    module.attr(ordergate::kConsoleHandlerGlobal) = console_records_handler();
    if (PyDict_SetItemString(PyImport_GetModuleDict(), "__main__", module.ptr()) < 0 ||
        PyModule_ExecDef(module.ptr(), def) < 0)
        throw py::error_already_set();
}

void serve_as_host_program(const Options& options, py::handle layout) {
    py::module_ server = py::module_::import("ordergate");
    if (!options.max_per_host.is_none()) server.attr(ordergate::kCapGlobal) = options.max_per_host;
    if (!options.max_connections.is_none())
        server.attr(ordergate::kAllCapGlobal) = options.max_connections;
    if (options.journal.cast<bool>()) attach_journal(server);
    attach_label_layout(server, layout);
    py::object tsclibrary = ordergate::load_printer_library(server);
    ordergate::announce_and_serve(server, options.host, options.port, options.backlog,
                                  options.timeout, tsclibrary, options.printer);
}

}  // namespace launcher
