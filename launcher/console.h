// The launcher's console streams: what the console cannot show is written
// escaped, and a standard output that fails never fails the server.
#pragma once
#include <Python.h>

namespace launcher {

// Before the interpreter starts: standard output and standard error write a
// character that their encoding lacks as a backslash escape, and standard
// output goes out line by line, unbuffered (as a service's journal wants
// it). The encoding itself stays the interpreter's choice (the locale, or
// UTF-8 in Python's UTF-8 mode, PYTHONUTF8=1, which passes through).
PyStatus configure_console(PyConfig* config);

// Once the interpreter runs: sys.stdout becomes a stream that drops a text
// it cannot write (a closed pipe, a full disk) and says so once on standard
// error, so that no console line ever makes an order fail.
void keep_console_output_from_failing();

// Writes a text to sys.stdout or sys.stderr; nothing where the stream is
// None (no console).
void write_stdout(const char* text);
void write_stderr(const char* text);

}  // namespace launcher
