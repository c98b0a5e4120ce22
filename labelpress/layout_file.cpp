/*
 * Turns the JSON text of a layout file into a checked Layout. Python's json module parses it,
 * read_layout walks the resulting dicts and lists, and check_layout then judges the values.
 * Reading settles types and names, and leaves most ranges to the check. Faults travel as thrown
 * Bad values up to layout_from_text, which raises them as a Python ValueError naming the file and
 * the place. All of it works on Python objects, so the caller holds the GIL.
 */
#include "layout_file.h"

#include <optional>

#include "labelpress/layout/check.h"
#include "pyglue/names.h"
#include "pyglue/text.h"

namespace labelpress {

namespace {

using layout::Item;
using layout::Kind;

// What is wrong with the file, where: thrown by the reader, as the check
// returns it.
using Bad = layout::Fault;

// Looks through the same two tables that read_item reads from, so a member added to a table is
// both accepted and read.
bool is_allowed(Kind kind, const std::string& key) {
    if (key == "kind" || key == "comment") return true;
    for (const auto* members : {&layout::common_members(), &layout::kind_members(kind)})
        for (const layout::KindMember& member : *members)
            if (key == member.name) return true;
    return false;
}

// The item's members, read one by one; the first that is wrong is thrown.
class ItemReader {
public:
    // Keeps only a borrowed handle, so the object must outlive the reader. It may be made before
    // the object is known to be a dict, as long as only fail is called until then.
    ItemReader(py::handle object, std::string where) : object_(object), where_(std::move(where)) {}

    // Gives an empty object for an absent key. A JSON null is None, which counts as a value, so it
    // does not fall back to the default.
    py::object get(const char* key) const {
        PyObject* value = PyDict_GetItemString(object_.ptr(), key);  // borrowed, or null
        return value ? py::reinterpret_borrow<py::object>(value) : py::object();
    }

    void text(const char* key, std::string& out) const {
        const py::object value = get(key);
        // An absent key leaves out as it was, which is how an item keeps its defaults; number does
        // the same.
        if (!value) return;
        std::string_view utf8;
        if (!pyglue::utf8_of(value, utf8)) fail(std::string(key) + " must be a text");
        out.assign(utf8);
    }

    void number(const char* key, int& out) const {
        const py::object value = get(key);
        if (!value) return;
        // Python's bool is a subclass of int, so without the second test true would be read as 1.
        if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr()))
            fail(std::string(key) + " must be a whole number");
        int overflow = 0;
        const long n = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
        // An integer too big for long sets overflow instead of raising. The limit of a million
        // also keeps sums such as x + width in the check well within an int.
        if (overflow || n < -1000000 || n > 1000000) fail(std::string(key) + " is out of range");
        out = static_cast<int>(n);
    }

    // A number, or one of the names given for 0, 1, 2, ...
    void number_or_name(const char* key, int& out, std::initializer_list<const char*> names) const {
        const py::object value = get(key);
        // Anything but a string goes to number, which also deals with an absent key.
        if (!value || !PyUnicode_Check(value.ptr())) return number(key, out);
        const std::string name = pyglue::printable(value);
        // A name's position is its value: with regular, italic, bold, bold italic, "bold" gives 2.
        int i = 0;
        for (const char* known : names) {
            if (name == known) {
                out = i;
                return;
            }
            ++i;
        }
        fail(std::string(key) + " \"" + name + "\" is not one of its names");
    }

    // Throws a C++ value, not a Python error; being noreturn, it lets callers go on without a
    // return after it.
    [[noreturn]] void fail(std::string reason) const { throw Bad{where_, std::move(reason)}; }

private:
    py::handle object_;
    std::string where_;
};

Kind kind_of(const ItemReader& reader) {
    std::string name;
    reader.text("kind", name);
    // Set only when kind_from_name succeeds; the other path ends in fail.
    Kind kind;
    if (name.empty()) reader.fail("an item needs a kind");
    if (!layout::kind_from_name(name, kind)) reader.fail("unknown kind \"" + name + "\"");
    return kind;
}

// Refuses unknown members, so that a misspelt "hieght" is reported and does not silently leave the
// default height in place.
void check_members(py::handle object, Kind kind, const ItemReader& reader) {
    PyObject *key, *value;
    Py_ssize_t at = 0;
    while (PyDict_Next(object.ptr(), &at, &key, &value)) {
        const std::string name = pyglue::printable(key);
        if (!PyUnicode_Check(key) || !is_allowed(kind, name))
            reader.fail(std::string("a ") + layout::kind_name(kind) + " has no member \"" + name +
                        "\"");
    }
}

// Readable text: a number 0 to 3, or true (centred) and false (none).
void readable(const ItemReader& reader, const char* key, int& out) {
    const py::object value = reader.get(key);
    // Tested before number, which refuses true and false.
    if (value && PyBool_Check(value.ptr())) {
        out = value.ptr() == Py_True ? 2 : 0;
        return;
    }
    reader.number(key, out);
}

// Error correction as a letter ('?' for a longer text: the check names it).
void ecc(const ItemReader& reader, const char* key, char& out) {
    std::string letter;
    reader.text(key, letter);
    // An absent or empty value keeps the item's default letter.
    if (!letter.empty()) out = letter.size() == 1 ? letter[0] : '?';
}

// The QR mask as 0 to 8 or "S0" to "S8".
void mask(const ItemReader& reader, const char* key, int& out) {
    const py::object value = reader.get(key);
    if (!value || !PyUnicode_Check(value.ptr())) return reader.number(key, out);
    const std::string text = pyglue::printable(value);
    // "S7" gives '7' - '0' = 7. A mask given as a plain number is not limited to 8 here; the check
    // does that.
    if (text.size() != 2 || text[0] != 'S' || text[1] < '0' || text[1] > '8')
        reader.fail(std::string(key) + " must be 0 to 8 or S0 to S8");
    out = text[1] - '0';
}

void read_member(const ItemReader& reader, const layout::KindMember& member, Item& item) {
    using layout::Value;
    // The Value of a table row must fit its field's type, as std::get throws for a field of
    // another type: text needs a string field, ecc a char, and the others an int.
    switch (member.value) {
    case Value::number:
        return reader.number(member.name, item.*std::get<int Item::*>(member.field));
    case Value::text:
        return reader.text(member.name, item.*std::get<std::string Item::*>(member.field));
    case Value::style:
        return reader.number_or_name(member.name, item.*std::get<int Item::*>(member.field),
                                     {"regular", "italic", "bold", "bold italic"});
    case Value::readable:
        return readable(reader, member.name, item.*std::get<int Item::*>(member.field));
    case Value::ecc:
        return ecc(reader, member.name, item.*std::get<char Item::*>(member.field));
    case Value::mask:
        return mask(reader, member.name, item.*std::get<int Item::*>(member.field));
    }
}

Item read_item(py::handle object, size_t index) {
    const ItemReader reader(object, "items[" + std::to_string(index) + "]");
    if (!PyDict_Check(object.ptr())) reader.fail("an item must be an object");
    Item item;
    // The kind comes first, since the allowed members and the default height depend on it.
    item.kind = kind_of(reader);
    check_members(object, item.kind, reader);
    // Set before the members are read, so that a height in the file replaces it: a barcode without
    // one keeps 60.
    item.height = layout::default_height(item.kind);
    for (const auto* members : {&layout::common_members(), &layout::kind_members(item.kind)})
        for (const layout::KindMember& member : *members) read_member(reader, member, item);
    return item;
}

std::vector<std::string> read_setup(py::handle setup) {
    if (!PyList_Check(setup.ptr())) throw Bad{"setup", "the set-up must be a list of commands"};
    std::vector<std::string> commands;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(setup.ptr()); ++i) {
        std::string_view utf8;
        if (!pyglue::utf8_of(PyList_GET_ITEM(setup.ptr(), i), utf8))
            throw Bad{"setup[" + std::to_string(i) + "]", "a command must be a text"};
        // Copies the bytes, so the commands do not depend on the Python list afterwards.
        commands.emplace_back(utf8);
    }
    return commands;
}

layout::Layout read_layout(py::handle data) {
    if (!PyDict_Check(data.ptr())) throw Bad{"layout", "a layout must be a JSON object"};
    PyObject *key, *value;
    Py_ssize_t at = 0;
    while (PyDict_Next(data.ptr(), &at, &key, &value)) {
        const std::string name = pyglue::printable(key);
        if (name != "setup" && name != "items" && name != "comment")
            throw Bad{"layout", "a layout has no member \"" + name + "\""};
    }
    layout::Layout layout;
    PyObject* setup = PyDict_GetItemString(data.ptr(), "setup");
    // Only an absent set-up takes the built-in commands. An empty list stays empty, and the
    // label's size then falls back to 640 x 1040.
    layout.setup = setup ? read_setup(setup) : layout::builtin_layout().setup;
    PyObject* items = PyDict_GetItemString(data.ptr(), "items");
    // The list itself is required; an empty one passes here and is refused by the check.
    if (!items || !PyList_Check(items)) throw Bad{"items", "a layout needs a list of items"};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items); ++i)
        layout.items.push_back(read_item(PyList_GET_ITEM(items, i), static_cast<size_t>(i)));
    return layout;
}

// The message reads like "label.json: items[3]: cell must be 1 to 10".
[[noreturn]] void raise_bad(const std::string& name, const std::string& where,
                            const std::string& reason) {
    throw py::value_error(name + ": " + where + ": " + reason);
}

}  // namespace

layout::Layout layout_from_text(py::handle text, const std::string& name) {
    static const pyglue::Name kLoads("loads");
    py::object data;
    try {
        data = pyglue::call(pyglue::attr(py::module_::import("json"), kLoads), text);
    } catch (py::error_already_set& e) {
        // json.loads reports malformed text as a subclass of ValueError; other errors, such as a
        // TypeError for an argument of the wrong type, go on to the caller unchanged.
        if (!e.matches(PyExc_ValueError)) throw;
        raise_bad(name, "layout", "not JSON: " + pyglue::printable(e.value()));
    }
    try {
        layout::Layout layout = read_layout(data);
        // This throws py::value_error, which the catch for Bad below does not take, so the message
        // is not wrapped twice.
        if (const auto fault = layout::check_layout(layout))
            raise_bad(name, fault->where, fault->reason);
        return layout;
    } catch (const Bad& bad) {
        raise_bad(name, bad.where, bad.reason);
    }
}

}  // namespace labelpress
