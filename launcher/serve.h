// Running the server: as the main module, or as a host program.
#pragma once
#include <functional>

#include "options.h"

extern "C" PyObject* PyInit_ordergate();

namespace launcher {

// Ctrl-C (SIGINT, and Ctrl-Break on Windows), SIGTERM, as sent by service
// managers, and SIGHUP, as a closed terminal sends, stop the server with a
// drain (ordergate's stop_server); one that comes before the server listens
// stops the start (see stopped_before_serving), also one that `stop_noted`
// tells came before these handlers were set. A second one ends the process
// at once. SIGINT gets its handler also when the process started with it
// ignored, as a shell's background job does.
void stop_on_signals(const std::function<bool()>& stop_noted);

// Whether `e` is the interrupt with which a stop signal ended the start.
bool stopped_before_serving(const py::error_already_set& e);

// Creates the server module under the name "__main__" and executes it, as
// `python -m ordergate` would for a module written in Python: its start-up
// block serves. The journal, unless switched off, and the label's layout
// (None: the built-in label) are attached first.
void run_server_module(const Options& options, py::handle layout);

// Does what the start-up block does, with the options' values: imports the
// server module, loads ./libs/TSCLIB.dll, attaches the journal unless
// switched off and the label's layout, prints the banner and serves.
void serve_as_host_program(const Options& options, py::handle layout);

}  // namespace launcher
