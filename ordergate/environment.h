// Settings that the server module reads from the environment at import.
#pragma once
#include <string>

#include <pybind11/pybind11.h>

namespace ordergate {

namespace py = pybind11;

// The variable's value as os.environ holds it, None when it is unset; its
// UTF-8 form (lone surrogates passed through) in `utf8` for checking.
py::object environment_setting(const char* variable, std::string& utf8);

}  // namespace ordergate
