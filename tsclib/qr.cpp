/*
 * Reads the arguments of a QRCODE command and draws its symbol as a bitmap. parse_qrcode separates
 * the quoted content from the fields before it, checks them and returns a QrCommand; render_qr has
 * libqrencode encode the content and enlarges each module to a square of cell by cell dots. Both
 * report a failure as an empty optional with the reason in error. Each thread keeps its latest
 * symbols, so that a repeated one is copied instead of encoded again.
 */
#include "qr.h"

#include <qrencode.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <vector>

#include "tspl_bitmap.h"
#include "tspl_fields.h"

namespace tsclib {

namespace {

constexpr int kMaxCell = 10;
constexpr unsigned kUtf8Eci = 26;

std::optional<QrLevel> level_of(std::string_view field) {
    if (field == "L") return QrLevel::L;
    if (field == "M") return QrLevel::M;
    if (field == "Q") return QrLevel::Q;
    if (field == "H") return QrLevel::H;
    return std::nullopt;
}

bool is_mask(std::string_view field) {
    return field.size() == 2 && field[0] == 'S' && field[1] >= '0' && field[1] <= '8';
}

// Fields 7 and 8 are optional: the model (only model 2 is printed) and the
// mask, which libqrencode chooses by itself; the content is the same.
bool valid_model_and_mask(const std::vector<std::string_view>& fields, std::string& error) {
    // The empty field before the content is gone by now, so there are 6 to 8 fields: index 6 is
    // the model, index 7 the mask.
    if (fields.size() > 6 && fields[6] != "M2") {
        error = "QRCODE model must be M2";
        return false;
    }
    if (fields.size() > 7 && !is_mask(fields[7])) {
        error = "QRCODE mask must be S0 to S8";
        return false;
    }
    return true;
}

// The table is indexed by the level's value, so its order must stay that of QrLevel.
QRecLevel qrencode_level(QrLevel level) {
    static constexpr QRecLevel kLevels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
    return kLevels[static_cast<int>(level)];
}

bool is_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The content's bytes in 8-bit mode. Content beyond ASCII is marked as UTF-8
// (ECI 26) so that readers do not take it for Shift JIS.
QRcode* encode(const QrCommand& qr) {
    // Version 0 lets the library choose the smallest symbol that holds the content.
    const std::unique_ptr<QRinput, decltype(&QRinput_free)> input(
        QRinput_new2(0, qrencode_level(qr.level)), &QRinput_free);
    if (!input) return nullptr;
    // The ECI header applies to what follows it, so it has to go in before the bytes.
    if (!is_ascii(qr.content) && QRinput_appendECIheader(input.get(), kUtf8Eci) != 0)
        return nullptr;
    if (QRinput_append(input.get(), QR_MODE_8, static_cast<int>(qr.content.size()),
                       reinterpret_cast<const unsigned char*>(qr.content.data())) != 0)
        return nullptr;
    return QRcode_encodeInput(input.get());
}

}  // namespace

std::optional<QrCommand> parse_qrcode(std::string_view args, std::string& error) {
    const size_t open = args.find('"');
    const size_t close = args.rfind('"');
    // A single quote is found by both searches at the same place, hence close == open. Searching
    // from the end leaves quotes inside the content to unescape_quotes.
    if (open == std::string_view::npos || close == open || trim(args.substr(close + 1)) != "") {
        error = "QRCODE content must stand between double quotes at the end";
        return std::nullopt;
    }
    // The comma before the opening quote leaves an empty last field: 10,10,H,4,A,0, gives 7
    // fields, and 9 with model and mask.
    auto fields = split_fields(args.substr(0, open));
    if (fields.back() != "" || fields.size() < 7 || fields.size() > 9) {
        error = "QRCODE needs x,y,level,cell width,mode,rotation[,model,mask], before its content";
        return std::nullopt;
    }
    fields.pop_back();
    const auto x = parse_int(fields[0], 0, kMaxCoordinate);
    const auto y = parse_int(fields[1], 0, kMaxCoordinate);
    const auto level = level_of(fields[2]);
    const auto cell = parse_int(fields[3], 1, kMaxCell);
    // The range alone would let 45 through; rotation_from_degrees then accepts quarter turns only.
    const auto degrees = parse_int(fields[5], 0, 270);
    const auto rotation = degrees ? rotation_from_degrees(*degrees) : std::nullopt;
    if (!x || !y || !level || !cell || fields[4] != "A" || !rotation) {
        error = "QRCODE has a bad x, y, level, cell width, mode or rotation";
        return std::nullopt;
    }
    if (!valid_model_and_mask(fields, error)) return std::nullopt;
    return QrCommand{{*x, *y},
                     *level,
                     *cell,
                     *rotation,
                     unescape_quotes(args.substr(open + 1, close - open - 1))};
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
        Bitmap image;
    };
    constexpr size_t kKept = 4;
    thread_local std::deque<Drawn> drawn;
    // Position and rotation are not compared, because the image kept is the symbol before any
    // turn.
    for (const Drawn& d : drawn)
        if (d.level == qr.level && d.cell == qr.cell && d.content == qr.content) return d.image;
    // Cleared so that an ERANGE seen below comes from this encoding and not from an earlier call.
    errno = 0;
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> symbol(encode(qr), &QRcode_free);
    if (!symbol) {
        error = errno == ERANGE ? "QRCODE content is too long" : "QRCODE cannot be encoded";
        return std::nullopt;
    }
    // A symbol 21 modules wide with cell 4 gives 84 by 84 dots; no quiet zone is added.
    const int modules = symbol->width, size = modules * qr.cell;
    Bitmap image(size, size);
    for (int row = 0; row < modules; ++row) {
        uint8_t* first = &image.dots[static_cast<size_t>(row) * qr.cell * size];
        // The lowest bit of a module's byte is its colour, 1 for black; the other bits tell its
        // role in the symbol and are masked off.
        for (int x = 0; x < size; ++x) first[x] = symbol->data[row * modules + x / qr.cell] & 1;
        for (int copy = 1; copy < qr.cell; ++copy)
            std::copy_n(first, size, first + static_cast<size_t>(copy) * size);
    }
    // The symbol drawn earliest goes, even if it was used since: a hit does not move its entry.
    if (drawn.size() == kKept) drawn.pop_front();
    drawn.push_back({qr.content, qr.level, qr.cell, image});
    return image;
}

}  // namespace tsclib
