// The TSPL QRCODE command: x,y,ECC level,cell width,mode,rotation,[model,
// mask,]"content". The content runs from the first double quote after the
// fields to the last double quote of the line, so quotes inside it are kept;
// the escape \["] in it stands for a double quote. Masks S0 to S7 are drawn
// as asked; S8, or no mask field, lets the encoder choose the best.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tsclib/render/canvas.h"

namespace tsclib {

enum class QrLevel { L, M, Q, H };

constexpr int kQrAutoMask = 8;

struct QrCommand {
    Point at{0, 0};
    QrLevel level = QrLevel::M;
    int cell = 1;  // dots a module
    Rotation rotation = Rotation::R0;
    std::string content;
    int mask = kQrAutoMask;  // 0 to 7, or kQrAutoMask
};

// `args` is the command after its keyword "QRCODE".
std::optional<QrCommand> parse_qrcode(std::string_view args, std::string& error);

// The symbol, unrotated, `cell` dots a module and no quiet zone; the content's
// bytes are encoded as they are, marked as UTF-8 when they are not ASCII.
// Empty content gives an empty picture.
std::optional<Bitmap> render_qr(const QrCommand& qr, std::string& error);

}  // namespace tsclib
