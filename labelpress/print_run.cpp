// runPrnt and push2NextHome: end a print job, move the label stock.
#include "functions.h"
#include "pyglue/console.h"
#include "pyglue/text.h"

namespace labelpress {
namespace {

const pyglue::Name kPrintlabel("printlabelW"), kSendcommand("sendcommandW"),
    kCloseport("closeport"), kPrintResult("执行打印返回: "), kBeep("SOUND 3,600"),
    kPortClosed("print port closed"), kHome("HOME"), kFedHome("标签纸推送至下一张起点");

}  // namespace

py::object RunPrnt::call(py::handle module, py::handle tsclibrary, py::handle a, py::handle b) {
    py::object resp = pyglue::call_method(tsclibrary, kPrintlabel, a, b);
    pyglue::print(module, py::handle(kPrintResult.get()) + pyglue::text_form(resp));
    pyglue::call_method(tsclibrary, kSendcommand, kBeep.get());  // beeper level 3, interval 600
    pyglue::call_method(tsclibrary, kCloseport);
    pyglue::print(module, py::handle(kPortClosed.get()));
    return resp;  // the print's result: 1 when the label printed
}

py::object Push2NextHome::call(py::handle module, py::handle tsclibrary) {
    py::object fed = pyglue::call_method(tsclibrary, kSendcommand, kHome.get());
    pyglue::print(module, py::handle(kFedHome.get()));
    return fed;  // the feed's result: 1 when the printer took the HOME
}

}  // namespace labelpress
