// Starting the upkeep thread with the command line's retention settings;
// the journal is left alone under --no-journal.
#include "retention.h"

#include "journal.h"
#include "ordergate/platform.h"

namespace launcher {

void start_upkeep(const Options& options) {
    py::object journal =
        options.journal.cast<bool>() ? py::object(py::str(kJournalFile)) : py::object(py::none());
    py::object print_log = py::module_::import("os").attr("path").attr("normpath")(
        ordergate::platform::kPrintLogFolder);
    py::object upkeep = journal_module("ordergate_journal.upkeep");
    if (upkeep.is_none()) return;
    upkeep.attr("start")(options.keep_days, options.archive_print_logs, journal, print_log);
}

}  // namespace launcher
