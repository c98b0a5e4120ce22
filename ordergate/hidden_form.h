// The hidden form of one received message: what every log and console line
// of the message shows in place of the handshake keys. It is made once per
// message, from the keys the module holds at that moment, the message's
// bytes and where the connection's previous message left a cut shakekey
// member off.
#pragma once
#include <memory>
#include <vector>

#include <pybind11/pybind11.h>

#include "keys.h"
#include "ordergate/interpreter_free/redact.h"

namespace ordergate {

namespace py = pybind11;

class HiddenForm {
public:
    // The forms in which a key shows other than itself: escaped as JSON
    // writes it (all ASCII, then as UTF-8) and as the text form of a str
    // shows it (in single quotes, then in double quotes, where a quote is not
    // escaped); then its UTF-16 and UTF-32 forms (either byte order) read a
    // byte to a character, as a text holds them that JSON escapes or bytes
    // read as Latin-1 made, each also in those escaped forms. None for no
    // key, and where a form is the key itself or an earlier one. After them
    // the key itself. Each with whether it holds a NUL (the wide forms) or
    // a backslash (the escaped ones): only a text that holds one can hold
    // it, and most texts hold neither.
    struct KeyForm {
        py::object text;
        bool nul, backslash;
    };
    using KeyForms = std::vector<KeyForm>;

    HiddenForm(py::handle module, py::handle message, MemberCut from);

    // The keys that decide the message's handshake.
    const Keys& keys() const { return keys_; }

    // The message's bytes with its shakekey values, the rest of a member
    // that the previous message cut, and every key hidden.
    py::bytes message() const;

    // The length of the message's bytes.
    Py_ssize_t message_size() const;

    // The text form of what the message parsed to. A message that goes on
    // with a cut shakekey value may parse by itself (a number, a string, a
    // list): then the whole text is hidden.
    py::str parsed(py::handle value) const;

    // Any other text of the message's lines with every key, plain or
    // escaped, hidden.
    py::str text(py::handle text) const;

    // Where this message leaves a shakekey member off, for the next one.
    MemberCut cut_at_end() const { return cut_at_end_; }

private:
    py::object message_;
    MemberCut from_;
    Keys keys_;
    std::shared_ptr<const KeyForms> print_forms_;
    std::shared_ptr<const KeyForms> feed_forms_;
    MemberCut cut_at_end_;
    bool holds_cut_value_;
};

}  // namespace ordergate
