// The handshake keys: read from the environment, compared, and hidden in
// everything that is logged, in their plain and their escaped forms.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

#include "ordergate/interpreter_free/redact.h"
#include "pyglue/names.h"

namespace ordergate {

namespace py = pybind11;

// A handshake key's setting: the module global it is bound to, the
// environment variable it comes from, its length, and the kind of order
// it admits.
struct KeySetting {
    pyglue::Name global;
    const char* variable;
    std::size_t length;
    const char* order_kind;
};
// The print-order key, then the feed-order key.
extern const KeySetting kKeySettings[2];

// Binds PRINT_ORDER_KEY and FEED_ORDER_KEY from the environment.
void bind_keys(py::handle module);

// The forms in which a key shows when it is escaped: as JSON writes it (all
// ASCII, then as UTF-8) and as the text form of a str shows it (in single
// quotes, then in double quotes, where a quote is not escaped). A key such
// as a\b"c shows only in these forms. None for no key.
using EscapedForms = std::array<py::object, 4>;
EscapedForms escaped_forms(py::handle key);

// The handshake keys as the module holds them now: str values, or None;
// with their escaped forms (None where a form is the key itself).
struct Keys {
    py::object print;
    py::object feed;
    EscapedForms print_escaped;
    EscapedForms feed_escaped;
};
Keys current_keys(py::handle module);

// The UTF-8 form of a str in `out`; false for anything else, and for a str
// that has no UTF-8 form (lone surrogates).
bool utf8_of(py::handle value, std::string_view& out);

// Whether `candidate` is a str equal to `key` (compared in constant time).
bool key_matches(py::handle key, py::handle candidate);

// `text` with every occurrence of either key, and of its escaped forms,
// replaced by "***".
py::str hide_keys(const Keys& keys, py::str text);

// A received message, as bytes, with its shakekey values and keys hidden;
// `from` is where the connection's previous message left off.
py::bytes redact(const Keys& keys, py::handle message, MemberCut from);

}  // namespace ordergate
