// Removing the print logs that an earlier run left unfinished, the check
// of the printer library, and the warnings about unset keys and a print-log
// folder that cannot hold files.
#include "start_up_checks.h"

#include <pybind11/pybind11.h>

#include <iterator>
#include <optional>
#include <string>

#include "console.h"
#include "ordergate/keys.h"
#include "ordergate/platform.h"
#include "ordergate/start_up.h"
#include "pyglue/text.h"
#include "start_up_failure.h"

namespace launcher {
namespace {

namespace py = pybind11;

// Print-log files are written under ".print-log-*.tmp" first; one that is
// older than this was left by a run that ended in the middle of an order.
constexpr double kUnfinishedAfterSeconds = 60;
constexpr const char* kTemporaryPrefix = ".print-log-";
constexpr const char* kTemporarySuffix = ".tmp";

void warn(const std::string& text) {
    write_stderr(("ordergate-server: warning: " + text + "\n").c_str());
}

// The print-log folder without its trailing separator, which would make a
// file look missing.
py::object print_log_folder(py::handle os) {
    return os.attr("path").attr("normpath")(ordergate::platform::kPrintLogFolder);
}

bool is_unfinished_print_log(py::handle entry, double now) {
    py::object name = entry.attr("name");
    if (!name.attr("startswith")(kTemporaryPrefix).cast<bool>() ||
        !name.attr("endswith")(kTemporarySuffix).cast<bool>())
        return false;
    using namespace pybind11::literals;
    if (!entry.attr("is_file")("follow_symlinks"_a = false).cast<bool>()) return false;
    const double modified =
        entry.attr("stat")("follow_symlinks"_a = false).attr("st_mtime").cast<double>();
    return now - modified > kUnfinishedAfterSeconds;
}

// Trying a file is the one test that holds on every platform and file
// system (os.access says yes for any folder on Windows, and for a read-only
// mount as well). Returns what went wrong, or nothing.
std::optional<std::string> cannot_hold_a_file(py::handle os, py::handle folder) {
    py::object pid = os.attr("getpid")();
    const std::string name =
        std::string(kTemporaryPrefix) + "check-" + pyglue::printable(pid) + kTemporarySuffix;
    py::object path = os.attr("path").attr("join")(folder, py::str(name));
    try {
        py::object file = py::module_::import("builtins").attr("open")(path, "x");
        try {
            file.attr("write")("check");
        } catch (py::error_already_set&) {
            file.attr("close")();
            os.attr("unlink")(path);
            throw;
        }
        file.attr("close")();
        os.attr("unlink")(path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        py::object reason = e.value().attr("strerror");
        return "cannot hold a file (" + pyglue::printable(reason.is_none() ? e.value() : reason) +
               ")";
    }
    return std::nullopt;
}

// What is wrong with the print-log folder, or nothing.
std::optional<std::string> print_log_problem(py::handle os) {
    py::object path = os.attr("path");
    py::object folder = print_log_folder(os);
    if (!path.attr("exists")(folder).cast<bool>()) return std::string("is missing");
    if (!path.attr("isdir")(folder).cast<bool>()) return std::string("is not a folder");
    return cannot_hold_a_file(os, folder);
}

}  // namespace

void remove_unfinished_print_logs() {
    py::module_ os = py::module_::import("os");
    const double now = py::module_::import("time").attr("time")().cast<double>();
    py::object entries;
    try {
        entries = py::list(os.attr("scandir")(print_log_folder(os)));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return;  // no folder to clean: the check below tells
    }
    int removed = 0;
    for (py::handle entry : entries) {
        try {
            if (!is_unfinished_print_log(entry, now)) continue;
            os.attr("unlink")(entry.attr("path"));
            ++removed;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            warn("could not remove the unfinished print log " +
                 pyglue::printable(entry.attr("path")) + ": " + pyglue::printable(e.value()));
        }
    }
    if (removed > 0)
        warn("removed " + std::to_string(removed) + " unfinished print-log file" +
             (removed == 1 ? "" : "s") + " (" + kTemporaryPrefix + "*" + kTemporarySuffix +
             ") left by an earlier run");
}

void check_printer_library() {
    py::module_ os = py::module_::import("os");
    py::object path = os.attr("path").attr("normpath")(ordergate::kPrinterLibrary);
    if (os.attr("path").attr("isfile")(path).cast<bool>()) return;
    throw StartUpFailure("no printer library at " +
                         pyglue::printable(os.attr("path").attr("abspath")(path)) +
                         ": serve in a working folder (--workdir DIR), or make one with "
                         "`ordergate-server init DIR`");
}

std::vector<SetUpProblem> set_up_problems(bool with_library) {
    py::module_ os = py::module_::import("os");
    py::object environment = os.attr("environ");
    std::vector<SetUpProblem> problems;
    std::size_t unset = 0;
    for (const ordergate::KeySetting& key : ordergate::kKeySettings)
        if (!environment.contains(key.variable)) ++unset;
    // Both keys unset turn every order away; one turns away its own kind.
    const bool no_keys = unset == std::size(ordergate::kKeySettings);
    for (const ordergate::KeySetting& key : ordergate::kKeySettings)
        if (!environment.contains(key.variable))
            problems.push_back({std::string(key.variable) + " is not set: every " + key.order_kind +
                                    " order will be rejected",
                                no_keys});
    if (auto problem = print_log_problem(os))
        problems.push_back({std::string(ordergate::platform::kPrintLogFolder) + " " + *problem +
                                ": print orders will fail",
                            true});
    if (with_library && !os.attr("path").attr("isfile")(ordergate::kPrinterLibrary).cast<bool>())
        problems.push_back(
            {std::string("the printer library ") +
                 pyglue::printable(os.attr("path").attr("normpath")(ordergate::kPrinterLibrary)) +
                 " is missing: orders cannot be printed",
             true});
    return problems;
}

void warn_about_set_up() {
    for (const SetUpProblem& problem : set_up_problems(false)) warn(problem.text);
}

}  // namespace launcher
