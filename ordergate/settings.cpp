// The handshake keys: settings from the environment, never shown anywhere.
#include <string>
#include <utility>
#include <vector>

#include "handshake.h"
#include "server.h"

namespace ordergate {
namespace {

struct KeySetting {
    pyglue::Name global;
    const char* variable;
    std::size_t length;
};

const KeySetting kKeySettings[] = {
    {pyglue::Name("PRINT_ORDER_KEY"), "ORDERGATE_PRINT_KEY", 20},
    {pyglue::Name("FEED_ORDER_KEY"), "ORDERGATE_FEED_KEY", 35},
};

// The value of an environment variable, checked; None when it is unset.
py::object key_from_environment(const KeySetting& setting) {
    py::object value = py::module_::import("os").attr("environ").attr("get")(setting.variable);
    if (value.is_none()) return value;
    PyObject* encoded = PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogatepass");
    if (!encoded) throw py::error_already_set();
    const std::string utf8 = py::reinterpret_steal<py::bytes>(encoded);
    switch (check_key(utf8, setting.length)) {
    case KeyProblem::none:
        break;
    case KeyProblem::not_ascii:
        throw py::value_error(std::string(setting.variable) + " must hold ASCII characters only");
    case KeyProblem::wrong_length:
        throw py::value_error(std::string(setting.variable) + " must be exactly " +
                              std::to_string(setting.length) + " characters long");
    }
    return value;
}

py::object key_global(py::handle module, const pyglue::Name& name) {
    PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(module.ptr()), name.get());
    if (!value && PyErr_Occurred()) throw py::error_already_set();
    if (!value || !PyUnicode_Check(value)) return py::none();
    return py::reinterpret_borrow<py::object>(value);
}

}  // namespace

void bind_keys(py::handle module) {
    for (const KeySetting& setting : kKeySettings)
        pyglue::set_global(module, setting.global, key_from_environment(setting));
}

namespace {

// A key's escaped forms change only with the key object: they are made once
// for each key the module has held (a few at most), not for every message.
// The cache keeps the key alive, so that no other object takes its identity,
// and is never destroyed, so that nothing is released after the interpreter.
const EscapedForms& escaped_forms_of(py::handle key) {
    constexpr std::size_t kRemembered = 8;
    static auto* cache = new std::vector<std::pair<py::object, EscapedForms>>();
    for (const auto& [known, forms] : *cache)
        if (known.ptr() == key.ptr()) return forms;
    if (cache->size() == kRemembered) cache->erase(cache->begin());
    cache->emplace_back(py::reinterpret_borrow<py::object>(key), escaped_forms(key));
    return cache->back().second;
}

}  // namespace

Keys current_keys(py::handle module) {
    py::object print = key_global(module, kKeySettings[0].global);
    py::object feed = key_global(module, kKeySettings[1].global);
    return Keys{print, feed, escaped_forms_of(print), escaped_forms_of(feed)};
}

bool utf8_of(py::handle value, std::string_view& out) {
    if (!PyUnicode_Check(value.ptr())) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!data) {
        PyErr_Clear();  // lone surrogates: such a text equals no key
        return false;
    }
    out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

bool key_matches(py::handle key, py::handle candidate) {
    std::string_view secret, guess;
    if (!utf8_of(key, secret) || !utf8_of(candidate, guess)) return false;
    return keys_equal(secret, guess);
}

}  // namespace ordergate
