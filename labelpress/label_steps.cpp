/*
 * Prepares a layout once as Python objects, then replays it against the printer library for each
 * label. The constructor turns each item into a Step through step_of() and records the members to
 * look up, while draw() walks the steps and makes the library calls. Fixed items are complete
 * after construction; the others take their content from the caller's array. steps_ and members_
 * must therefore follow the same item order, as draw() takes contents by position alone.
 */
#include "label_steps.h"

#include "labelpress/layout/commands.h"
#include "pyglue/names.h"

namespace labelpress {

namespace {

const pyglue::Name kSendcommand("sendcommandW"), kWindowsfont("windowsfont"), kEncode("encode"),
    kDecode("decode"), kUtf8("utf-8"), kGb18030("GB18030"), kQuote("\"");

py::object text(const std::string& utf8) { return py::str(utf8); }

// A text's double quotes written as the printer language's escape \["], so
// that a code's content never ends its command's string. Anything that is
// not a text stays as it is (the command's join refuses it).
py::object escaped_quotes(py::handle content) {
    static const pyglue::Name kEscapedQuote("\\[\"]");
    if (!PyUnicode_Check(content.ptr())) return py::reinterpret_borrow<py::object>(content);
    // The content 5"x7 goes out as 5\["]x7; the -1 sets no limit, so every quote is replaced.
    PyObject* escaped = PyUnicode_Replace(content.ptr(), kQuote.get(), kEscapedQuote.get(), -1);
    if (!escaped) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(escaped);
}

// The text's GB18030 bytes, by the same method calls a script would make.
py::object gb18030(py::handle text) {
    py::object utf8 = pyglue::call_method(text, kEncode, kUtf8.get());
    py::object round_trip = pyglue::call_method(utf8, kDecode, kUtf8.get());
    return pyglue::call_method(round_trip, kEncode, kGb18030.get());
}

}  // namespace

LabelSteps::LabelSteps(const layout::Layout& layout) {
    for (const std::string& command : layout.setup) setup_.push_back(text(command));
    for (const layout::Item& item : layout.items) {
        steps_.push_back(step_of(item));
        // Fixed items add no entry here, so a caption, a member's text and a member's code give
        // three steps but two members.
        if (!item.draws_member()) continue;
        PyObject* name = PyUnicode_FromStringAndSize(item.member.data(),
                                                     static_cast<Py_ssize_t>(item.member.size()));
        if (!name) throw py::error_already_set();
        // Interning may swap the pointer for another string and moves the reference along with it,
        // so name is taken over only afterwards.
        PyUnicode_InternInPlace(&name);
        members_.push_back({py::reinterpret_steal<py::object>(name), text(item.not_found)});
    }
}

LabelSteps::Step LabelSteps::step_of(const layout::Item& item) {
    Step step{};
    switch (item.kind) {
    case layout::Kind::Text:
        step.call = item.draws_member() ? Call::Text : Call::Caption;
        step.font = {py::int_(item.x),        py::int_(item.y),     py::int_(item.height),
                     py::int_(item.rotation), py::int_(item.style), py::int_(item.underline),
                     text(item.face)};
        // Encoded once here, so a caption that cannot be encoded fails while the steps are built,
        // not halfway through a label.
        if (!item.draws_member()) step.caption = gb18030(text(item.text));
        break;
    case layout::Kind::QrCode:
    case layout::Kind::Barcode:
    case layout::Kind::DataMatrix:
        step.call = item.draws_member() ? Call::Code : Call::Command;
        // A member's code keeps only the head of its command; draw() adds the escaped content and
        // the closing quote.
        step.command = text(item.draws_member() ? layout::code_command_head(item)
                                                : layout::code_command(item, item.text));
        break;
    case layout::Kind::Box:
    case layout::Kind::Bar:
        step.call = Call::Command;
        step.command = text(layout::line_command(item));
        break;
    }
    return step;
}

// contents must hold one handle for each member, in the order of members(). The pointer moves on
// only at Code and Text steps and carries no length, so the caller has to match the count
// beforehand.
void LabelSteps::draw(py::handle tsclibrary, const py::handle* contents) const {
    for (const Step& step : steps_) {
        switch (step.call) {
        case Call::Code: {
            py::object send = pyglue::attr(tsclibrary, kSendcommand);
            pyglue::call(send,
                         step.command + escaped_quotes(*contents++) + py::handle(kQuote.get()));
            break;
        }
        case Call::Command: {
            py::object send = pyglue::attr(tsclibrary, kSendcommand);
            pyglue::call(send, step.command);
            break;
        }
        case Call::Text:
        case Call::Caption: {
            py::object windowsfont = pyglue::attr(tsclibrary, kWindowsfont);
            py::object bytes = step.call == Call::Text ? gb18030(*contents++) : step.caption;
            const auto& f = step.font;
            pyglue::call(windowsfont, f[0], f[1], f[2], f[3], f[4], f[5], f[6], bytes);
            break;
        }
        }
    }
}

// The first call builds the steps and makes Python objects, so it needs the interpreter's lock;
// later calls return the same ones.
const LabelSteps& builtin_steps() {
    // Never destroyed: its objects outlive the interpreter's end.
    static const LabelSteps* const steps = new LabelSteps(layout::builtin_layout());
    return *steps;
}

}  // namespace labelpress
