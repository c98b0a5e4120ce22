// The handshake keys: settings from the environment, checked when they are
// bound, and compared in constant time.
#include "keys.h"

#include <string>
#include <string_view>

#include "environment.h"
#include "ordergate/interpreter_free/handshake.h"
#include "pyglue/text.h"

namespace ordergate {

// The order of the entries matters: current_keys takes index 0 as the print key and index 1 as the
// feed key. The longer length, 35, is also kMostCarriedValueCharacters in redact.h, so a longer
// key needs that constant raised with it.
const KeySetting kKeySettings[2] = {
    {pyglue::Name("PRINT_ORDER_KEY"), "ORDERGATE_PRINT_KEY", 20, "print"},
    {pyglue::Name("FEED_ORDER_KEY"), "ORDERGATE_FEED_KEY", 35, "feed"},
};

std::string key_problem(const KeySetting& setting, std::string_view value) {
    switch (check_key(value, setting.length)) {
    case KeyProblem::none:
        return "";
    case KeyProblem::not_ascii:
        return std::string(setting.variable) + " must hold ASCII characters only";
    case KeyProblem::wrong_length:
        // Leaves the switch for the length message below, such as "ORDERGATE_PRINT_KEY must be
        // exactly 20 characters long".
        break;
    }
    return std::string(setting.variable) + " must be exactly " + std::to_string(setting.length) +
           " characters long";
}

namespace {

// The value of an environment variable, checked; None when it is unset.
py::object key_from_environment(const KeySetting& setting) {
    std::string utf8;
    py::object value = environment_setting(setting.variable, utf8);
    // An unset variable is no error: it skips the check and its global is bound to None.
    if (value.is_none()) return value;
    const std::string problem = key_problem(setting, utf8);
    // Raised while the module executes, so a malformed key stops the load. The text names the
    // variable and the rule, not the value.
    if (!problem.empty()) throw py::value_error(problem);
    return value;
}

py::object key_global(py::handle module, const pyglue::Name& name) {
    PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(module.ptr()), name.get());
    // A null result means either a missing name or a failed lookup; only the pending exception
    // tells them apart.
    if (!value && PyErr_Occurred()) throw py::error_already_set();
    if (!value || !PyUnicode_Check(value)) return py::none();
    // The dictionary lends its reference; taking one here keeps the key alive if the global is
    // rebound meanwhile.
    return py::reinterpret_borrow<py::object>(value);
}

}  // namespace

void bind_keys(py::handle module) {
    for (const KeySetting& setting : kKeySettings)
        pyglue::set_global(module, setting.global, key_from_environment(setting));
}

Keys current_keys(py::handle module) {
    py::object print = key_global(module, kKeySettings[0].global);
    py::object feed = key_global(module, kKeySettings[1].global);
    return Keys{print, feed};
}

bool key_matches(py::handle key, py::handle candidate) {
    std::string_view secret, guess;
    if (!pyglue::utf8_of(key, secret) || !pyglue::utf8_of(candidate, guess)) return false;
    return keys_equal(secret, guess);
}

}  // namespace ordergate
