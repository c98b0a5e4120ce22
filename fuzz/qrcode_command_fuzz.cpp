// The QRCODE command's arguments, the symbol and drawing it turned.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tsclib/render/qr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view args(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto qr = tsclib::parse_qrcode(args, error);
    if (!qr) return 0;
    // The content stands in the command as it is, unless it held quotes
    // written as the escape \["].
    if (qr->content.size() > args.size()) __builtin_trap();
    if (args.find("\\[\"]") == std::string_view::npos &&
        args.find(qr->content) == std::string_view::npos)
        __builtin_trap();
    const auto symbol = tsclib::render_qr(*qr, error);
    if (!symbol) return 0;
    const tsclib::Bitmap turned = tsclib::rotate(*symbol, qr->rotation);
    const tsclib::Point at =
        tsclib::rotated_origin(qr->at, symbol->width, symbol->height, qr->rotation);
    tsclib::Bitmap label(160, 160);
    tsclib::blit(label, turned, at.x % 200 - 20, at.y % 200 - 20, tsclib::BlendMode::Or);
    return 0;
}
