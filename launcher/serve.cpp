// Running the server as the main module or as a host program (see serve.h).
#include "serve.h"

#include "journal.h"
#include "ordergate/start_up.h"

namespace launcher {
namespace {

py::object main_spec() {
    return py::module_::import("importlib.machinery").attr("ModuleSpec")("__main__", py::none());
}

}  // namespace

void stop_on_signals() {
    py::module_ signal = py::module_::import("signal");
    for (const char* name : {"SIGINT", "SIGTERM"})
        signal.attr("signal")(signal.attr(name), signal.attr("default_int_handler"));
}

void run_server_module(const Options& options) {
    PyObject* definition = PyInit_ordergate();
    if (!definition) throw py::error_already_set();
    auto* def = reinterpret_cast<PyModuleDef*>(definition);
    auto module = py::reinterpret_steal<py::object>(
        PyModule_FromDefAndSpec(def, main_spec().ptr()));
    if (!module) throw py::error_already_set();
    if (options.journal.cast<bool>()) attach_journal(module);
    if (PyDict_SetItemString(PyImport_GetModuleDict(), "__main__", module.ptr()) < 0 ||
        PyModule_ExecDef(module.ptr(), def) < 0)
        throw py::error_already_set();
}

void serve_as_host_program(const Options& options) {
    py::module_ server = py::module_::import("ordergate");
    if (!options.max_per_host.is_none())
        server.attr("MAX_CONNECTIONS_PER_HOST") = options.max_per_host;
    if (options.journal.cast<bool>()) attach_journal(server);
    py::object tsclibrary = ordergate::load_printer_library(server);
    ordergate::announce_and_serve(server, options.host, options.port, options.backlog,
                                  options.timeout, tsclibrary, options.printer);
}

}  // namespace launcher
