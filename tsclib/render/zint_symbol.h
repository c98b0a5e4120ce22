// Symbols encoded with libzint, shared by QRCODE and the other symbol
// commands: the content's bytes as they are, marked as UTF-8 (ECI 26) when
// they are not ASCII and the code can say so, and the modules read back.
#pragma once

#include <zint.h>

#include <memory>
#include <string>
#include <string_view>

namespace tsclib {

using ZintSymbol = std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)>;

// What a symbol is asked for: its code and the code's own options (zint
// leaves option_1 at -1 for "its default").
struct ZintRequest {
    int symbology = 0;
    int option_1 = -1;
    int option_2 = 0;
    int option_3 = 0;
};

// The encoded symbol, or null with `status` the library's error code
// (ZINT_ERROR_TOO_LONG, ...) and `error` its text.
ZintSymbol zint_encode(const ZintRequest& request, std::string_view content, int& status,
                       std::string& error);

// Whether the module at `row`, `column` of an encoded symbol is dark.
bool zint_module_set(const zint_symbol& symbol, int row, int column);

}  // namespace tsclib
