// connectPrinter: opens the printer and sends the set-up of the layout in
// force.
#include "functions.h"
#include "layout_in_force.h"
#include "pyglue/console.h"

namespace labelpress {
namespace {

// "conncet" as the console readers know it: the text stays.
const pyglue::Name kOpenport("openportW"), kSendcommand("sendcommandW"),
    kConnecting("conncet to TSCPrinter..."), kOpenResult("port connect return:");

bool is_exception(const py::error_already_set& e) { return e.matches(PyExc_Exception); }

// Prints the error line with `e` as the exception being handled, as in an
// `except` clause: an error of the print is chained to `e`, not lost.
void report(py::handle module, const py::error_already_set& e) {
    struct Handling {
        PyObject *type, *value, *traceback;
        ~Handling() { PyErr_SetExcInfo(type, value, traceback); }
    } outer{};
    PyErr_GetExcInfo(&outer.type, &outer.value, &outer.traceback);
    PyErr_SetExcInfo(e.type().inc_ref().ptr(), e.value().inc_ref().ptr(),
                     e.trace().inc_ref().ptr());
    // "erros" and "conncet" as the console readers know them: the texts stay.
    pyglue::print(module, "erros occurs:", e.value());
}

}  // namespace

py::object ConnectPrinter::call(py::handle module, py::handle tsclibrary, py::handle PrterName) {
    pyglue::print(module, py::handle(kConnecting.get()));
    py::object resp;
    try {
        resp = pyglue::attr(tsclibrary, kOpenport)(PrterName);
    } catch (py::error_already_set& e) {
        if (!is_exception(e)) throw;
        // No open result exists: report the failure as "not open".
        report(module, e);
        return py::int_(0);
    }
    try {
        pyglue::print(module, py::handle(kOpenResult.get()));
        pyglue::print(module, resp);
        const std::shared_ptr<const LabelSteps> layout = layout_in_force(module);
        for (const py::object& command : layout->setup())
            pyglue::call_method(tsclibrary, kSendcommand, command);
    } catch (py::error_already_set& e) {
        if (!is_exception(e)) throw;
        report(module, e);
    }
    return resp;
}

}  // namespace labelpress
