// Running a TSPL job as the printer would (see tspl_interpreter.h).
#include "tspl_interpreter.h"

namespace tsclib {

namespace {

class Interpreter {
public:
    Interpreter(const LabelSink& sink, LabelCanvas& label) : sink_(sink), label_(label) {
        label_.reset(kDefaultLabelWidth, kDefaultLabelHeight);
    }

    void run(std::string_view job) {
        for (const ParsedCommand& parsed : parse_job(job)) {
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

    void execute(const SizeCommand& size) { label_.reset(size.width, size.height); }

    void execute(const ClsCommand&) { label_.clear(); }

    void execute(const BitmapCommand& bitmap) {
        label_.draw_bitmap_bits(bitmap.bits, bitmap.width_bytes, bitmap.height, bitmap.at, bitmap.mode);
    }

    void execute(const QrCommand& qr) {
        std::string error;
        const auto symbol = render_qr(qr, error);
        if (!symbol) return fail(error);
        const Point at = rotated_origin(qr.at, symbol->width, symbol->height, qr.rotation);
        label_.add(rotate(*symbol, qr.rotation), at);
    }

    void execute(const PrintCommand& print) {
        const int pictures = print.sets * print.copies;
        if (result_.pictures + pictures > kMaxPicturesPerJob) return fail("the job prints too many labels");
        result_.events.push_back({EventKind::Print, std::string(text_)});
        if (!sink_(label_, pictures)) return fail("the label picture cannot be written");
        result_.pictures += pictures;
    }

    void execute(const EventCommand& event) { result_.events.push_back({event.kind, std::string(event.text)}); }

    void execute(const SettingCommand&) {}

    const LabelSink& sink_;
    LabelCanvas& label_;
    Rendering result_;
    size_t index_ = 0;
    std::string_view text_;
};

}  // namespace

Rendering render_job(std::string_view job, const LabelSink& sink) {
    thread_local LabelCanvas label;
    Interpreter interpreter(sink, label);
    interpreter.run(job);
    return interpreter.result();
}

}  // namespace tsclib
