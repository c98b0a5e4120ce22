// The handshake keys: their settings, read from the environment, and the
// comparison of an order's shakekey with them.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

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

// What is wrong with a key's value (its UTF-8 form), in the words the
// server's ValueError and the launcher's start-up line use; "" for none.
std::string key_problem(const KeySetting& setting, std::string_view value);

// Binds PRINT_ORDER_KEY and FEED_ORDER_KEY from the environment.
void bind_keys(py::handle module);

// The handshake keys as the module holds them now: str values, or None.
struct Keys {
    py::object print;
    py::object feed;
};
Keys current_keys(py::handle module);

// Whether `candidate` is a str equal to `key` (compared in constant time).
bool key_matches(py::handle key, py::handle candidate);

}  // namespace ordergate
