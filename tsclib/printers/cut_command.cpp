#include "tsclib/printers/cut_command.h"

#include <algorithm>

#include "tsclib/render/tspl_bitmap.h"
#include "tsclib/render/tspl_fields.h"

namespace tsclib {

namespace {

constexpr char kPaper = '\xFF';  // BITMAP data: every dot left blank
constexpr char kBlank = ' ';
// Ends a cut line: no command takes it, so that the part of the line that
// reached the printer never runs (a cut "PRINT 1" stays unprinted).
constexpr char kSpoiler = '\xFF';
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kClear = "CLS\r\n";
constexpr std::string_view kEscapeStart = "\\[";  // \["] is a quote inside a text

// One command as the printer frames it (parse_job): a line up to its LF, or
// a BITMAP taken by its length. `content` ends where its line end begins.
struct Framed {
    size_t length;
    size_t content;
    bool bitmap;
    size_t data_begin;
};

Framed frame(std::string_view rest) {
    const size_t lf = rest.find('\n');
    const size_t length = lf == std::string_view::npos ? rest.size() : lf + 1;
    const size_t content =
        lf == std::string_view::npos ? length : (lf > 0 && rest[lf - 1] == '\r' ? lf - 1 : lf);
    if (split_keyword(rest.substr(0, content)).name == "BITMAP") {
        size_t bitmap_length = 0;
        std::string error;
        if (const auto bitmap = parse_bitmap(rest, bitmap_length, error)) {
            const size_t begin = static_cast<size_t>(bitmap->bits.data() - rest.data());
            return {bitmap_length, begin + bitmap->bits.size(), true, begin};
        }
    }
    return {length, content, false, 0};
}

// The escape \[...] that starts at `at` in a text: where its ] is, or npos.
size_t escape_end(std::string_view line, size_t at) {
    if (line.substr(at, kEscapeStart.size()) != kEscapeStart) return std::string_view::npos;
    return line.find(']', at + kEscapeStart.size());
}

// Closes the quoted text that is open at `at` in the line (content only):
// an escape begun before the cut with its own bytes, the rest of the text as
// blanks, then the quote.
std::string close_text(std::string_view line, size_t at) {
    std::string out;
    bool in_text = false;
    for (size_t i = 0; i < at;) {
        const size_t escape = in_text ? escape_end(line, i) : std::string_view::npos;
        if (escape != std::string_view::npos) {
            if (at <= escape) out.append(line.substr(at, escape + 1 - at));
            i = escape + 1;
            continue;
        }
        if (line[i] == '"') in_text = !in_text;
        ++i;
    }
    if (!in_text) return out;
    size_t missing = 0;
    for (size_t i = at + out.size(); i < line.size() && line[i] != '"'; ++missing, ++i) {
        const size_t escape = escape_end(line, i);
        if (escape != std::string_view::npos) {
            missing += escape - i;
            i = escape;
        }
    }
    return out.append(missing, kBlank) + '"';
}

// Finishes the command that a cut left open `at` bytes into it.
std::string finish(std::string_view command, const Framed& f, size_t at) {
    // A line is spoilt also when only its line end was missing.
    if (!f.bitmap)
        return close_text(command.substr(0, f.content), std::min(at, f.content)) + kSpoiler +
               std::string(kLineEnd);
    if (at >= f.content) return std::string(command.substr(at, f.length - at));
    std::string out;
    if (at < f.data_begin) out.append(command.substr(at, f.data_begin - at));
    out.append(f.content - std::max(at, f.data_begin), kPaper);
    return out.append(kLineEnd);
}

}  // namespace

std::string finish_cut(std::string_view part, size_t taken) {
    if (taken == 0 || taken >= part.size()) return {};
    // Each step moves on by a whole command of at least one byte.
    for (size_t start = 0; start < taken;) {
        const Framed f = frame(part.substr(start));
        if (start + f.length > taken)
            return finish(part.substr(start, f.length), f, taken - start).append(kClear);
        start += f.length;
    }
    return std::string(kClear);
}

}  // namespace tsclib
