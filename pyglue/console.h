// Console lines of both modules: the builtin `print`, looked up at each
// call, in a form that never fails the caller's work. A line that the
// console's encoding cannot hold is written with backslash escapes; a
// console that fails (closed, full, a broken pipe) drops the line, and the
// first failure of each standard output stream is said on standard error.
#pragma once
#include <utility>

#include <pybind11/pybind11.h>

namespace pyglue {

namespace py = pybind11;

// print(*args) as described above.
void print_line(py::handle module, py::tuple args);

template <typename... Args>
void print(py::handle module, Args&&... args) {
    print_line(module, py::make_tuple(std::forward<Args>(args)...));
}

}  // namespace pyglue
