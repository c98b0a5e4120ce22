// The handshake keys: settings from the environment, compared in constant
// time, and hidden in everything that is logged (see keys.h).
#include "keys.h"

#include <string>
#include <utility>
#include <vector>

#include "environment.h"
#include "ordergate/interpreter_free/handshake.h"
#include "pyglue/text.h"

namespace ordergate {

const KeySetting kKeySettings[2] = {
    {pyglue::Name("PRINT_ORDER_KEY"), "ORDERGATE_PRINT_KEY", 20, "print"},
    {pyglue::Name("FEED_ORDER_KEY"), "ORDERGATE_FEED_KEY", 35, "feed"},
};

namespace {

// The value of an environment variable, checked; None when it is unset.
py::object key_from_environment(const KeySetting& setting) {
    std::string utf8;
    py::object value = environment_setting(setting.variable, utf8);
    if (value.is_none()) return value;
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

namespace {

// A key's UTF-8 form, or nothing for no key (or one without a UTF-8 form,
// which no raw message can hold).
std::string_view utf8_or_empty(py::handle key) {
    std::string_view text;
    utf8_of(key, text);
    return text;
}

// text[1:len(text) - tail]: a str's body without its quotes.
py::str body(py::handle quoted, Py_ssize_t tail) {
    return py::str(quoted[py::slice(1, PyUnicode_GET_LENGTH(quoted.ptr()) - tail, 1)]);
}

}  // namespace

EscapedForms escaped_forms(py::handle key) {
    using namespace pybind11::literals;
    if (key.is_none()) return {py::none(), py::none(), py::none(), py::none()};
    const py::object dumps = py::module_::import("json").attr("dumps");
    const py::str text = py::reinterpret_borrow<py::str>(key);
    EscapedForms forms{body(dumps(text), 1), body(dumps(text, "ensure_ascii"_a = false), 1),
                       body(py::repr(text + py::str("\"")), 2),
                       body(py::repr(text + py::str("'")), 2)};
    // Forms that are the key itself, or an earlier form, need no search.
    for (std::size_t i = 0; i < forms.size(); ++i) {
        bool repeated = forms[i].equal(key);
        for (std::size_t j = 0; j < i && !repeated; ++j) repeated = forms[i].equal(forms[j]);
        if (repeated) forms[i] = py::none();
    }
    return forms;
}

py::str hide_keys(const Keys& keys, py::str text) {
    static const py::str mask("***");
    for (const auto& [key, escaped] : {std::pair(keys.feed, keys.feed_escaped),
                                        std::pair(keys.print, keys.print_escaped)}) {
        if (key.is_none() || PyUnicode_GET_LENGTH(key.ptr()) == 0) continue;
        // An escaped form may hold the key itself: they go first.
        for (py::handle form :
             std::initializer_list<py::handle>{escaped[0], escaped[1], escaped[2], escaped[3], key}) {
            if (form.is_none()) continue;
            const int found = PyUnicode_Contains(text.ptr(), form.ptr());
            if (found < 0) throw py::error_already_set();
            if (!found) continue;
            PyObject* replaced = PyUnicode_Replace(text.ptr(), form.ptr(), mask.ptr(), -1);
            if (!replaced) throw py::error_already_set();
            text = py::reinterpret_steal<py::str>(replaced);
        }
    }
    return text;
}

py::bytes redact(const Keys& keys, py::handle message, MemberCut from) {
    // A client's JSON text holds a key as JSON writes it.
    const EscapedForms& print = keys.print_escaped;
    const EscapedForms& feed = keys.feed_escaped;
    return py::bytes(redact_message(
        pyglue::bytes_view(message),
        {utf8_or_empty(print[0]), utf8_or_empty(print[1]), utf8_or_empty(keys.print),
         utf8_or_empty(feed[0]), utf8_or_empty(feed[1]), utf8_or_empty(keys.feed)},
        from));
}

}  // namespace ordergate
