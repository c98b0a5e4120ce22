// The TSPL symbol commands beside QRCODE, encoded with libzint:
//   BARCODE x,y,"type",height,readable,rotation,narrow,wide,[alignment,]"content"
//   DMATRIX x,y,width,height,[module,rows,columns,]"content"
// A barcode's bars are `height` dots tall, its narrow bars and spaces
// `narrow` dots wide and, for the codes with two widths (39, 93 has one),
// its wide ones `wide` dots; `readable` 1, 2 or 3 puts the human-readable
// text under the bars, left, centred or right. A Data Matrix is drawn
// `module` dots a module (the largest that fits width x height when not
// given), square unless rows and columns are given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tsclib/render/canvas.h"

namespace tsclib {

enum class Readable { None, Left, Centre, Right };

struct BarcodeCommand {
    Point at{0, 0};
    std::string type;  // "128", "39", "EAN13", ...
    int height = 1;
    Readable readable = Readable::None;
    Rotation rotation = Rotation::R0;
    int narrow = 1;
    int wide = 1;
    std::string content;
};

struct MatrixCommand {
    Point at{0, 0};
    int width = 0;  // the area the symbol must fit in, dots
    int height = 0;
    int module = 0;  // dots a module; 0: the largest that fits
    int rows = 0;    // 0: chosen by the content
    int columns = 0;
    std::string content;
};

// `args` is the command after its keyword.
std::optional<BarcodeCommand> parse_barcode(std::string_view args, std::string& error);
std::optional<MatrixCommand> parse_dmatrix(std::string_view args, std::string& error);

// The symbols unrotated, with no quiet zone; empty content gives an empty
// picture. The readable text comes in the library's own text renderer.
std::optional<Bitmap> render_barcode(const BarcodeCommand& barcode, std::string& error);
std::optional<Bitmap> render_dmatrix(const MatrixCommand& matrix, std::string& error);

}  // namespace tsclib
