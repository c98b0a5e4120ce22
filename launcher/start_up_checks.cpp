#include "start_up_checks.h"

#include <pybind11/pybind11.h>

#include <string>

#include "console.h"
#include "ordergate/keys.h"
#include "ordergate/platform.h"

namespace launcher {
namespace {

namespace py = pybind11;

void warn(const std::string& text) { write_stderr(("ordergate-server: warning: " + text + "\n").c_str()); }

// What is wrong with the print-log folder, or nullptr.
const char* print_log_problem(py::handle os) {
    py::object path = os.attr("path");
    // Without its trailing separator, which would make a file look missing.
    py::object folder = path.attr("normpath")(ordergate::platform::kPrintLogFolder);
    if (!path.attr("exists")(folder).cast<bool>()) return "is missing";
    if (!path.attr("isdir")(folder).cast<bool>()) return "is not a folder";
    py::object mode = os.attr("W_OK") | os.attr("X_OK");
    if (!os.attr("access")(folder, mode).cast<bool>()) return "is not writable";
    return nullptr;
}

}  // namespace

void warn_about_set_up() {
    py::module_ os = py::module_::import("os");
    py::object environment = os.attr("environ");
    for (const ordergate::KeySetting& key : ordergate::kKeySettings)
        if (!environment.contains(key.variable))
            warn(std::string(key.variable) + " is not set: every " + key.order_kind +
                 " order will be rejected");
    if (const char* problem = print_log_problem(os))
        warn(std::string(ordergate::platform::kPrintLogFolder) + " " + problem +
             ": print orders will fail");
}

}  // namespace launcher
