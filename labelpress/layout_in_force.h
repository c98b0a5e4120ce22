// The layout in force in a module: its global LABEL_LAYOUT, looked up in the
// module's namespace at each use, holds a layout file's text; without it (or
// with None) the built-in label is printed. A text is read once and kept
// until the global holds another.
#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "label_steps.h"

namespace labelpress {

namespace py = pybind11;

inline constexpr const char* kLayoutGlobal = "LABEL_LAYOUT";

// The module's LABEL_LAYOUT, None when it has none (the built-in label).
py::object layout_text_in_force(py::handle module);

// The steps of the layout in force, kept alive while they are drawn. A text
// that is not a sound layout raises ValueError naming the global.
std::shared_ptr<const LabelSteps> layout_in_force(py::handle module);

// The steps of a layout text (None: the built-in label), read as
// `name`: "<name>: <where>: <reason>" in the ValueError of one that is not
// sound.
std::shared_ptr<const LabelSteps> layout_steps(py::handle text, const std::string& name);

}  // namespace labelpress
