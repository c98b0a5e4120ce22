// The library's operations on its process-global session (see session.h).
#include "session.h"

#include "gb18030.h"
#include "hex.h"
#include "text_command.h"
#include "tspl_bitmap.h"
#include "tspl_fields.h"

namespace tsclib {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Checks the caller's raw integers before they reach the renderer. Underline must be exactly 0 or
// 1, so 2 is refused rather than taken as true.
std::optional<TextStyle> text_style_of(const TextCommand& t) {
    const auto style = font_style_from_number(t.style);
    if (!style || t.height < 1 || t.height > kMaxTextHeight || (t.underline != 0 && t.underline != 1))
        return std::nullopt;
    return TextStyle{t.face, t.height, *style, t.underline == 1};
}

bool within_reach(int coordinate) { return coordinate >= -kMaxCoordinate && coordinate <= kMaxCoordinate; }

// A positive whole number in text form, such as "1".
std::optional<int> count_of(std::string_view text) {
    // The first character must be a digit, which refuses "+1" and "-1", and the comparison with
    // the trimmed text refuses surrounding blanks, whatever parse_int itself would accept.
    if (text.empty() || text.front() < '0' || text.front() > '9' || trim(text) != text) return std::nullopt;
    return parse_int(text, 1, 999999999);
}

}  // namespace

int Session::open(std::string_view name) {
    const Lock lock(mutex_);
    if (job_) job_->finish();
    job_.reset();
    // Set before anything can fail: a failed open leaves this true with job_ null, and in that
    // state send and query fail instead of starting a job of their own.
    job_open_ = true;
    std::string error;
    const auto printer = parse_printer_name(name, error);
    if (!printer) return 0;
    job_ = open_printer(*printer, error);
    if (!job_) return 0;
    last_ = *printer;
    return 1;
}

int Session::command(std::string_view command) {
    const Lock lock(mutex_);
    return send(std::string(command) + "\r\n");
}

int Session::text(const TextCommand& t, std::string_view gb18030) {
    const auto style = text_style_of(t);
    const auto rotation = rotation_from_degrees(t.rotation);
    if (!style || !rotation || !within_reach(t.x) || !within_reach(t.y)) return 0;
    const auto characters = decode_gb18030(gb18030);
    if (!characters) return 0;
    if (characters->empty()) return 1;
    // Taken only now, since the checks and the decoding above touch no session state; render
    // shares text_ and send shares the job.
    const Lock lock(mutex_);
    const auto picture = render(*characters, *style);
    if (!picture) return 0;
    const std::string bitmap = text_bitmap_command(*picture, *rotation, {t.x, t.y});
    // An empty command means that the whole text fell outside the label, which counts as success
    // with nothing sent.
    return bitmap.empty() ? 1 : send(bitmap);
}

int Session::print(std::string_view sets, std::string_view copies) {
    const auto m = count_of(sets), n = count_of(copies);
    if (!m || !n) return 0;
    const Lock lock(mutex_);
    // Written from the parsed numbers, so none of the caller's own text enters the command line.
    return send("PRINT " + std::to_string(*m) + "," + std::to_string(*n) + "\r\n");
}

int Session::close() {
    const Lock lock(mutex_);
    if (!job_open_) return 0;
    job_open_ = false;
    // Moving the job out leaves job_ null whatever finish returns, and the printer is destroyed
    // before the lock is released. After a failed open there is no job to finish and the result is
    // 0.
    const std::unique_ptr<Printer> job = std::move(job_);
    return job && job->finish() ? 1 : 0;
}

int Session::query(std::string_view hex) {
    const auto bytes = parse_hex(hex);
    if (!bytes) return -1;
    const Lock lock(mutex_);
    if (job_open_) return job_ ? job_->query(*bytes) : -1;
    std::string error;
    const auto printer = open_printer(last_, error);
    if (!printer) return -1;
    const int status = printer->query(*bytes);
    // An answer counts only when the one-off job also ends well.
    return printer->finish() ? status : -1;
}

// Call with the lock held.
int Session::send(const std::string& bytes) {
    if (job_open_) return job_ && job_->send(bytes) ? 1 : 0;
    std::string error;
    const auto printer = open_printer(last_, error);
    if (!printer) return 0;
    // The result is kept so that finish runs even after a failed send; both must succeed.
    const bool sent = printer->send(bytes);
    return printer->finish() && sent ? 1 : 0;
}

// Call with the lock held; fontconfig and FreeType start on the first text.
std::optional<Bitmap> Session::render(std::u32string_view text, const TextStyle& style) {
    std::string error;
    // Created once and kept for later texts. A failed creation leaves text_ null, so the next text
    // tries again.
    if (!text_) text_ = TextRenderer::create(error);
    if (!text_) return std::nullopt;
    return text_->render(text, style, error);
}

Session& session() {
    // Never destroyed: threads of the host may still call in while the
    // process exits.
    static Session* const the_session = new Session;
    return *the_session;
}

}  // namespace tsclib
