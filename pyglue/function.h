// Module-level builtins defined from a small description:
//
//   struct ConnectPrinter {
//       static constexpr const char* name = "connectPrinter";
//       static constexpr std::array<const char*, 2> params{"tsclibrary", "PrterName"};
//       static constexpr const char* doc = "Opens the printer ...";
//       static py::object call(py::handle module, py::handle tsclibrary, py::handle PrterName);
//   };
//   pyglue::add_function<ConnectPrinter>(module, "labelpress");
//
// The function takes its parameters by position or keyword, all required,
// with the interpreter's TypeError texts; `inspect.signature` and `help()`
// show the parameter names. Python exceptions raised by `call` pass through
// unchanged.
#pragma once
#include <array>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "arguments.h"
#include "names.h"

namespace pyglue {

// Turns whatever `body` throws into the pending Python exception, so that
// no C++ exception unwinds through the interpreter's C frames.
template <typename Body>
PyObject* guarded(Body&& body) {
    try {
        return body().release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_SystemError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "Caught an unknown exception!");
    }
    return nullptr;
}

namespace detail {

template <typename Def, std::size_t... I>
py::object call_with(py::handle module, PyObject* const* bound, std::index_sequence<I...>) {
    return Def::call(module, py::handle(bound[I])...);
}

template <typename Def>
PyObject* entry(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr std::size_t n = Def::params.size();
    std::array<PyObject*, n + 1> bound{};  // + 1: no zero-length arrays
    if (!bind_arguments(Def::name, Def::params.data(), n, args, nargs, kwnames, bound.data()))
        return nullptr;
    return guarded(
        [&] { return call_with<Def>(module, bound.data(), std::make_index_sequence<n>{}); });
}

// "name($module, a, b)\n--\n\n" + doc: the form from which the interpreter
// reads a builtin's signature.
template <typename Def>
const char* doc_with_signature() {
    static const std::string text = [] {
        std::string s = std::string(Def::name) + "($module";
        for (const char* p : Def::params) s += std::string(", ") + p;
        return s + ")\n--\n\n" + Def::doc;
    }();
    return text.c_str();
}

}  // namespace detail

template <typename Def>
PyMethodDef* method_def() {
    static PyMethodDef def{
        Def::name,
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&detail::entry<Def>)),
        METH_FASTCALL | METH_KEYWORDS, detail::doc_with_signature<Def>()};
    return &def;
}

// Creates the builtin with `module` as its self and `module_name` as its
// __module__, and binds it in the module's namespace.
template <typename Def>
void add_function(py::handle module, const char* module_name) {
    py::str owner(module_name);
    PyObject* function = PyCFunction_NewEx(method_def<Def>(), module.ptr(), owner.ptr());
    if (!function) throw py::error_already_set();
    auto holder = py::reinterpret_steal<py::object>(function);
    if (PyModule_AddObject(module.ptr(), Def::name, holder.inc_ref().ptr()) < 0) {
        holder.dec_ref();
        throw py::error_already_set();
    }
}

}  // namespace pyglue
