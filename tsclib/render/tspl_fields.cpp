/*
 * Cuts command text into trimmed pieces and converts them. Apart from the unescaped string and the
 * numbers, the results are views into the caller's text and live no longer than it.
 */
#include "tsclib/render/tspl_fields.h"

#include <charconv>
#include <string>

namespace tsclib {

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// There is at least one field, even for empty arguments, so callers may read the first unchecked.
// "1,2," gives three, the last one empty.
std::vector<std::string_view> split_fields(std::string_view args) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t comma = args.find(',');
        fields.push_back(trim(args.substr(0, comma)));
        if (comma == std::string_view::npos) return fields;
        args.remove_prefix(comma + 1);
    }
}

std::optional<int> parse_int(std::string_view field, int low, int high) {
    field = trim(field);
    if (field.empty()) return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    // A number too big for an int fails through `ec`, and "12a" because the reading stops before
    // the end.
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::string unescape_quotes(std::string_view text) {
    static constexpr std::string_view kQuote = "\\[\"]";
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0;;) {
        const size_t found = text.find(kQuote, at);
        // When no escape is left, `found` is npos and the count exceeds what remains; substr then
        // takes the rest.
        out.append(text.substr(at, found - at));
        if (found == std::string_view::npos) return out;
        out += '"';
        at = found + kQuote.size();
    }
}

Keyword split_keyword(std::string_view command) {
    command = trim(command);
    size_t end = 0;
    while (end < command.size() && !is_blank(command[end])) ++end;
    return {command.substr(0, end), trim(command.substr(end))};
}

}  // namespace tsclib
