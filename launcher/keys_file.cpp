// Reading the keys file: each NAME=value line of a key sets that key in
// the environment; any other line that is not blank or a comment fails.
#include "keys_file.h"

#include <string>

#include "ordergate/keys.h"

namespace launcher {
namespace {

bool is_key_variable(const std::string& name) {
    for (const ordergate::KeySetting& key : ordergate::kKeySettings)
        if (name == key.variable) return true;
    return false;
}

}  // namespace

void load_keys_file(py::handle path) {
    using namespace pybind11::literals;
    py::object environment = py::module_::import("os").attr("environ");
    // utf-8-sig: UTF-8 with or without the byte-order mark that Windows
    // editors write.
    py::object file = py::module_::import("io").attr("open")(path, "r", "encoding"_a = "utf-8-sig");
    py::list lines;
    try {
        lines = file.attr("read")().attr("splitlines")();
    } catch (py::error_already_set&) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();

    std::size_t number = 0;
    for (py::handle line : lines) {
        ++number;
        const std::string text = py::str(line).attr("strip")().cast<std::string>();
        if (text.empty() || text[0] == '#') continue;
        const std::size_t equals = text.find('=');
        const std::string name = text.substr(0, equals);
        if (equals == std::string::npos || !is_key_variable(name)) {
            // Made as a str: a file name may hold what has no UTF-8 form.
            const py::object message =
                py::str("the keys file ") + py::str(path) +
                py::str(" line " + std::to_string(number) +
                        " is not ORDERGATE_PRINT_KEY=... or ORDERGATE_FEED_KEY=...");
            PyErr_SetObject(PyExc_ValueError, message.ptr());
            throw py::error_already_set();
        }
        environment[py::str(name)] = py::str(text.substr(equals + 1));
    }
}

}  // namespace launcher
