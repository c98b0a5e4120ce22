#include "layout_in_force.h"

#include "layout_file.h"
#include "pyglue/names.h"

namespace labelpress {

namespace {

std::shared_ptr<const LabelSteps> builtin() {
    return std::shared_ptr<const LabelSteps>(&builtin_steps(), [](const LabelSteps*) {});
}

}  // namespace

std::shared_ptr<const LabelSteps> layout_steps(py::handle text, const std::string& name) {
    if (text.is_none()) return builtin();
    if (!PyUnicode_Check(text.ptr()))
        throw py::type_error(name + " must be a layout file's text or None");
    // The last text read, by identity: a str never changes. Callers hold the
    // interpreter's lock; the pair is replaced whole once the text is read.
    struct Kept {
        py::object text;
        std::shared_ptr<const LabelSteps> steps;
    };
    static Kept* const kept = new Kept();  // never destroyed: outlives the interpreter
    if (kept->text.ptr() == text.ptr()) return kept->steps;
    auto steps = std::make_shared<const LabelSteps>(layout_from_text(text, name));
    Kept read{py::reinterpret_borrow<py::object>(text), steps};
    std::swap(*kept, read);
    return steps;
}

py::object layout_text_in_force(py::handle module) {
    static const pyglue::Name global(kLayoutGlobal);
    PyObject* text = PyDict_GetItemWithError(PyModule_GetDict(module.ptr()), global.get());
    if (!text && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(text ? text : Py_None);
}

std::shared_ptr<const LabelSteps> layout_in_force(py::handle module) {
    return layout_steps(layout_text_in_force(module), kLayoutGlobal);
}

}  // namespace labelpress
