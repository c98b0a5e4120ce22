#include "console.h"

#include <pybind11/embed.h>

#include <string>

namespace launcher {
namespace {

namespace py = pybind11;

constexpr const char* kReport =
    "ordergate-server: writing to standard output failed, console lines are dropped: ";

// Writes to a stream as the stream itself does, except that an OSError
// drops the text: the first one is reported on standard error. Everything
// else (encoding, fileno, isatty, ...) is the stream's own. Its methods run
// with the interpreter's lock held, which guards `reported_`.
class DroppingOutput {
public:
    explicit DroppingOutput(py::object stream) : stream_(std::move(stream)) {}

    py::object write(py::object text) {
        try {
            return stream_.attr("write")(text);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            report(e);
            return py::int_(py::len(text));
        }
    }

    void flush() {
        try {
            stream_.attr("flush")();
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            report(e);
        }
    }

    py::object getattr(const py::str& name) { return stream_.attr(name); }

private:
    void report(const py::error_already_set& e) {
        if (reported_) return;
        reported_ = true;
        const std::string line =
            kReport + py::str(e.value()).cast<std::string>() + "\n";
        try {
            write_stderr(line.c_str());
        } catch (py::error_already_set& failed) {
            // Standard error is gone as well: nothing is left to tell.
            if (!failed.matches(PyExc_OSError)) throw;
        }
    }

    py::object stream_;
    bool reported_ = false;
};

void write_to(const char* stream, const char* text) {
    py::module_::import("sys").attr(stream).attr("write")(py::str(text));
}

}  // namespace

PYBIND11_EMBEDDED_MODULE(_ordergate_console, m) {
    py::class_<DroppingOutput>(m, "DroppingOutput")
        .def(py::init<py::object>())
        .def("write", &DroppingOutput::write)
        .def("flush", &DroppingOutput::flush)
        .def("__getattr__", &DroppingOutput::getattr);
}

PyStatus configure_console(PyConfig* config) {
    config->buffered_stdio = 0;
    return PyConfig_SetString(config, &config->stdio_errors, L"backslashreplace");
}

void keep_console_output_from_failing() {
    py::module_ sys = py::module_::import("sys");
    py::object out = sys.attr("stdout");
    if (out.is_none()) return;  // no console at all: print writes nothing
    py::object console = py::module_::import("_ordergate_console");
    sys.attr("stdout") = console.attr("DroppingOutput")(out);
}

void write_stdout(const char* text) { write_to("stdout", text); }
void write_stderr(const char* text) { write_to("stderr", text); }

}  // namespace launcher
