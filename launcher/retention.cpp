// Starting the upkeep thread with the command line's retention settings;
// the journal is left alone under --no-journal.
#include "retention.h"

#include "journal.h"
#include "ordergate/platform.h"

namespace launcher {

py::object look_at_storage(const Options& options) {
    py::object journal =
        options.journal.cast<bool>() ? py::object(py::str(kJournalFile)) : py::object(py::none());
    py::object print_log = py::module_::import("os").attr("path").attr("normpath")(
        ordergate::platform::kPrintLogFolder);
    py::object module = journal_module("ordergate_journal.upkeep");
    if (module.is_none()) return module;
    py::object upkeep =
        module.attr("Upkeep")(options.keep_days, options.archive_print_logs, journal, print_log);
    upkeep.attr("look")();
    return upkeep;
}

void start_upkeep(py::handle upkeep) {
    if (!upkeep.is_none()) upkeep.attr("start")();
}

}  // namespace launcher
