/*
 * Runs one libzint encoding from request to readable modules: zint_encode fills a fresh symbol,
 * encodes the content into it and passes its ownership to the caller, who then asks
 * zint_module_set about single modules. A failed encoding gives null, with the library's code and
 * text handed out beside it.
 */
#include "tsclib/render/zint_symbol.h"

#include <algorithm>

namespace tsclib {

namespace {

constexpr int kUtf8Eci = 26;

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

ZintSymbol zint_encode(const ZintRequest& request, std::string_view content, int& status,
                       std::string& error) {
    ZintSymbol symbol(ZBarcode_Create(), &ZBarcode_Delete);
    if (!symbol) {
        status = ZINT_ERROR_MEMORY;
        error = "out of memory";
        return ZintSymbol(nullptr, &ZBarcode_Delete);
    }
    symbol->symbology = request.symbology;
    symbol->input_mode = DATA_MODE;
    symbol->option_1 = request.option_1;
    symbol->option_2 = request.option_2;
    symbol->option_3 = request.option_3;
    // Readers take unmarked bytes beyond ASCII for Latin-1 or Shift JIS.
    if (!is_ascii(content) && (ZBarcode_Cap(request.symbology, ZINT_CAP_ECI) & ZINT_CAP_ECI))
        symbol->eci = kUtf8Eci;
    status = ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char*>(content.data()),
                             static_cast<int>(content.size()));
    // Codes below ZINT_ERROR are warnings: the symbol is still returned and the warning stays in
    // status. The text is copied out before the return frees the symbol that holds it.
    if (status >= ZINT_ERROR) {
        error = symbol->errtxt;
        return ZintSymbol(nullptr, &ZBarcode_Delete);
    }
    return symbol;
}

bool zint_module_set(const zint_symbol& symbol, int row, int column) {
    // Modules are packed eight to a byte, lowest bit first: column 10 is bit 2 of byte 1.
    return (symbol.encoded_data[row][column / 8] >> (column % 8)) & 1;
}

}  // namespace tsclib
