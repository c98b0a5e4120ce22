// The order journal: journal.sqlite3 in the working folder, written through
// the server module's order hook by ordergate_journal's Journal (the C++
// writer of journal_writer/).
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

// A module of ordergate_journal (the upkeep, the storage watch), or None
// when the package is not installed beside the launcher, said once on
// standard error: the server then runs without what the module does.
py::object journal_module(const char* name);

}  // namespace launcher
