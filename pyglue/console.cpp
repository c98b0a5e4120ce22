// A console line: printed as it is, again with escapes when the console's
// encoding refuses it, or dropped when the console fails, which is said
// once for each standard output stream.
#include "console.h"

#include "names.h"

namespace pyglue {
namespace {

const Name kPrint("print"), kStdout("stdout"), kStderr("stderr"), kEncoding("encoding"),
    kEncode("encode"), kDecode("decode"), kWrite("write"), kFlush("flush"), kName("__name__");

// The standard output whose failure has been said: later failures of the
// same stream drop their lines silently. Holds its reference for the rest
// of the process (no object takes its identity); guarded by the
// interpreter's lock.
PyObject* failure_said_of = nullptr;

// The console's encoding, or ASCII for a console that names none.
py::object console_encoding() {
    py::object out = attr(py::module_::import("sys"), kStdout);
    PyObject* encoding = PyObject_GetAttr(out.ptr(), kEncoding.get());
    if (encoding && PyUnicode_Check(encoding)) return py::reinterpret_steal<py::object>(encoding);
    Py_XDECREF(encoding);
    if (!encoding && !PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
    return py::str("ascii");
}

// The arguments' text forms with what the console's encoding lacks written
// as backslash escapes.
py::tuple escaped(py::tuple args) {
    py::object encoding = console_encoding();
    py::tuple texts(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        py::str text(args[i]);
        py::object bytes;
        try {
            bytes = attr(text, kEncode)(encoding, "backslashreplace");
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_LookupError)) throw;
            encoding = py::str("ascii");  // an encoding unknown here
            bytes = attr(text, kEncode)(encoding, "backslashreplace");
        }
        texts[i] = attr(bytes, kDecode)(encoding);
    }
    return texts;
}

// The arguments as they are when the console's encoding holds all their
// text forms, else their escaped texts. For a line of several arguments:
// print writes them one by one, so a later one that fails would leave the
// earlier ones written, and the escaped line would repeat them.
py::tuple fitting_the_console(py::tuple args) {
    py::tuple texts = escaped(args);
    for (std::size_t i = 0; i < args.size(); ++i)
        if (!py::str(args[i]).equal(texts[i])) return texts;
    return args;
}

bool is_console_failure(const py::error_already_set& e) {
    return e.matches(PyExc_OSError) || e.matches(PyExc_ValueError);
}

// Says once for each standard output stream, on standard error, that
// console lines are dropped, and why.
void say_console_failure(py::handle module, const py::error_already_set& e) {
    py::object out = attr(py::module_::import("sys"), kStdout);
    if (out.ptr() == failure_said_of) return;
    Py_XDECREF(failure_said_of);
    failure_said_of = out.inc_ref().ptr();
    try {
        py::object err = attr(py::module_::import("sys"), kStderr);
        if (err.is_none()) return;
        attr(err,
             kWrite)(py::str(attr(module, kName)) +
                     py::str(": writing to standard output failed, console lines are dropped: ") +
                     py::str(e.value()) + py::str("\n"));
        attr(err, kFlush)();
    } catch (py::error_already_set& failed) {
        // Standard error fails as well: nothing is left to tell.
        if (!is_console_failure(failed)) throw;
    }
}

}  // namespace

void print_line(py::handle module, py::tuple args) {
    py::object print = global(module, kPrint);
    try {
        if (args.size() > 1) {
            call_with(print, fitting_the_console(args));
        } else {
            try {
                call_with(print, args);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_UnicodeEncodeError)) throw;
                call_with(print, escaped(args));
            }
        }
    } catch (py::error_already_set& e) {
        if (!is_console_failure(e)) throw;
        say_console_failure(module, e);
    }
}

}  // namespace pyglue
