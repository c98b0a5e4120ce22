/*
 * Loads the printer library and starts serving, both through names held in the module's globals.
 */
#include "start_up.h"

#include "pyglue/console.h"
#include "pyglue/names.h"

namespace ordergate {
namespace {

const pyglue::Name kCtypes("ctypes"), kStartServer("start_server");

}  // namespace

py::object load_printer_library(py::handle module) {
    py::object ctypes = pyglue::global(module, kCtypes);
    py::object loader = py::hasattr(ctypes, "WinDLL") ? ctypes.attr("WinDLL") : ctypes.attr("CDLL");
    // A failed load raises OSError, which reaches the caller as py::error_already_set.
    return loader(kPrinterLibrary);
}

void announce_and_serve(py::handle module, py::handle host, py::handle port, py::handle backlog,
                        py::handle timeout, py::handle tsclibrary, py::handle printer) {
    // Comes first because start_server blocks while serving, so the banner shows even if listening
    // then fails.
    pyglue::print(module, "TCP服务器启动，接受打印指令...");
    pyglue::global(module, kStartServer)(host, port, backlog, timeout, tsclibrary, printer);
}

}  // namespace ordergate
