// The server's start-up from a working folder: what the module's start-up
// block does, shared with host programs (the launcher) that choose their
// own address, port, backlog, timeout and printer.
#pragma once
#include <pybind11/pybind11.h>

namespace ordergate {

namespace py = pybind11;

// The start-up block's values.
constexpr const char* kStartUpHost = "0.0.0.0";
constexpr int kStartUpPort = 12345;
constexpr int kStartUpBacklog = 5;
constexpr int kStartUpTimeout = 30;
constexpr const char* kStartUpPrinter = "Microsoft XPS Document Writer";
// The printer library, relative to the working folder.
constexpr const char* kPrinterLibrary = ".//libs//TSCLIB.dll";

// Loads kPrinterLibrary with the module's ctypes: WinDLL where the
// platform has it, CDLL elsewhere.
py::object load_printer_library(py::handle module);

// Prints the start-up banner and serves through the module's start_server
// until it returns.
void announce_and_serve(py::handle module, py::handle host, py::handle port, py::handle backlog,
                        py::handle timeout, py::handle tsclibrary, py::handle printer);

}  // namespace ordergate
