/*
 * Three level functions share one helper that reads the module's global and calls the method named
 * by the level, so a rebound logger takes effect from the next line.
 */
#include "log.h"

#include "pyglue/names.h"

namespace ordergate {
namespace {

const pyglue::Name kLogger("logger"), kInfo("info"), kWarning("warning"), kError("error");

void log(py::handle module, const pyglue::Name& level, py::handle text) {
    pyglue::call_method(pyglue::global(module, kLogger), level, text);
}

}  // namespace

void log_info(py::handle module, py::handle text) { log(module, kInfo, text); }
void log_warning(py::handle module, py::handle text) { log(module, kWarning, text); }
void log_error(py::handle module, py::handle text) { log(module, kError, text); }

}  // namespace ordergate
