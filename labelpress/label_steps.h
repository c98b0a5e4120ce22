// A layout as the printer library calls that draw it: for each item the
// call (sendcommandW for codes and lines, windowsfont for texts) with its
// fixed arguments made once as interpreter objects, and whether the call
// takes one of the label's contents.
#pragma once

#include <array>
#include <vector>

#include <pybind11/pybind11.h>

#include "labelpress/layout/layout.h"

namespace labelpress {

namespace py = pybind11;

class LabelSteps {
public:
    explicit LabelSteps(const layout::Layout& layout);

    const std::vector<py::object>& setup() const { return setup_; }
    // How many contents the label takes: one per item that draws a member.
    std::size_t content_count() const { return members_.size(); }
    // Those items' members and not-found texts, in the items' order.
    struct Member {
        py::object name;  // interned
        py::object not_found;
    };
    const std::vector<Member>& members() const { return members_; }

    // Draws every item; `contents` holds content_count() objects, in the
    // items' order.
    void draw(py::handle tsclibrary, const py::handle* contents) const;

private:
    enum class Call { Code, Command, Text, Caption };
    struct Step {
        Call call;
        py::object command;  // a code's head, or a whole command
        // windowsfont's arguments before the text: x, y, height, rotation,
        // style, underline, face; and a caption's bytes.
        std::array<py::object, 7> font;
        py::object caption;
    };

    static Step step_of(const layout::Item& item);

    std::vector<py::object> setup_;
    std::vector<Step> steps_;
    std::vector<Member> members_;
};

// The built-in layout's steps, made on first use and kept for the process:
// the steps of the built-in label are these, by their address.
const LabelSteps& builtin_steps();

}  // namespace labelpress
