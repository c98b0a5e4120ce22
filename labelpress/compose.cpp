// sendPrtContent: draws the built-in label's two QR codes, their contents'
// quotes escaped, and twelve texts.
#include "functions.h"
#include "label_steps.h"

namespace labelpress {

py::object SendPrtContent::call(py::handle, py::handle tsclibrary, py::handle qr0, py::handle qr1,
                                py::handle wlh, py::handle mzh, py::handle pzh, py::handle jzh,
                                py::handle chd, py::handle bzh, py::handle kh, py::handle paih,
                                py::handle gg, py::handle zht, py::handle pih, py::handle rq) {
    const py::handle contents[] = {qr0, qr1, wlh,  mzh, pzh, jzh, chd,
                                   bzh, kh,  paih, gg,  zht, pih, rq};
    const LabelSteps& steps = builtin_steps();
    if (steps.content_count() != std::size(contents)) throw std::logic_error("built-in label");
    steps.draw(tsclibrary, contents);
    return py::none();
}

}  // namespace labelpress
