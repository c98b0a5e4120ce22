// runPrnt and push2NextHome: end a print job, move the label stock.
#include "functions.h"
#include "pyglue/console.h"
#include "pyglue/text.h"

namespace labelpress {
namespace {

const pyglue::Name kPrintlabel("printlabelW"), kSendcommand("sendcommandW"),
    kCloseport("closeport");

}  // namespace

py::object RunPrnt::call(py::handle module, py::handle tsclibrary, py::handle a, py::handle b) {
    py::object resp = pyglue::attr(tsclibrary, kPrintlabel)(a, b);
    pyglue::print(module, py::str("执行打印返回: ") + pyglue::text_form(resp));
    pyglue::attr(tsclibrary, kSendcommand)("SOUND 3,600");  // beeper level 3, interval 600
    pyglue::attr(tsclibrary, kCloseport)();
    pyglue::print(module, "print port closed");
    return resp;  // the print's result: 1 when the label printed
}

py::object Push2NextHome::call(py::handle module, py::handle tsclibrary) {
    pyglue::attr(tsclibrary, kSendcommand)("HOME");
    pyglue::print(module, "标签纸推送至下一张起点");
    return py::none();
}

}  // namespace labelpress
