// The order journal: journal.sqlite3 in the working folder, written by the
// Python package ordergate_journal through the server module's order hook.
#pragma once
#include <pybind11/pybind11.h>

namespace launcher {

namespace py = pybind11;

// The journal's file in the working folder.
constexpr const char* kJournalFile = "journal.sqlite3";

// Opens the journal, binds the server module's ORDER_EVENT_HOOK to it and
// has it closed at the interpreter's exit. When it cannot be opened the
// server runs without it, said once on standard error.
void attach_journal(py::handle server_module);

}  // namespace launcher
