// Reading the keys file: each NAME=value line of a key sets that key in
// the environment; any other line that is not blank or a comment fails, and
// so does a key of the wrong length. The keys in the environment are
// checked as the server module checks them, so that a failure names where
// the key came from.
#include "keys_file.h"

#include <string>

#include "ordergate/environment.h"
#include "ordergate/interpreter_free/handshake.h"
#include "ordergate/keys.h"
#include "pyglue/text.h"
#include "start_up_failure.h"

namespace launcher {
namespace {

const ordergate::KeySetting* key_setting(const std::string& name) {
    for (const ordergate::KeySetting& key : ordergate::kKeySettings)
        if (name == key.variable) return &key;
    return nullptr;
}

// What is wrong with a key's value, or "".
std::string key_problem(const ordergate::KeySetting& key, const std::string& value) {
    switch (ordergate::check_key(value, key.length)) {
    case ordergate::KeyProblem::none:
        return "";
    case ordergate::KeyProblem::not_ascii:
        return std::string(key.variable) + " must hold ASCII characters only";
    case ordergate::KeyProblem::wrong_length:
        break;
    }
    return std::string(key.variable) + " must be exactly " + std::to_string(key.length) +
           " characters long";
}

constexpr const char* kNewKeys = ": write fresh ones with `ordergate-order-client new-keys`";

// The file's lines; StartUpFailure when it cannot be read.
py::list read_lines(py::handle path) {
    using namespace pybind11::literals;
    try {
        // utf-8-sig: UTF-8 with or without the byte-order mark that Windows
        // editors write.
        py::object file =
            py::module_::import("io").attr("open")(path, "r", "encoding"_a = "utf-8-sig");
        py::list lines;
        try {
            lines = file.attr("read")().attr("splitlines")();
        } catch (py::error_already_set&) {
            file.attr("close")();
            throw;
        }
        file.attr("close")();
        return lines;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError) && !e.matches(PyExc_UnicodeDecodeError)) throw;
        throw StartUpFailure("cannot read the keys file " + pyglue::printable(path) + ": " +
                             pyglue::printable(e.value()));
    }
}

}  // namespace

void load_keys_file(py::handle path) {
    py::object environment = py::module_::import("os").attr("environ");
    const py::list lines = read_lines(path);

    std::size_t number = 0;
    for (py::handle line : lines) {
        ++number;
        const std::string text = py::str(line).attr("strip")().cast<std::string>();
        if (text.empty() || text[0] == '#') continue;
        const std::size_t equals = text.find('=');
        const std::string name = text.substr(0, equals);
        const ordergate::KeySetting* key =
            equals == std::string::npos ? nullptr : key_setting(name);
        const std::string where =
            "the keys file " + pyglue::printable(path) + " line " + std::to_string(number);
        if (!key)
            throw StartUpFailure(where +
                                 " is not ORDERGATE_PRINT_KEY=... or ORDERGATE_FEED_KEY=...");
        const std::string value = text.substr(equals + 1);
        const std::string problem = key_problem(*key, value);
        if (!problem.empty()) throw StartUpFailure(where + ": " + problem + kNewKeys);
        environment[py::str(name)] = py::str(value);
    }
}

void load_working_folder_keys() {
    py::module_ os = py::module_::import("os");
    for (const ordergate::KeySetting& key : ordergate::kKeySettings)
        if (os.attr("environ").contains(key.variable)) return;
    if (os.attr("path").attr("isfile")(kFolderKeysFile).cast<bool>())
        load_keys_file(py::str(kFolderKeysFile));
}

void check_environment_keys() {
    for (const ordergate::KeySetting& key : ordergate::kKeySettings) {
        std::string value;  // as the server module reads it: its UTF-8 form
        if (ordergate::environment_setting(key.variable, value).is_none()) continue;
        const std::string problem = key_problem(key, value);
        if (!problem.empty())
            throw StartUpFailure("the environment variable " + problem + kNewKeys);
    }
}

}  // namespace launcher
