/*
 * Picks one layout file, checks its text and sets that text as a global of two Python modules.
 * read_label_layout has to run after the change to the working folder, where relative names are
 * looked up; its result then goes to attach_label_layout. None stands for no file, and then
 * nothing is set. A file that cannot be read or is refused ends as LayoutFileError.
 */
#include "label_layout.h"

#include "labelpress/layout_in_force.h"
#include "pyglue/text.h"

namespace launcher {

namespace {

constexpr const char* kLayoutVariable = "ORDERGATE_LABEL";

// The file to read, or None: a file named by the option or the variable
// must exist; label.json only where it is.
py::object layout_path(const Options& options) {
    if (!options.label.is_none()) return options.label;
    py::object variables = py::module_::import("os").attr("environ");
    py::object named = variables.attr("get")(kLayoutVariable);
    // A variable set to an empty text counts as not set.
    if (!named.is_none() && py::len(named) > 0) return named;
    py::object path = py::module_::import("os").attr("path");
    if (path.attr("exists")(kFolderLayoutFile).cast<bool>()) return py::str(kFolderLayoutFile);
    return py::none();
}

py::object read_text(py::handle path) {
    // utf-8-sig drops a leading byte-order mark and reads plain UTF-8 as well.
    py::object file =
        py::module_::import("builtins").attr("open")(path, "r", py::arg("encoding") = "utf-8-sig");
    py::object text;
    try {
        text = file.attr("read")();
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
    return text;
}

}  // namespace

py::object read_label_layout(const Options& options) {
    const py::object path = layout_path(options);
    if (path.is_none()) return py::none();
    const std::string name = pyglue::printable(path);
    py::object text;
    try {
        text = read_text(path);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError) && !e.matches(PyExc_UnicodeDecodeError)) throw;
        throw LayoutFileError(name + ": cannot be read: " + pyglue::printable(e.value()));
    }
    try {
        // Called only for its check; the steps are not kept. A refusal may come as pybind11's C++
        // value_error or as a Python ValueError, so both are caught.
        labelpress::layout_steps(text, name);
    } catch (py::value_error& e) {
        throw LayoutFileError(e.what());
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        throw LayoutFileError(pyglue::printable(e.value()));
    }
    return text;
}

void attach_label_layout(py::handle server_module, py::handle text) {
    if (text.is_none()) return;
    server_module.attr(labelpress::kLayoutGlobal) = text;
    py::module_::import("labelpress").attr(labelpress::kLayoutGlobal) = text;
}

}  // namespace launcher
