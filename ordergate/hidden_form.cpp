// The hidden form of one message: the keys' forms, made once for each key
// object, and the hiding of message bytes and log texts.
#include "hidden_form.h"

#include <utility>
#include <vector>

#include "pyglue/text.h"

namespace ordergate {
namespace {

using EscapedForms = std::vector<py::object>;
using KeyForm = HiddenForm::KeyForm;
using KeyForms = HiddenForm::KeyForms;

// text[1:len(text) - tail]: a str's body without its quotes.
py::str body(py::handle quoted, Py_ssize_t tail) {
    return py::str(quoted[py::slice(1, PyUnicode_GET_LENGTH(quoted.ptr()) - tail, 1)]);
}

// The JSON and str escaped forms of a text.
void add_escaped(EscapedForms& forms, const py::str& text) {
    using namespace pybind11::literals;
    const py::object dumps = py::module_::import("json").attr("dumps");
    for (py::object form :
         {body(dumps(text), 1), body(dumps(text, "ensure_ascii"_a = false), 1),
          body(py::repr(text + py::str("\"")), 2), body(py::repr(text + py::str("'")), 2)})
        forms.push_back(std::move(form));
}

// The codecs of the wide forms; surrogatepass gives a key with a lone
// surrogate the form a client's encoder would.
constexpr const char* kWideCodecs[] = {"utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"};

EscapedForms escaped_forms(py::handle key) {
    if (key.is_none()) return {py::none(), py::none()};
    const py::str text = py::reinterpret_borrow<py::str>(key);
    EscapedForms forms;
    add_escaped(forms, text);
    for (const char* codec : kWideCodecs) {
        const py::str wide(text.attr("encode")(codec, "surrogatepass").attr("decode")("latin-1"));
        add_escaped(forms, wide);
        forms.push_back(wide);
    }
    // Forms that are the key itself, or an earlier form, need no search.
    for (std::size_t i = 0; i < forms.size(); ++i) {
        bool repeated = forms[i].equal(key);
        for (std::size_t j = 0; j < i && !repeated; ++j) repeated = forms[i].equal(forms[j]);
        if (repeated) forms[i] = py::none();
    }
    return forms;
}

// Whether a text holds a character (the text's whole length is searched).
bool holds(py::handle text, Py_UCS4 character) {
    const Py_ssize_t at =
        PyUnicode_FindChar(text.ptr(), character, 0, PyUnicode_GET_LENGTH(text.ptr()), 1);
    if (at == -2) throw py::error_already_set();
    return at >= 0;
}

KeyForm key_form(py::object text) {
    if (text.is_none()) return {std::move(text), false, false};
    const bool nul = holds(text, 0), backslash = holds(text, '\\');
    return {std::move(text), nul, backslash};
}

// The escaped forms, then the key itself (none for no key).
KeyForms key_forms(py::handle key) {
    KeyForms forms;
    for (py::object& form : escaped_forms(key)) forms.push_back(key_form(std::move(form)));
    if (!key.is_none()) forms.push_back(key_form(py::reinterpret_borrow<py::object>(key)));
    return forms;
}

// A key's forms change only with the key object: they are made once for
// each key the module has held (a few at most), not for every message. The
// cache keeps the key alive, so that no other object takes its identity,
// and is never destroyed, so that nothing is released after the interpreter.
std::shared_ptr<const KeyForms> key_forms_of(py::handle key) {
    constexpr std::size_t kRemembered = 8;
    static auto* cache = new std::vector<std::pair<py::object, std::shared_ptr<const KeyForms>>>();
    for (const auto& [known, forms] : *cache)
        if (known.ptr() == key.ptr()) return forms;
    // Made before the cache is touched: making them runs Python code, during
    // which another thread may add to the cache.
    auto forms = std::make_shared<const KeyForms>(key_forms(key));
    while (cache->size() >= kRemembered) cache->erase(cache->begin());
    cache->emplace_back(py::reinterpret_borrow<py::object>(key), forms);
    return forms;
}

// A key's UTF-8 form, or nothing for no key (or one without a UTF-8 form,
// which no raw message can hold).
std::string_view utf8_or_empty(py::handle key) {
    std::string_view text;
    pyglue::utf8_of(key, text);
    return text;
}

}  // namespace

HiddenForm::HiddenForm(py::handle module, py::handle message, MemberCut from)
    : message_(py::reinterpret_borrow<py::object>(message)),
      from_(from),
      keys_(current_keys(module)),
      print_forms_(key_forms_of(keys_.print)),
      feed_forms_(key_forms_of(keys_.feed)),
      cut_at_end_(),
      holds_cut_value_(false) {
    if (!PyBytes_Check(message.ptr())) return;
    const std::string_view bytes = pyglue::bytes_view(message);
    cut_at_end_ = member_cut_at_end(bytes, from);
    holds_cut_value_ = holds_cut_value(bytes, from);
}

py::bytes HiddenForm::message() const {
    // A client's JSON text holds a key as JSON writes it.
    const KeyForms& print = *print_forms_;
    const KeyForms& feed = *feed_forms_;
    return py::bytes(redact_message(
        pyglue::bytes_view(message_),
        {utf8_or_empty(print[0].text), utf8_or_empty(print[1].text), utf8_or_empty(keys_.print),
         utf8_or_empty(feed[0].text), utf8_or_empty(feed[1].text), utf8_or_empty(keys_.feed)},
        from_));
}

Py_ssize_t HiddenForm::message_size() const {
    const Py_ssize_t size = PyObject_Length(message_.ptr());
    if (size < 0) throw py::error_already_set();
    return size;
}

py::str HiddenForm::parsed(py::handle value) const {
    if (holds_cut_value_) return py::str("***");
    return text(pyglue::text_form(value));
}

py::str HiddenForm::text(py::handle shown) const {
    static const pyglue::Name mask("***");
    py::str text = py::reinterpret_borrow<py::str>(shown);
    const bool nul = holds(text, 0), backslash = holds(text, '\\');
    for (const auto& [key, forms] :
         {std::pair(keys_.feed, feed_forms_.get()), std::pair(keys_.print, print_forms_.get())}) {
        if (key.is_none() || PyUnicode_GET_LENGTH(key.ptr()) == 0) continue;
        // An escaped form may hold the key itself: they go first.
        for (const KeyForm& form : *forms) {
            if (form.text.is_none() || (form.nul && !nul) || (form.backslash && !backslash))
                continue;
            const int found = PyUnicode_Contains(text.ptr(), form.text.ptr());
            if (found < 0) throw py::error_already_set();
            if (!found) continue;
            PyObject* replaced = PyUnicode_Replace(text.ptr(), form.text.ptr(), mask.get(), -1);
            if (!replaced) throw py::error_already_set();
            text = py::reinterpret_steal<py::str>(replaced);
        }
    }
    return text;
}

}  // namespace ordergate
