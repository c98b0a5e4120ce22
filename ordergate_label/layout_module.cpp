// ordergate_layout: the label layout for the tools (the check, the
// preview, the operator's page), by the same code the printer module and
// the server print with. A layout is its file's text; None is the built-in
// label.
#include <pybind11/pybind11.h>

#include "labelpress/label_contents.h"
#include "labelpress/layout_in_force.h"

namespace py = pybind11;

namespace {

using labelpress::LabelSteps;

std::shared_ptr<const LabelSteps> steps_of(py::handle text) {
    return labelpress::layout_steps(text, "layout");
}

void check(py::str text, const std::string& name) { labelpress::layout_steps(text, name); }

// (member, not-found text) of each item that draws a member.
py::tuple members(py::object text) {
    const auto steps = steps_of(text);
    py::list out;
    for (const auto& member : steps->members())
        out.append(py::make_tuple(member.name, member.not_found));
    return py::tuple(out);
}

// The label's contents from an order, and None; or None and the first
// member that cannot be drawn.
py::tuple contents(py::object text, py::object order) {
    const auto steps = steps_of(text);
    std::vector<py::object> taken;
    const std::size_t refused = labelpress::take_contents(order, *steps, taken);
    if (refused < taken.size()) return py::make_tuple(py::none(), steps->members()[refused].name);
    py::tuple out(taken.size());
    for (std::size_t i = 0; i < taken.size(); ++i) out[i] = taken[i];
    return py::make_tuple(out, py::none());
}

// Draws the layout's items on the open printer (its set-up is
// connectPrinter's, with labelpress.LABEL_LAYOUT).
void draw(py::object tsclibrary, py::object text, py::tuple given) {
    const auto steps = steps_of(text);
    if (static_cast<std::size_t>(given.size()) != steps->content_count())
        throw py::value_error("the label takes " + std::to_string(steps->content_count()) +
                              " contents, not " + std::to_string(given.size()));
    std::vector<py::handle> handles(given.begin(), given.end());
    steps->draw(tsclibrary, handles.data());
}

}  // namespace

PYBIND11_MODULE(ordergate_layout, m) {
    m.doc() = "The label layout's check, members, contents and drawing, for the tools.";
    m.def("check", &check, py::arg("text"), py::arg("name"),
          "Raise ValueError '<name>: <where>: <reason>' unless the text is a sound layout.");
    m.def("members", &members, py::arg("text"),
          "(member, not-found text) of each item that draws an order member, in order.");
    m.def("contents", &contents, py::arg("text"), py::arg("order"),
          "(contents, None) for an order, or (None, member) for one with a member that cannot "
          "be drawn.");
    m.def("draw", &draw, py::arg("tsclibrary"), py::arg("text"), py::arg("contents"),
          "Draw the layout's items with these contents through the printer library.");
}
