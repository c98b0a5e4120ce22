#include "tsclib/printers/session.h"

#include <utility>

#include "tsclib/printers/cut_command.h"
#include "tsclib/failure_line.h"
#include "tsclib/codecs/gb18030.h"
#include "tsclib/codecs/hex.h"
#include "tsclib/render/label_report.h"
#include "tsclib/printers/printer_limits.h"
#include "tsclib/render/text_command.h"
#include "tsclib/render/tspl_bitmap.h"
#include "tsclib/render/tspl_fields.h"

namespace tsclib {

namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr std::string_view kLineBreaks("\r\n\0", 3);

std::optional<TextStyle> text_style_of(const TextCommand& t) {
    const auto style = font_style_from_number(t.style);
    if (!style || t.height < 1 || t.height > kMaxTextHeight ||
        (t.underline != 0 && t.underline != 1))
        return std::nullopt;
    return TextStyle{t.face, t.height, *style, t.underline == 1};
}

// Commands that move the label stock on their own, outside any label.
constexpr std::string_view kStockMoves[] = {"HOME", "FORMFEED", "FEED", "BACKFEED"};

bool moves_stock(std::string_view command) {
    const std::string_view name = split_keyword(command).name;
    for (const auto move : kStockMoves)
        if (name == move) return true;
    return false;
}

bool within_reach(int coordinate) {
    return coordinate >= -kMaxCoordinate && coordinate <= kMaxCoordinate;
}

// A positive whole number in text form, such as "1".
std::optional<int> count_of(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9' || trim(text) != text)
        return std::nullopt;
    return parse_int(text, 1, 999999999);
}

}  // namespace

int Session::open(std::string_view name) {
    const Lock lock(mutex_);
    end_job();
    job_ = Job{};
    last_name_ = std::string(name);
    std::string error;
    if (!fonts_ready(error)) {
        report_failure("open", name, error);
        return 0;
    }
    job_->printer = open_named(*last_name_);
    return job_->printer ? 1 : 0;
}

// A line end inside a command would let its caller's data start commands of
// its own.
int Session::command(std::string_view command) {
    const Lock lock(mutex_);
    if (command.find_first_of(kLineBreaks) != std::string_view::npos) {
        report_failure("send", last_name_.value_or("(none)"),
                       "a command holding CR, LF or NUL is refused");
        return 0;
    }
    const std::string line = std::string(command) + "\r\n";
    // A feed after an order whose printer was missing reaches the printer
    // once it is back; the failed job's own commands still go nowhere.
    if (job_ && !job_->printer && moves_stock(command)) return send_alone(line);
    return add(line, false);
}

int Session::text(const TextCommand& t, std::string_view gb18030) {
    const auto style = text_style_of(t);
    const auto rotation = rotation_from_degrees(t.rotation);
    if (!style || !rotation || !within_reach(t.x) || !within_reach(t.y))
        return refuse("text", "its position, height, rotation, style or underline is out of range");
    const auto characters = decode_gb18030(gb18030);
    if (!characters) return refuse("text", "the text is not GB18030");
    if (characters->empty()) return 1;
    const Lock lock(mutex_);
    std::string error;
    if (!fonts_ready(error)) {
        report_failure("text", last_name_.value_or("(none)"), error);
        return 0;
    }
    // A character that no font has is drawn as the missing-character box,
    // the text fails and so does the print of its job.
    const bool covered = text_->covers(*characters, *style, error);
    if (!covered) {
        report_failure("text", last_name_.value_or("(none)"), error);
        if (job_ && job_->lost.empty()) job_->lost = error;
    }
    const auto picture = text_->render(*characters, *style, error);
    if (!picture) {
        if (covered) report_failure("text", last_name_.value_or("(none)"), error);
        return 0;
    }
    const std::string bitmap = text_bitmap_command(*picture, *rotation, {t.x, t.y});
    const int sent = bitmap.empty() ? 1 : add(bitmap, false);
    return covered ? sent : 0;
}

int Session::print(std::string_view sets, std::string_view copies) {
    const auto m = count_of(sets), n = count_of(copies);
    if (!m || !n) return refuse("print", "the label counts are not whole numbers from 1");
    const Lock lock(mutex_);
    return add("PRINT " + std::to_string(*m) + "," + std::to_string(*n) + "\r\n", true);
}

int Session::close() {
    const Lock lock(mutex_);
    if (!job_) return 0;
    return end_job() ? 1 : 0;
}

int Session::query(std::string_view hex) {
    const auto bytes = parse_hex(hex);
    if (!bytes) return -1;
    const Lock lock(mutex_);
    const auto ask = [&](Printer& printer) {
        const int status = printer.query(*bytes);
        if (status < 0) report_failure("query", *last_name_, printer.reason());
        return status;
    };
    if (!job_) return one_shot("query", -1, ask);
    return job_->printer ? ask(*job_->printer) : -1;
}

int Session::refuse(std::string_view what, std::string_view reason) {
    const Lock lock(mutex_);
    report_failure(what, last_name_.value_or("(none)"), reason);
    return 0;
}

// Call with the lock held.
int Session::add(const std::string& bytes, bool print) {
    if (!job_) return send_alone(bytes);
    Job& job = *job_;
    if (!job.printer || job.cut) return 0;
    job.held += bytes;
    // Kept all the same: the printer judges the job as it comes.
    const bool readable = job.printer->readable(bytes);
    if (!readable) report_failure("send", *last_name_, "the printer cannot read a command");
    if (print && !job.lost.empty()) return drop_unwhole(job);
    if (print) report_label_trouble(*last_name_, job.held);
    if (print && !hand_over(job, "print", kDeliveryMs)) return 0;
    return readable ? 1 : 0;
}

// Call with the lock held.
int Session::send_alone(const std::string& bytes) {
    return one_shot("send", 0, [&](Printer& printer) {
        const bool readable = printer.readable(bytes);
        if (!readable) report_failure("send", *last_name_, "the printer cannot read a command");
        if (deliver(printer, bytes, kDeliveryMs)) return readable ? 1 : 0;
        report_failure("send", *last_name_, printer.reason());
        return 0;
    });
}

// Call with the lock held.
bool Session::hand_over(Job& job, const char* what, int ms) {
    const bool taken = deliver(*job.printer, job.held, ms);
    job.held.clear();
    if (taken) {
        job.printed = true;
        return true;
    }
    job.cut = true;
    report_failure(what, *last_name_, job.printer->reason());
    return false;
}

// Call with the lock held. The label would miss a character: the job goes
// nowhere, and neither do its commands after the print.
int Session::drop_unwhole(Job& job) {
    report_failure("print", *last_name_, job.lost);
    job.held.clear();
    job.cut = true;
    return 0;
}

// Call with the lock held. Commands after the last print go out now; a job
// never printed is dropped.
bool Session::end_job() {
    if (!job_) return true;
    Job job = std::move(*job_);
    job_.reset();
    if (!job.printer || job.cut) return false;
    if (!job.printed || job.held.empty()) return true;
    return hand_over(job, "close", kAnswerMs);
}

// Call with the lock held. The part and what is owed go in one delivery,
// within the one limit.
bool Session::deliver(Printer& printer, const std::string& part, int ms) {
    std::string before;
    if (const auto owed = unfinished_.find(*last_name_); owed != unfinished_.end()) {
        before = std::move(owed->second);
        unfinished_.erase(owed);
    }
    // Nothing owed (every delivery but the one after a cut): the part as it is.
    if (before.empty() ? printer.deliver(part, ms) : printer.deliver(before + part, ms))
        return true;
    const auto taken = printer.taken_before_cut();
    if (!taken) return false;
    std::string left =
        *taken < before.size() ? before.substr(*taken) : finish_cut(part, *taken - before.size());
    if (!left.empty()) unfinished_[*last_name_] = std::move(left);
    return false;
}

// Call with the lock held.
template <class Operation>
int Session::one_shot(const char* what, int failure, Operation operation) {
    if (!last_name_) {
        report_failure(what, "(none)", "no printer has been opened yet");
        return failure;
    }
    const auto printer = open_named(*last_name_);
    return printer ? operation(*printer) : failure;
}

// Call with the lock held.
std::unique_ptr<Printer> Session::open_named(const std::string& name) {
    std::string error;
    const auto parsed = parse_printer_name(name, error);
    std::unique_ptr<Printer> printer = parsed ? open_printer(*parsed, error) : nullptr;
    if (!printer) report_failure("open", name, error);
    return printer;
}

// Call with the lock held; fontconfig and FreeType start on the first open.
bool Session::fonts_ready(std::string& error) {
    if (!text_) text_ = TextRenderer::create(error);
    return text_ && text_->has_fonts(error);
}

Session& session() {
    // Never destroyed: threads of the host may still call in while the
    // process exits.
    static Session* const the_session = new Session;
    return *the_session;
}

}  // namespace tsclib
