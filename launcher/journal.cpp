// Opening the order journal and setting its record as the order hook; a
// journal that cannot be opened is a warning, and the server runs without it.
// The journal is closed at the interpreter's exit (after the connection
// threads ended), which gives the rows it still keeps their last second.
#include "journal.h"

#include <string>

#include "console.h"

namespace launcher {

void attach_journal(py::handle server_module) {
    try {
        py::object journal = py::module_::import("ordergate_journal").attr("Journal")(kJournalFile);
        py::module_::import("atexit").attr("register")(journal.attr("close"));
        server_module.attr("ORDER_EVENT_HOOK") = journal.attr("record");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        write_stderr(("ordergate-server: warning: no journal of the orders (" +
                      std::string(kJournalFile) + "): " + std::string(py::str(e.value())) + "\n")
                         .c_str());
    }
}

py::object journal_module(const char* name) {
    try {
        return py::module_::import(name);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ImportError)) throw;
        static bool said = false;
        if (!said)
            write_stderr(("ordergate-server: warning: no retention or storage watch (" +
                          std::string(py::str(e.value())) + ")\n")
                             .c_str());
        said = true;
        return py::none();
    }
}

}  // namespace launcher
