// The print log: one JSON file for every order that is printed, exactly as
// json.dump writes the order, in a file of its own that never replaces
// another and that appears under its name only once it is complete.
#include "print_log.h"

#include <memory>
#include <string>

#include "ordergate/interpreter_free/log_file_name.h"
#include "platform.h"
#include "pyglue/names.h"
#include "pyglue/text.h"

namespace ordergate {
namespace {

using namespace pybind11::literals;

const pyglue::Name kOpen("open"), kJson("json"), kDumps("dumps"), kWrite("write"),
    kClose("close"), kLink("link"), kRename("rename"), kUnlink("unlink"), kUrandom("urandom"),
    kHex("hex");

// Same id in the same second: "<id>_<time>_1.json", "_2", ... Bounded so
// that a folder that refuses every name ends in the last error.
constexpr unsigned kMaxNumbered = 100000;

std::u32string code_points(py::handle text) {
    const Py_ssize_t length = PyUnicode_GetLength(text.ptr());
    if (length < 0) throw py::error_already_set();
    std::unique_ptr<Py_UCS4, decltype(&PyMem_Free)> copy(PyUnicode_AsUCS4Copy(text.ptr()),
                                                         &PyMem_Free);
    if (!copy) throw py::error_already_set();
    return std::u32string(reinterpret_cast<const char32_t*>(copy.get()),
                          static_cast<std::size_t>(length));
}

// Tries for a temporary name that is free; bounded so that a folder that
// refuses every name ends in the last error.
constexpr unsigned kMaxTemporaryAttempts = 100;

py::str in_folder(py::handle name) {
    return pyglue::join({py::str(platform::kPrintLogFolder), name});
}

// A name that no print-log file has: hidden, random, ".tmp".
py::str temporary_name() {
    py::object random = pyglue::attr(py::module_::import("os"), kUrandom)(8);
    return pyglue::join({py::str(".print-log-"), pyglue::attr(random, kHex)(), py::str(".tmp")});
}

// A clean-up step after a failure. The failure that brought us here is the
// one the order reports, so an ordinary error of the clean-up is not
// reported in its place; an interrupt or an exit still goes through.
template <class Step>
void clean_up(Step step) {
    try {
        step();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

void remove_file(py::handle path) {
    clean_up([&] { pyglue::attr(py::module_::import("os"), kUnlink)(path); });
}

// After a failure: the temporary file is closed and removed.
void discard(py::handle file, py::handle path) {
    clean_up([&] { pyglue::attr(file, kClose)(); });
    remove_file(path);
}

// Writes the text to a new file under a temporary name in the print-log
// folder, in text mode with the interpreter's default encoding, and
// returns its path; nothing is left behind when that fails.
py::str write_temporary(py::handle module, py::handle text) {
    py::object open = pyglue::global(module, kOpen);
    for (unsigned attempt = 0;; ++attempt) {
        py::str path = in_folder(temporary_name());
        py::object file;
        try {
            file = open(path, "x");
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_FileExistsError) || attempt == kMaxTemporaryAttempts) throw;
            continue;
        }
        try {
            pyglue::attr(file, kWrite)(text);
            pyglue::attr(file, kClose)();
        } catch (py::error_already_set&) {
            discard(file, path);
            throw;
        }
        return path;
    }
}

// Gives the complete temporary file its final name, "<id>_<time>.json" or
// the first free numbered one, never replacing an existing file.
py::str publish(const std::u32string& id, const std::string& time, py::handle temporary) {
    py::object os = py::module_::import("os");
    for (unsigned n = 0;; ++n) {
        py::str name(log_file_name(id, time, n));
        try {
            pyglue::attr(os, platform::kPrintLogByHardLink ? kLink : kRename)(temporary,
                                                                           in_folder(name));
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_FileExistsError) || n == kMaxNumbered) throw;
            continue;
        }
        if (platform::kPrintLogByHardLink) pyglue::attr(os, kUnlink)(temporary);
        return name;
    }
}

}  // namespace

py::str write_print_log(py::handle module, py::handle extracted_id, py::handle current_time,
                        py::handle order) {
    const std::u32string id = code_points(pyglue::text_form(extracted_id));
    const std::string time = pyglue::text_form(current_time).cast<std::string>();
    py::object text = pyglue::attr(pyglue::global(module, kJson), kDumps)(order, "indent"_a = 4);
    py::str temporary = write_temporary(module, text);
    try {
        return publish(id, time, temporary);
    } catch (py::error_already_set&) {
        remove_file(temporary);
        throw;
    }
}

}  // namespace ordergate
