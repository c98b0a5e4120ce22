// The storage floor at start-up, measured by ordergate_journal.storage.
#include "storage.h"

#include <pybind11/pybind11.h>

#include <string>

#include "journal.h"
#include "pyglue/text.h"
#include "start_up_failure.h"

namespace launcher {

namespace py = pybind11;

void refuse_a_full_folder() {
    py::object storage = journal_module("ordergate_journal.storage");
    if (storage.is_none()) return;
    py::object problem = storage.attr("floor_problem")(".");
    if (problem.is_none()) return;
    throw StartUpFailure(pyglue::printable(problem), kUsageError);
}

}  // namespace launcher
