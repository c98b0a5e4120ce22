// The launcher's console streams: what the console cannot show is written
// escaped, and a standard output that fails never fails the server.
#pragma once
#include <pybind11/pybind11.h>

namespace launcher {

namespace py = pybind11;

// Before anything else of the interpreter: Python's UTF-8 mode, so that the
// console and tcpserve.log hold the Chinese lines on every code page, unless
// PYTHONUTF8 is set (PYTHONUTF8=0 turns it off).
PyStatus preconfigure_console();

// Before the interpreter starts: standard output and standard error write a
// character that their encoding lacks as a backslash escape, and standard
// output goes out line by line, unbuffered (as a service's journal wants
// it).
PyStatus configure_console(PyConfig* config);

// Once the interpreter runs: sys.stdout becomes a stream that drops a text
// it cannot write (a closed pipe, a full disk, a pipe nobody reads within a
// moment) and says so once on standard error, so that no console line ever
// makes an order fail or wait; sys.stderr, which the log's console handler
// writes to, drops such texts as well, silently. Away from Windows each
// thread's lines go out whole, written at once where the descriptor takes
// them without waiting, else through a writer thread of each stream, and
// whatever is queued is written (or found stalled) at the interpreter's exit.
void keep_console_output_from_failing();

// A logging handler that hands each record, whole, to sys.stderr (looked
// up at each record) without a lock or a flush of its own: under the
// launcher sys.stderr writes it at once or queues it for its writer
// thread, so that a record costs the order's thread no lock handoff.
py::object console_records_handler();

// Writes a text to sys.stdout or sys.stderr; nothing where the stream is
// None (no console).
void write_stdout(const char* text);
void write_stderr(const char* text);

}  // namespace launcher
