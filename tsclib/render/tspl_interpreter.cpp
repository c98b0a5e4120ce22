/*
 * Walks the parsed commands of a job in order, keeping the label picture and the list of placed
 * items in step. Drawing commands add to both; PRINT checks the items against the label's size,
 * marks the troubles and hands the picture to the sink. Without a sink the same path runs with the
 * drawing left out, so parsing, encoding and item checks still report. A command that fails is
 * recorded and the run goes on with the next.
 */
#include "tsclib/render/tspl_interpreter.h"

#include <algorithm>

namespace tsclib {

namespace {

class Interpreter {
public:
    // Without a sink the labels are not drawn, only their items placed.
    Interpreter(const LabelSink* sink, LabelCanvas& label) : sink_(sink), label_(label) {
        // The canvas may still hold the previous job's label, so it starts over at the default
        // size; a check needs no dots at all.
        label_.reset(sink_ ? width_ : 0, sink_ ? height_ : 0);
    }

    void run(std::string_view job) {
        for (const ParsedCommand& parsed : parse_job(job)) {
            // Counts commands, not lines, since the parser drops blank lines.
            ++index_;
            text_ = parsed.text;
            if (!parsed.command) {
                fail(parsed.error);
                continue;
            }
            // The overload of execute for the command's type does the work.
            std::visit([this](const auto& command) { execute(command); }, *parsed.command);
        }
    }

    // Moves the result out, so it is taken once, after run.
    Rendering result() { return std::move(result_); }

private:
    void fail(std::string message) {
        result_.errors.push_back({index_, std::string(text_), std::move(message)});
    }

    // The size is kept even without a sink, because the item checks at PRINT measure against it.
    void execute(const SizeCommand& size) {
        width_ = size.width;
        height_ = size.height;
        if (sink_) label_.reset(width_, height_);
        items_.clear();
    }

    void execute(const ClsCommand&) {
        if (sink_) label_.clear();
        items_.clear();
    }

    // Only the library's own texts count as items; other bitmaps are drawn.
    void execute(const BitmapCommand& bitmap) {
        LabelItem text;
        // The lookup goes by the command's whole text, data included, the same bytes that
        // text_bitmap_command remembered.
        if (remembered_text(text_, text)) items_.add(text);
        if (sink_)
            label_.draw_bitmap_bits(bitmap.bits, bitmap.width_bytes, bitmap.height, bitmap.at,
                                    bitmap.mode);
    }

    void execute(const QrCommand& qr) {
        std::string error;
        const auto symbol = render_qr(qr, error);
        place_symbol(ItemKind::QrCode, qr.at, symbol, qr.rotation, error);
    }

    void execute(const BarcodeCommand& barcode) {
        std::string error;
        const auto symbol = render_barcode(barcode, error);
        place_symbol(ItemKind::Barcode, barcode.at, symbol, barcode.rotation, error);
    }

    void execute(const MatrixCommand& matrix) {
        std::string error;
        const auto symbol = render_dmatrix(matrix, error);
        place_symbol(ItemKind::DataMatrix, matrix.at, symbol, Rotation::R0, error);
    }

    void execute(const BarCommand& bar) {
        fill(ItemKind::Bar, bar.area, {bar.area.left, bar.area.top});
    }

    // A frame's lines are its items, so that what stands inside it is not
    // taken for something it covers.
    void execute(const BoxCommand& box) {
        for (const Box& line : box_lines(box))
            fill(ItemKind::BoxLine, line, {box.outer.left, box.outer.top});
    }

    void fill(ItemKind kind, const Box& area, Point anchor) {
        items_.add({kind, anchor, area});
        if (!sink_) return;
        Bitmap dots(area.right - area.left, area.bottom - area.top);
        std::fill(dots.dots.begin(), dots.dots.end(), 1);
        label_.add(dots, {area.left, area.top});
    }

    // A symbol that cannot be encoded is missing from every label the job
    // prints: a trouble of the job as well as an error of its command.
    void place_symbol(ItemKind kind, Point anchor, const std::optional<Bitmap>& symbol,
                      Rotation rotation, const std::string& error) {
        if (!symbol) {
            add_trouble({kind, std::to_string(anchor.x) + "," + std::to_string(anchor.y) +
                                   " cannot be drawn: " + error});
            return fail(error);
        }
        // Empty content draws nothing and leaves no item behind, but is no error.
        if (symbol->empty()) return;
        const Point at = rotated_origin(anchor, symbol->width, symbol->height, rotation);
        // A quarter turn swaps the sides: a symbol 100 wide and 40 tall covers 40 across and 100
        // down.
        const bool turned = rotation == Rotation::R90 || rotation == Rotation::R270;
        const int across = turned ? symbol->height : symbol->width,
                  down = turned ? symbol->width : symbol->height;
        items_.add({kind, anchor, {at.x, at.y, at.x + across, at.y + down}});
        if (sink_) label_.add(rotate(*symbol, rotation), at);
    }

    void execute(const PrintCommand& print) {
        const int pictures = print.sets * print.copies;
        // Refused as a whole: after 998 pictures, 2 sets of 2 would make 1002, so nothing of this
        // PRINT is handed over and no event is noted.
        if (result_.pictures + pictures > kMaxPicturesPerJob)
            return fail("the job prints too many labels");
        result_.events.push_back({EventKind::Print, std::string(text_)});
        for (ItemTrouble& trouble : items_.troubles(width_, height_))
            add_trouble(std::move(trouble));
        if (sink_) {
            // The marks must be set before the sink reads the label.
            label_.set_marks(items_.marks(width_, height_));
            // By now the event and troubles are recorded; a failing sink adds an error and leaves
            // the picture count as it was.
            if (!(*sink_)(label_, pictures)) return fail("the label picture cannot be written");
        }
        result_.pictures += pictures;
    }

    // PRINT does not clear the items, so a second PRINT of the same label finds the same troubles
    // again; the comparison keeps one of each.
    void add_trouble(ItemTrouble trouble) {
        if (std::find(result_.troubles.begin(), result_.troubles.end(), trouble) ==
            result_.troubles.end())
            result_.troubles.push_back(std::move(trouble));
    }

    void execute(const EventCommand& event) {
        result_.events.push_back({event.kind, std::string(event.text)});
    }

    // Settings are accepted so that they do not count as errors; they change nothing in the
    // picture.
    void execute(const SettingCommand&) {}

    const LabelSink* sink_;
    LabelCanvas& label_;
    int width_ = kDefaultLabelWidth;
    int height_ = kDefaultLabelHeight;
    LabelItems items_;
    Rendering result_;
    size_t index_ = 0;
    // A view into the job, valid during the run; what goes into the result is copied from it.
    std::string_view text_;
};

}  // namespace

Rendering render_job(std::string_view job, const LabelSink& sink) {
    // A sink must not call render_job on the same thread: the inner job would reset the label that
    // the sink is reading.
    thread_local LabelCanvas label;
    Interpreter interpreter(&sink, label);
    interpreter.run(job);
    return interpreter.result();
}

// With no sink to refuse a label, the picture count and its limit still apply.
Rendering check_job(std::string_view job) {
    LabelCanvas none;
    Interpreter interpreter(nullptr, none);
    interpreter.run(job);
    return interpreter.result();
}

}  // namespace tsclib
