#include "log.h"

#include <string_view>

#include "pyglue/names.h"
#include "pyglue/text.h"

namespace ordergate {
namespace {

const pyglue::Name kLogger("logger"), kInfo("info"), kWarning("warning"), kError("error");

// The line with its lone surrogates as backslash escapes (\ud800), the rest
// as it is: no log file's encoding can write a surrogate, and the logging
// module would drop the whole line for one.
py::object writable(py::handle text) {
    std::string_view utf8;
    if (!PyUnicode_Check(text.ptr()) || pyglue::utf8_of(text, utf8))
        return py::reinterpret_borrow<py::object>(text);
    return py::str(pyglue::printable(text));
}

void log(py::handle module, const pyglue::Name& level, py::handle text) {
    pyglue::call_method(pyglue::global(module, kLogger), level, writable(text));
}

}  // namespace

void log_info(py::handle module, py::handle text) { log(module, kInfo, text); }
void log_warning(py::handle module, py::handle text) { log(module, kWarning, text); }
void log_error(py::handle module, py::handle text) { log(module, kError, text); }

}  // namespace ordergate
