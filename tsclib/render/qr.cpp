/*
 * Reads a QRCODE command and draws its symbol as a bitmap. parse_qrcode cuts the line at its first
 * and last double quote, checks the fields before them and returns a QrCommand, or an error text
 * and no value. render_qr takes that command, looks among the symbols the thread drew lately, and
 * otherwise has zint encode the content and enlarges each module to a square of dots. Placing and
 * rotating the picture is left to the caller.
 */
#include "tsclib/render/qr.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "tsclib/render/tspl_bitmap.h"
#include "tsclib/render/tspl_fields.h"
#include "tsclib/render/zint_symbol.h"

namespace tsclib {

namespace {

constexpr int kMaxCell = 10;

std::optional<QrLevel> level_of(std::string_view field) {
    if (field == "L") return QrLevel::L;
    if (field == "M") return QrLevel::M;
    if (field == "Q") return QrLevel::Q;
    if (field == "H") return QrLevel::H;
    return std::nullopt;
}

// The mask field "S0" to "S8", as a number.
std::optional<int> mask_of(std::string_view field) {
    if (field.size() != 2 || field[0] != 'S') return std::nullopt;
    // Takes 0 to 8, where 8 is kQrAutoMask itself, so S8 and a missing field end up as the same
    // value.
    return parse_int(field.substr(1), 0, kQrAutoMask);
}

// Fields 7 and 8 are optional: the model (only model 2 is printed) and the
// mask.
bool read_model_and_mask(const std::vector<std::string_view>& fields, int& mask,
                         std::string& error) {
    if (fields.size() > 6 && fields[6] != "M2") {
        error = "QRCODE model must be M2";
        return false;
    }
    const auto asked = fields.size() > 7 ? mask_of(fields[7]) : kQrAutoMask;
    if (!asked) {
        error = "QRCODE mask must be S0 to S8";
        return false;
    }
    mask = *asked;
    return true;
}

// zint numbers the levels from 1 and takes a mask as (mask + 1) << 8, none
// for its own choice.
ZintRequest zint_request(const QrCommand& qr) {
    // Mask 0 becomes 256 and mask 7 becomes 2048, so that mask 0 differs from no request at all.
    const int mask = qr.mask == kQrAutoMask ? 0 : (qr.mask + 1) << 8;
    return {BARCODE_QRCODE, static_cast<int>(qr.level) + 1, 0, mask};
}

}  // namespace

std::optional<QrCommand> parse_qrcode(std::string_view args, std::string& error) {
    const size_t open = args.find('"');
    const size_t close = args.rfind('"');
    // One quote alone is both the first and the last, hence close == open. After the last quote
    // nothing but blanks may follow.
    if (open == std::string_view::npos || close == open || trim(args.substr(close + 1)) != "") {
        error = "QRCODE content must stand between double quotes at the end";
        return std::nullopt;
    }
    auto fields = split_fields(args.substr(0, open));
    // The comma before the content leaves an empty last field, so the six required fields count as
    // seven here, and model and mask bring them to nine.
    if (fields.back() != "" || fields.size() < 7 || fields.size() > 9) {
        error = "QRCODE needs x,y,level,cell width,mode,rotation[,model,mask], before its content";
        return std::nullopt;
    }
    fields.pop_back();
    const auto x = parse_int(fields[0], 0, kMaxCoordinate);
    const auto y = parse_int(fields[1], 0, kMaxCoordinate);
    const auto level = level_of(fields[2]);
    const auto cell = parse_int(fields[3], 1, kMaxCell);
    const auto degrees = parse_int(fields[5], 0, 270);
    // parse_int admits every number from 0 to 270; rotation_from_degrees then decides which of
    // them are rotations.
    const auto rotation = degrees ? rotation_from_degrees(*degrees) : std::nullopt;
    if (!x || !y || !level || !cell || fields[4] != "A" || !rotation) {
        error = "QRCODE has a bad x, y, level, cell width, mode or rotation";
        return std::nullopt;
    }
    int mask = kQrAutoMask;
    if (!read_model_and_mask(fields, mask, error)) return std::nullopt;
    return QrCommand{{*x, *y},
                     *level,
                     *cell,
                     *rotation,
                     unescape_quotes(args.substr(open + 1, close - open - 1)),
                     mask};
}

std::optional<Bitmap> render_qr(const QrCommand& qr, std::string& error) {
    if (qr.content.empty()) return Bitmap();
    // A job's codes are encoded twice (checked at the print, then drawn by a
    // virtual printer), and labels repeat their codes: the thread keeps the
    // last few symbols.
    struct Drawn {
        std::string content;
        QrLevel level;
        int cell;
        int mask;
        Bitmap image;
    };
    constexpr size_t kKept = 4;
    thread_local std::deque<Drawn> drawn;
    // The key is all that shapes the picture; position and rotation are left out, so a code
    // repeated elsewhere on the label is found too.
    for (const Drawn& d : drawn)
        if (d.level == qr.level && d.cell == qr.cell && d.mask == qr.mask &&
            d.content == qr.content)
            return d.image;
    int status = 0;
    std::string reason;  // the library's own words; the command's texts say it shorter
    const ZintSymbol symbol = zint_encode(zint_request(qr), qr.content, status, reason);
    if (!symbol) {
        error = status == ZINT_ERROR_TOO_LONG ? "QRCODE content is too long"
                                              : "QRCODE cannot be encoded";
        return std::nullopt;
    }
    // With 21 modules and a cell of 4 the picture is 84 dots square.
    const int modules = symbol->width, size = modules * qr.cell;
    Bitmap image(size, size);
    for (int row = 0; row < modules; ++row) {
        // The first dot row of this module row: for row 2, cell 4 and size 84 that is dot 2 * 4 *
        // 84 = 672.
        uint8_t* first = &image.dots[static_cast<size_t>(row) * qr.cell * size];
        for (int x = 0; x < size; ++x) first[x] = zint_module_set(*symbol, row, x / qr.cell);
        // The other dot rows of the module row are equal, so they are copied instead of asking
        // zint again.
        for (int copy = 1; copy < qr.cell; ++copy)
            std::copy_n(first, size, first + static_cast<size_t>(copy) * size);
    }
    // The symbol stored first makes room; finding one again does not move it back in the queue.
    if (drawn.size() == kKept) drawn.pop_front();
    drawn.push_back({qr.content, qr.level, qr.cell, qr.mask, image});
    return image;
}

}  // namespace tsclib
