// What an order puts on its label: for each item that draws a member, the
// member's value by the label's rule. "NULL" draws a blank, a missing member
// or null its not-found text, a text itself, a number (not a bool) its text
// form. A text with a lone surrogate (which no encoding of the label can
// carry) or a control character (which would end a code's command line or
// cut a text short at its NUL), and any other value, cannot be drawn.
#pragma once

#include <vector>

#include <pybind11/pybind11.h>

#include "label_steps.h"

namespace labelpress {

namespace py = pybind11;

// Fills `contents` in the items' order from `data` (an order, any object
// with `get`); returns the index of the first member that cannot be drawn,
// or the count of members when all can.
std::size_t take_contents(py::handle data, const LabelSteps& steps,
                          std::vector<py::object>& contents);

}  // namespace labelpress
