// Names as a module's code sees them: interned names, globals looked up in
// the module and then among the builtins, attributes, and calls of objects
// and of methods by name.
#pragma once
#include <pybind11/pybind11.h>

namespace pyglue {

namespace py = pybind11;

// A name that is interned once, on first use, and kept for the process.
class Name {
public:
    explicit constexpr Name(const char* text) : text_(text) {}
    PyObject* get() const;
    const char* text() const { return text_; }

private:
    const char* text_;
    mutable PyObject* object_ = nullptr;
};

// Looks a global up as the interpreter does for a module's code: in the
// module's namespace, then in the interpreter's builtins module (never the
// calling code's builtins). Raises NameError when it is
// bound in neither.
py::object global(py::handle module, const Name& name);

// Binds a global in the module's namespace.
void set_global(py::handle module, const Name& name, py::handle value);

// Looks an attribute up by its interned name.
inline py::object attr(py::handle object, const Name& name) {
    PyObject* value = PyObject_GetAttr(object.ptr(), name.get());
    if (!value) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

// callable(*args) with the arguments as they are: no conversion, no
// argument tuple built by the binding layer.
template <typename... Args>
py::object call(py::handle callable, Args... args) {
    PyObject* result =
        PyObject_CallFunctionObjArgs(callable.ptr(), py::handle(args).ptr()..., nullptr);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// callable(*args) for an argument tuple made beforehand, passed as it is.
inline py::object call_with(py::handle callable, py::handle args) {
    PyObject* result = PyObject_Call(callable.ptr(), args.ptr(), nullptr);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// object.name(*args), the method looked up by its interned name.
template <typename... Args>
py::object call_method(py::handle object, const Name& name, Args... args) {
    PyObject* result =
        PyObject_CallMethodObjArgs(object.ptr(), name.get(), py::handle(args).ptr()..., nullptr);
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace pyglue
