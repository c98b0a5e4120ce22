#include "log.h"

#include "pyglue/names.h"

namespace ordergate {
namespace {

const pyglue::Name kLogger("logger"), kInfo("info"), kWarning("warning"), kError("error");

// The line with its lone surrogates as backslash escapes (\ud800), the rest
// as it is: no log file's encoding can write a surrogate, and the logging
// module would drop the whole line for one.
py::object writable(py::handle text) {
    if (!PyUnicode_Check(text.ptr()) || PyUnicode_AsUTF8AndSize(text.ptr(), nullptr))
        return py::reinterpret_borrow<py::object>(text);
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
    PyErr_Clear();
    auto escaped = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(text.ptr(), "utf-8", "backslashreplace"));
    if (!escaped) throw py::error_already_set();
    PyObject* line = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(escaped.ptr()),
                                          PyBytes_GET_SIZE(escaped.ptr()), nullptr);
    if (!line) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(line);
}

void log(py::handle module, const pyglue::Name& level, py::handle text) {
    pyglue::call_method(pyglue::global(module, kLogger), level, writable(text));
}

}  // namespace

void log_info(py::handle module, py::handle text) { log(module, kInfo, text); }
void log_warning(py::handle module, py::handle text) { log(module, kWarning, text); }
void log_error(py::handle module, py::handle text) { log(module, kError, text); }

}  // namespace ordergate
