/*
 * Cuts a job into commands and turns each into a typed value or an error. Most commands are one
 * line, but a BITMAP is measured by its header, since its data may hold line ends. Each command's
 * text is kept as a view into the job, for messages, events and the lookup of remembered texts, so
 * the job must outlive the parsed commands.
 */
#include "tsclib/render/tspl_parser.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "tsclib/render/tspl_fields.h"

namespace tsclib {

namespace {

constexpr double kDotsPerMm = 8.0;
constexpr double kMmPerInch = 25.4;

// "80 mm", "3.5" (inches) or "640 dot", as dots.
std::optional<int> parse_length(std::string_view field, int most) {
    field = trim(field);
    // Without a unit the number is inches: "3.5" is 3.5 * 203.2 = 711.2, rounded to 711 dots. "80
    // mm" is 80 * 8 = 640.
    double scale = kDotsPerMm * kMmPerInch;
    for (const auto& [unit, dots] :
         {std::pair<std::string_view, double>{"mm", kDotsPerMm}, {"dot", 1.0}})
        if (field.size() > unit.size() && field.substr(field.size() - unit.size()) == unit) {
            field = trim(field.substr(0, field.size() - unit.size()));
            scale = dots;
            break;
        }
    double value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The number must fill the field, so an unknown unit such as "8 cm" fails here.
    if (field.empty() || ec != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    const double dots = std::round(value * scale);
    // Written as a negation so that NaN, which from_chars can read, is refused too. The range is
    // tested before the cast, as a double beyond int must not be converted.
    if (!(dots >= 1 && dots <= most)) return std::nullopt;
    return static_cast<int>(dots);
}

ParsedCommand failed(std::string_view text, std::string error) {
    return {text, std::nullopt, std::move(error)};
}
template <class Kind>
ParsedCommand parsed(std::string_view text, Kind command) {
    ParsedCommand result{text, std::nullopt, {}};
    // Names the variant's alternative outright, so no conversion picks another one.
    result.command.emplace(std::in_place_type<Kind>, std::move(command));
    return result;
}

ParsedCommand parse_size(std::string_view text, std::string_view args) {
    const auto fields = split_fields(args);
    const auto width = parse_length(fields[0], kMaxLabelWidth);
    // A missing length or a third field leaves this empty and ends in the same error as a bad
    // number.
    const auto height =
        fields.size() == 2 ? parse_length(fields[1], kMaxLabelHeight) : std::nullopt;
    if (!width || !height)
        return failed(text, "SIZE needs a width and a length within the printer's reach");
    return parsed(text, SizeCommand{*width, *height});
}

ParsedCommand parse_print(std::string_view text, std::string_view args) {
    const auto fields = split_fields(args);
    const auto sets = parse_int(fields[0], 1, kMaxPicturesPerPrint);
    // A lone number means one copy of each set.
    const auto copies = fields.size() == 1   ? std::optional<int>(1)
                        : fields.size() == 2 ? parse_int(fields[1], 1, kMaxPicturesPerPrint)
                                             : std::nullopt;
    if (!sets || !copies) return failed(text, "PRINT needs a number of sets and of copies");
    // Each number may be within the limit while their product is not.
    if (*sets * *copies > kMaxPicturesPerPrint)
        return failed(text, "PRINT asks for too many labels");
    return parsed(text, PrintCommand{*sets, *copies});
}

// A command read by `parse` from its arguments, or its error.
template <class Parse>
ParsedCommand parse_with(std::string_view text, std::string_view args, Parse parse) {
    std::string error;
    auto command = parse(args, error);
    if (!command) return failed(text, std::move(error));
    return parsed(text, std::move(*command));
}

ParsedCommand parse_sound(std::string_view text, std::string_view args) {
    const auto fields = split_fields(args);
    // The numbers are only checked; the event carries the command's text.
    if (fields.size() != 2 || !parse_int(fields[0], 0, 9) || !parse_int(fields[1], 1, 4095))
        return failed(text, "SOUND needs a level and an interval");
    return parsed(text, EventCommand{EventKind::Sound, text});
}

template <class Kind>
ParsedCommand parse_bare(std::string_view text, std::string_view args, Kind command) {
    // The arguments come trimmed, so blanks after the keyword do no harm.
    if (!args.empty())
        return failed(text, std::string(split_keyword(text).name) + " takes no arguments");
    return parsed(text, command);
}

// Recognised by name alone; their arguments are not looked at.
constexpr std::string_view kSettings[] = {"BLINE",   "GAP",       "SPEED",
                                          "DENSITY", "DIRECTION", "LIMITFEED"};

bool is_setting(std::string_view name) {
    for (const auto setting : kSettings)
        if (name == setting) return true;
    return false;
}

// For "CLS\r\nHOME" the LF is at 4, so the length is 3 and the next command starts at 5. A CR
// without an LF does not end a line.
size_t line_length(std::string_view job, size_t& next) {
    const size_t lf = job.find('\n');
    if (lf == std::string_view::npos) {
        next = job.size();
        return job.size();
    }
    next = lf + 1;
    return lf > 0 && job[lf - 1] == '\r' ? lf - 1 : lf;
}

// One command from the start of `job`; `next` becomes where the next begins.
ParsedCommand next_command(std::string_view job, size_t& next) {
    const size_t length = line_length(job, next);
    // Only the keyword is judged by the line; parse_bitmap gets the whole rest of the job.
    if (split_keyword(job.substr(0, length)).name != "BITMAP")
        return parse_command(job.substr(0, length));
    size_t bitmap_length = 0;
    std::string error;
    auto bitmap = parse_bitmap(job, bitmap_length, error);
    // The length stays 0 when the header or its numbers are bad, and reading goes on at the next
    // line.
    if (bitmap_length > 0) next = bitmap_length;
    if (!bitmap) return failed(job.substr(0, length), std::move(error));
    // The text ends with the last data byte, without the line end, to match the key that
    // text_bitmap_command remembers.
    const size_t end = static_cast<size_t>(bitmap->bits.data() - job.data()) + bitmap->bits.size();
    return parsed(job.substr(0, end), *bitmap);
}

}  // namespace

// Keywords are compared exactly, so lower case is unknown.
ParsedCommand parse_command(std::string_view line) {
    const auto [name, args] = split_keyword(line);
    if (name == "SIZE") return parse_size(line, args);
    if (name == "CLS") return parse_bare(line, args, ClsCommand{});
    if (name == "QRCODE") return parse_with(line, args, parse_qrcode);
    if (name == "BARCODE") return parse_with(line, args, parse_barcode);
    if (name == "DMATRIX") return parse_with(line, args, parse_dmatrix);
    if (name == "BAR") return parse_with(line, args, parse_bar);
    if (name == "BOX") return parse_with(line, args, parse_box);
    if (name == "PRINT") return parse_print(line, args);
    if (name == "HOME") return parse_bare(line, args, EventCommand{EventKind::Home, line});
    if (name == "SOUND") return parse_sound(line, args);
    if (is_setting(name)) return parsed(line, SettingCommand{});
    // next_command reads BITMAP itself, so this answers a direct call with a single line.
    if (name == "BITMAP") return failed(line, "BITMAP data ends early");
    return failed(line, "unknown command");
}

std::vector<ParsedCommand> parse_job(std::string_view job) {
    std::vector<ParsedCommand> commands;
    while (!job.empty()) {
        size_t next = 0;
        ParsedCommand command = next_command(job, next);
        // A blank line comes back as an unknown command and is dropped here, before it can count
        // as an error.
        if (!trim(command.text).empty()) commands.push_back(std::move(command));
        // For a job that is not empty `next` is at least 1, so the loop ends.
        job.remove_prefix(next);
    }
    return commands;
}

}  // namespace tsclib
