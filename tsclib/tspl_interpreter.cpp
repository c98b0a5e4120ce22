/*
 * Runs a job against one label bitmap held in memory. The commands are taken in order and each is
 * dispatched by its type to an execute overload: drawing changes label_, PRINT hands it to the
 * sink, and errors, events and the picture count gather in the Rendering. A command that fails is
 * recorded and the next one still runs.
 */
#include "tspl_interpreter.h"

#include <algorithm>

#include "bitmap_bits.h"

namespace tsclib {

namespace {

class Interpreter {
public:
    explicit Interpreter(const LabelSink& sink) : sink_(sink) {}

    void run(std::string_view job) {
        for (const ParsedCommand& parsed : parse_job(job)) {
            // Counted before the check, so that numbers start at 1 and unreadable commands have
            // one too.
            ++index_;
            text_ = parsed.text;
            if (!parsed.command) {
                fail(parsed.error);
                continue;
            }
            std::visit([this](const auto& command) { execute(command); }, *parsed.command);
        }
    }

    Rendering result() { return std::move(result_); }

private:
    void fail(std::string message) {
        result_.errors.push_back({index_, std::string(text_), std::move(message)});
    }

    // The old bitmap is replaced, so SIZE also drops whatever was drawn before it.
    void execute(const SizeCommand& size) { label_ = Bitmap(size.width, size.height); }

    void execute(const ClsCommand&) { std::fill(label_.dots.begin(), label_.dots.end(), 0); }

    void execute(const BitmapCommand& bitmap) {
        blit(label_, decode_bitmap_bits(bitmap.bits, bitmap.width_bytes, bitmap.height), bitmap.at.x,
             bitmap.at.y, bitmap.mode);
    }

    void execute(const QrCommand& qr) {
        std::string error;
        const auto symbol = render_qr(qr, error);
        if (!symbol) return fail(error);
        // The origin is worked out from the size before the turn, while the picture drawn is the
        // turned one.
        const Point at = rotated_origin(qr.at, symbol->width, symbol->height, qr.rotation);
        blit(label_, rotate(*symbol, qr.rotation), at.x, at.y, BlendMode::Or);
    }

    void execute(const PrintCommand& print) {
        // 2 sets of 3 copies make 6 pictures, given to the sink in one call with that count.
        const int pictures = print.sets * print.copies;
        if (result_.pictures + pictures > kMaxPicturesPerJob) return fail("the job prints too many labels");
        // Recorded before the sink runs, so a PRINT whose picture cannot be written still appears
        // among the events, though not in the picture count. The label is not cleared, so another
        // PRINT repeats it.
        result_.events.push_back({EventKind::Print, std::string(text_)});
        if (!sink_(label_, pictures)) return fail("the label picture cannot be written");
        result_.pictures += pictures;
    }

    void execute(const EventCommand& event) { result_.events.push_back({event.kind, std::string(event.text)}); }

    void execute(const SettingCommand&) {}

    // Held by reference: the sink must outlive the interpreter, as it does within render_job.
    const LabelSink& sink_;
    Bitmap label_{kDefaultLabelWidth, kDefaultLabelHeight};
    Rendering result_;
    size_t index_ = 0;
    std::string_view text_;
};

}  // namespace

Rendering render_job(std::string_view job, const LabelSink& sink) {
    Interpreter interpreter(sink);
    interpreter.run(job);
    return interpreter.result();
}

}  // namespace tsclib
