// Reading a layout file: the JSON text, parsed by the interpreter's json
// module, taken member by member into the layout's table and checked.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "labelpress/layout/layout.h"

namespace labelpress {

namespace py = pybind11;

// The layout in `text`; raises ValueError "<name>: <where>: <reason>" for a
// text that is not a sound layout.
layout::Layout layout_from_text(py::handle text, const std::string& name);

}  // namespace labelpress
