// The storage floor at start-up, measured by ordergate_journal.storage.
#include "storage.h"

#include <pybind11/pybind11.h>

#include <string>

#include "console.h"
#include "journal.h"
#include "pyglue/text.h"

namespace launcher {
namespace {

namespace py = pybind11;

constexpr int kRefused = 2;

}  // namespace

void refuse_a_full_folder() {
    py::object storage = journal_module("ordergate_journal.storage");
    if (storage.is_none()) return;
    py::object problem = storage.attr("floor_problem")(".");
    if (problem.is_none()) return;
    write_stderr(("ordergate-server: " + pyglue::printable(problem) + "\n").c_str());
    // SystemExit: the launch ends the interpreter with this status.
    py::module_::import("sys").attr("exit")(kRefused);
}

}  // namespace launcher
