/*
 * Parses the BARCODE and DMATRIX commands and draws them as unrotated bitmaps. Both parsers use
 * split_content to part the fields from the quoted content, then check every field before filling
 * in the command. The renderers have zint encode the content: a barcode becomes a list of run
 * widths, painted as bars with optional text below, and a matrix is enlarged module by module.
 * Failures come back as an empty optional with the reason in `error`, while empty content gives an
 * empty picture. The text renderer is shared by all threads behind a lock.
 */
#include "tsclib/render/symbols.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "tsclib/codecs/iconv_convert.h"
#include "tsclib/render/text_render.h"
#include "tsclib/render/tspl_bitmap.h"
#include "tsclib/render/tspl_fields.h"
#include "tsclib/render/zint_symbol.h"

namespace tsclib {

namespace {

constexpr int kMaxNarrow = 10;  // dots
constexpr int kMaxModule = 40;  // dots
constexpr int kMaxBarHeight = kMaxCoordinate;
// The readable text: its height for a narrow bar of one dot, and the gap
// between it and the bars, in narrow bars.
constexpr int kReadableHeightPerNarrow = 12;
// Reached at a narrow bar of 8 dots (12 * 8 = 96); wider bars keep this height.
constexpr int kReadableMaxHeight = 96;
constexpr int kReadableGap = 2;
constexpr const char* kReadableFace = "Arial";

// The codes the command names, and whether their bars and spaces come in
// two widths (narrow and wide) rather than in whole modules.
struct Symbology {
    std::string_view type;
    int zint;
    bool two_widths;
};
// EAN13 and EAN8 share one zint symbology, which picks its size from the number of digits.
constexpr Symbology kSymbologies[] = {
    {"128", BARCODE_CODE128, false},   {"EAN128", BARCODE_GS1_128, false},
    {"39", BARCODE_CODE39, true},      {"93", BARCODE_CODE93, false},
    {"EAN13", BARCODE_EANX, false},    {"EAN8", BARCODE_EANX, false},
    {"UPCA", BARCODE_UPCA, false},     {"CODA", BARCODE_CODABAR, true},
    {"25", BARCODE_C25STANDARD, true}, {"25I", BARCODE_C25INTER, true},
};

// Compares the type exactly, case included; null for a type not in the table.
const Symbology* symbology_of(std::string_view type) {
    for (const Symbology& s : kSymbologies)
        if (s.type == type) return &s;
    return nullptr;
}

// The symbol, or null with `error` saying why.
ZintSymbol encode(const ZintRequest& request, std::string_view content, std::string& error) {
    int status = 0;
    std::string reason;
    ZintSymbol symbol = zint_encode(request, content, status, reason);
    // Leaves out the command's name, which each caller puts in front.
    if (!symbol) error = "cannot be encoded: " + reason;
    return symbol;
}

// The widths of the first row's bars and spaces, in dots, from the left; a
// run of one module is narrow, a longer one wide or that many narrow ones.
std::vector<int> runs_in_dots(const zint_symbol& symbol, const BarcodeCommand& barcode,
                              bool two_widths) {
    std::vector<int> runs;
    for (int column = 0; column < symbol.width;) {
        // The inner loop moves at least one column, since a column equals itself, so the outer
        // loop always advances.
        int end = column;
        while (end < symbol.width &&
               zint_module_set(symbol, 0, end) == zint_module_set(symbol, 0, column))
            ++end;
        const int modules = end - column;
        // With narrow 2 and wide 5, a run of three modules is 5 dots in a code of two widths and 6
        // dots in any other.
        runs.push_back(two_widths ? (modules == 1 ? barcode.narrow : barcode.wide)
                                  : modules * barcode.narrow);
        column = end;
    }
    return runs;
}

std::optional<Bitmap> readable_text(const std::string& text, int narrow, std::string& error) {
    // One renderer for the process, made at the first readable text: making
    // one loads the font configuration, and a server renders its jobs on the
    // thread of each connection. Never destroyed, as the session is not.
    static std::mutex lock;
    static auto* const renderer = new std::unique_ptr<TextRenderer>();
    // Held until the text is drawn, so the shared renderer serves one thread at a time.
    std::lock_guard<std::mutex> hold(lock);
    // When making the renderer fails the pointer stays null, and the next readable text tries
    // again.
    if (!*renderer) *renderer = TextRenderer::create(error);
    if (!*renderer) return std::nullopt;
    // A narrow bar of 2 dots gives text 24 dots high.
    const int height = std::min(kReadableHeightPerNarrow * narrow, kReadableMaxHeight);
    const auto characters = characters_of(text, "UTF-8");
    if (!characters) {
        error = "the text is not UTF-8";
        return std::nullopt;
    }
    return (*renderer)->render(*characters, {kReadableFace, height, FontStyle::Regular, false},
                               error);
}

// Negative when the text is wider than the bars and not set to the left; render_barcode raises
// that to 0. Bars of 200 dots and centred text of 80 put the text at 60.
int readable_left(Readable readable, int bars_width, int text_width) {
    switch (readable) {
    case Readable::Left:
        return 0;
    case Readable::Right:
        return bars_width - text_width;
    default:
        return (bars_width - text_width) / 2;
    }
}

// The command's number is the index into the table, so the order of the entries matters.
std::optional<Readable> readable_of(int value) {
    static constexpr Readable kReadable[] = {Readable::None, Readable::Left, Readable::Centre,
                                             Readable::Right};
    if (value < 0 || value > 3) return std::nullopt;
    return kReadable[value];
}

// The fields before a content that stands between double quotes at the
// end; fields before it may be quoted too (BARCODE's type), but hold no
// comma. The content runs from the quote that opens field `content_at` or
// later to the last quote of the line.
bool split_content(std::string_view args, size_t fewest, size_t most,
                   std::vector<std::string_view>& fields, std::string& content) {
    for (size_t at = 0;;) {
        std::string_view rest = args.substr(at);
        const std::string_view field = trim(rest);
        // Quotes count as the content's start only after `fewest` fields, which lets BARCODE's
        // quoted type, its third field, pass as a plain one. An optional field is recognised by
        // not starting with a quote.
        if (fields.size() >= fewest && !field.empty() && field.front() == '"') {
            const size_t open = args.find('"', at), close = args.rfind('"');
            // With a single quote the first is also the last, and there is no content to take.
            if (close == open || !trim(args.substr(close + 1)).empty()) return false;
            content = unescape_quotes(args.substr(open + 1, close - open - 1));
            return true;
        }
        // All the fields allowed have been read and the content still has not begun.
        if (fields.size() == most) return false;
        const size_t comma = args.find(',', at);
        if (comma == std::string_view::npos) return false;
        fields.push_back(trim(args.substr(at, comma - at)));
        at = comma + 1;
    }
}

// Gives an empty view for a field without both quotes; no symbology has an empty type, so
// parse_barcode refuses it.
std::string_view unquoted(std::string_view field) {
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
        return field.substr(1, field.size() - 2);
    return {};
}

}  // namespace

std::optional<BarcodeCommand> parse_barcode(std::string_view args, std::string& error) {
    std::vector<std::string_view> fields;
    BarcodeCommand barcode;
    // Eight fields are required and the alignment is the ninth. From here on the first eight can
    // be read without asking for the size.
    if (!split_content(args, 8, 9, fields, barcode.content)) {
        error =
            "BARCODE needs x,y,\"type\",height,readable,rotation,narrow,wide[,alignment],"
            " then its content between double quotes";
        return std::nullopt;
    }
    const auto x = parse_int(fields[0], 0, kMaxCoordinate);
    const auto y = parse_int(fields[1], 0, kMaxCoordinate);
    const auto height = parse_int(fields[3], 1, kMaxBarHeight);
    const auto readable = parse_int(fields[4], 0, 3);
    const auto degrees = parse_int(fields[5], 0, 270);
    const auto rotation = degrees ? rotation_from_degrees(*degrees) : std::nullopt;
    const auto narrow = parse_int(fields[6], 1, kMaxNarrow);
    const auto wide = parse_int(fields[7], 1, 3 * kMaxNarrow);
    if (!x || !y || !height || !readable || !rotation || !narrow || !wide ||
        (fields.size() == 9 && !parse_int(fields[8], 0, 3))) {
        error = "BARCODE has a bad x, y, height, readable, rotation, narrow, wide or alignment";
        return std::nullopt;
    }
    barcode.type = std::string(unquoted(fields[2]));
    // Checked here because render_barcode looks the type up again and uses the result without a
    // test.
    if (!symbology_of(barcode.type)) {
        error = "BARCODE type \"" + barcode.type + "\" is not one this printer draws";
        return std::nullopt;
    }
    barcode.at = {*x, *y};
    barcode.height = *height;
    // Never empty, as parse_int has already held the value to 0 to 3.
    barcode.readable = *readable_of(*readable);
    barcode.rotation = *rotation;
    barcode.narrow = *narrow;
    // A wide bar is at least as wide as a narrow one: narrow 3 with wide 2 is drawn with both at
    // 3.
    barcode.wide = std::max(*wide, *narrow);
    return barcode;
}

std::optional<MatrixCommand> parse_dmatrix(std::string_view args, std::string& error) {
    std::vector<std::string_view> fields;
    MatrixCommand matrix;
    // Six fields would be rows without columns, so that count is refused although it lies between
    // the limits.
    if (!split_content(args, 4, 7, fields, matrix.content) ||
        (fields.size() != 4 && fields.size() != 5 && fields.size() != 7)) {
        error =
            "DMATRIX needs x,y,width,height[,module[,rows,columns]], then its content"
            " between double quotes";
        return std::nullopt;
    }
    const auto x = parse_int(fields[0], 0, kMaxCoordinate);
    const auto y = parse_int(fields[1], 0, kMaxCoordinate);
    const auto width = parse_int(fields[2], 1, kMaxCoordinate);
    const auto height = parse_int(fields[3], 1, kMaxCoordinate);
    // A missing field becomes 0, which is a present value and passes the check below. A 0 means
    // that the module is worked out from the area, or that zint chooses the size.
    const auto module = fields.size() > 4 ? parse_int(fields[4], 1, kMaxModule) : 0;
    const auto rows = fields.size() > 5 ? parse_int(fields[5], 10, 144) : 0;
    const auto columns = fields.size() > 6 ? parse_int(fields[6], 10, 144) : 0;
    if (!x || !y || !width || !height || !module || !rows || !columns) {
        error = "DMATRIX has a bad x, y, width, height, module, rows or columns";
        return std::nullopt;
    }
    matrix.at = {*x, *y};
    matrix.width = *width;
    matrix.height = *height;
    matrix.module = *module;
    matrix.rows = *rows;
    matrix.columns = *columns;
    return matrix;
}

std::optional<Bitmap> render_barcode(const BarcodeCommand& barcode, std::string& error) {
    if (barcode.content.empty()) return Bitmap();
    // Needs a type from the table, as parse_barcode ensures; another one would dereference null.
    const Symbology& symbology = *symbology_of(barcode.type);
    const ZintSymbol symbol = encode({symbology.zint}, barcode.content, error);
    if (!symbol) {
        error = "BARCODE " + error;
        return std::nullopt;
    }
    const std::vector<int> runs = runs_in_dots(*symbol, barcode, symbology.two_widths);
    int bars_width = 0;
    for (const int run : runs) bars_width += run;
    std::optional<Bitmap> text;
    if (barcode.readable != Readable::None) {
        // The text comes from zint's symbol, not from the command, so it is what zint gives as
        // readable for the encoded content.
        text = readable_text(reinterpret_cast<const char*>(symbol->text), barcode.narrow, error);
        if (!text) {
            error = "BARCODE readable text: " + error;
            return std::nullopt;
        }
    }
    // A height of 80 and a narrow bar of 2 put the text at 80 + 2 * 2 = 84.
    const int text_top = barcode.height + kReadableGap * barcode.narrow;
    // Text wider than the bars widens the picture to the right; the bars still start at the left
    // edge.
    const int width = std::max(bars_width, text ? text->width : 0);
    Bitmap image(width, text ? text_top + text->height : barcode.height);
    int x = 0;
    // The step adds the width of the run just handled before moving to the next, so x is the left
    // edge of run i.
    for (size_t i = 0; i < runs.size(); x += runs[i], ++i)
        if (i % 2 == 0)  // the runs start with a bar
            for (int y = 0; y < barcode.height; ++y)
                std::fill_n(&image.dots[static_cast<size_t>(y) * width + x], runs[i], 1);
    // Bars of 100 dots with centred text of 130 would start the text at -15; it starts at 0
    // instead.
    if (text)
        blit(image, *text, std::max(0, readable_left(barcode.readable, bars_width, text->width)),
             text_top, BlendMode::Or);
    return image;
}

std::optional<Bitmap> render_dmatrix(const MatrixCommand& matrix, std::string& error) {
    if (matrix.content.empty()) return Bitmap();
    // zint numbers Data Matrix sizes 1 to 30 in its own order; a given size
    // is asked for by rows and columns and checked after the encoding.
    const bool sized = matrix.rows > 0;
    // Without a given size zint is held to square symbols; with one, rectangular symbols stay
    // possible, so that they can match the rows and columns asked for.
    const ZintSymbol symbol =
        encode({BARCODE_DATAMATRIX, -1, 0, sized ? 0 : DM_SQUARE}, matrix.content, error);
    if (!symbol) {
        error = "DMATRIX " + error;
        return std::nullopt;
    }
    // The size is compared, not forced: content that zint puts into 18 x 18 modules is refused
    // when 16 x 16 was asked for.
    if (sized && (symbol->rows != matrix.rows || symbol->width != matrix.columns)) {
        error = "DMATRIX content needs " + std::to_string(symbol->rows) + " x " +
                std::to_string(symbol->width) + " modules, not " + std::to_string(matrix.rows) +
                " x " + std::to_string(matrix.columns);
        return std::nullopt;
    }
    // The largest whole module that fits both ways: 20 x 20 modules in 200 x 100 dots give min(10,
    // 5) = 5. The division rounds down, so part of the area may stay unused.
    const int module = matrix.module > 0
                           ? matrix.module
                           : std::min(matrix.width / symbol->width, matrix.height / symbol->rows);
    // A symbol with more modules than the area has dots divides to 0, as 15 / 20 does.
    if (module < 1) {
        error = "DMATRIX content does not fit in " + std::to_string(matrix.width) + " x " +
                std::to_string(matrix.height) + " dots";
        return std::nullopt;
    }
    // Sized by the symbol, not by the area: 20 x 20 modules of 5 dots make a picture of 100 x 100.
    Bitmap image(symbol->width * module, symbol->rows * module);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.set(x, y, zint_module_set(*symbol, y / module, x / module));
    return image;
}

}  // namespace tsclib
