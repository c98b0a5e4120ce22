// The print log: one JSON file for every order that is printed, in a file of
// its own that never replaces another.
#include <memory>
#include <string>

#include "ordergate/interpreter_free/log_file_name.h"
#include "functions.h"
#include "keys.h"
#include "platform.h"
#include "pyglue/text.h"

namespace ordergate {
namespace {

using namespace pybind11::literals;

const pyglue::Name kOpen("open"), kJson("json"), kDumps("dumps"), kWrite("write"), kClose("close");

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

// Creates a file that did not exist (mode "x"): an order never overwrites
// another's file, also when two threads pick the same name at once.
std::pair<py::object, py::str> create_new_file(py::handle module, const std::u32string& id,
                                               const std::string& time) {
    py::object open = pyglue::global(module, kOpen);
    for (unsigned n = 0;; ++n) {
        py::str name(log_file_name(id, time, n));
        try {
            py::object file = open(pyglue::join({py::str(platform::kPrintLogFolder), name}), "x");
            return {file, name};
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_FileExistsError) || n == kMaxNumbered) throw;
        }
    }
}

}  // namespace

py::str write_print_log(py::handle module, const Keys& keys, py::handle extracted_id,
                        py::handle current_time, py::handle order) {
    const std::u32string id = code_points(hide_keys(keys, pyglue::text_form(extracted_id)));
    auto [file, name] = create_new_file(module, id, pyglue::text_form(current_time).cast<std::string>());
    try {
        py::object text = pyglue::attr(pyglue::global(module, kJson), kDumps)(order, "indent"_a = 4);
        pyglue::attr(file, kWrite)(hide_keys(keys, text));
    } catch (py::error_already_set&) {
        pyglue::attr(file, kClose)();
        throw;
    }
    pyglue::attr(file, kClose)();
    return name;
}

}  // namespace ordergate
