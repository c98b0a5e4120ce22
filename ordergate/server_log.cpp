// Log lines, texts and the hiding of keys in everything that is logged.
#include <string>
#include <utility>

#include "redact.h"
#include "server.h"

namespace ordergate {
namespace {

const pyglue::Name kLogger("logger"), kInfo("info"), kWarning("warning"), kError("error");

void log(py::handle module, const pyglue::Name& level, py::handle text) {
    pyglue::attr(pyglue::global(module, kLogger), level)(text);
}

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

void log_info(py::handle module, py::handle text) { log(module, kInfo, text); }
void log_warning(py::handle module, py::handle text) { log(module, kWarning, text); }
void log_error(py::handle module, py::handle text) { log(module, kError, text); }

py::str join(std::initializer_list<py::handle> parts) {
    py::object text = py::str("");
    for (py::handle part : parts) {
        PyObject* joined = PyUnicode_Concat(text.ptr(), part.ptr());
        if (!joined) throw py::error_already_set();
        text = py::reinterpret_steal<py::object>(joined);
    }
    return py::reinterpret_steal<py::str>(text.release());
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

std::string_view bytes_view(py::handle bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.ptr(), &data, &size) < 0) throw py::error_already_set();
    return std::string_view(data, static_cast<std::size_t>(size));
}

py::bytes redact(const Keys& keys, py::handle message, ValueCut from) {
    // A client's JSON text holds a key as JSON writes it.
    const EscapedForms& print = keys.print_escaped;
    const EscapedForms& feed = keys.feed_escaped;
    return py::bytes(redact_message(
        bytes_view(message),
        {utf8_or_empty(print[0]), utf8_or_empty(print[1]), utf8_or_empty(keys.print),
         utf8_or_empty(feed[0]), utf8_or_empty(feed[1]), utf8_or_empty(keys.feed)},
        from));
}

}  // namespace ordergate
