// sendRltmCheck and testout: helpers for use from the interpreter, working
// on the module's globals `tsclibrary` and `string`.
#include "functions.h"
#include "pyglue/console.h"
#include "pyglue/text.h"

namespace labelpress {
namespace {

const pyglue::Name kTsclibrary("tsclibrary"), kString("string"), kSendBinary("sendBinaryData");

// Escape, '!', '?': the printer's real-time status query, as hex text.
constexpr const char* kStatusQuery = "1B 21 3F";

}  // namespace

py::object SendRltmCheck::call(py::handle module) {
    py::object tsclibrary = pyglue::global(module, kTsclibrary);
    py::object resp1 = pyglue::attr(tsclibrary, kSendBinary)(kStatusQuery);
    pyglue::print(module, py::str("实时查询状态：") + pyglue::text_form(resp1));
    return resp1;
}

py::object Testout::call(py::handle module) {
    pyglue::print(module, pyglue::global(module, kString));
    return py::none();
}

}  // namespace labelpress
