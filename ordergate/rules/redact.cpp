/*
 * Two searches gather byte ranges of the untouched message, so neither sees the other's masks. The
 * ranges are then sorted and merged. One copying pass puts a single mask in place of each merged
 * run.
 */
#include "redact.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ordergate {
namespace {

using Range = std::pair<std::size_t, std::size_t>;  // [first, last)

constexpr std::string_view kMember = "\"shakekey\"";
constexpr std::string_view kMask = "***";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size() && is_json_space(s[i])) ++i;
    return i;
}

// The end of a JSON string body that starts at `i`: its closing quote, or
// the end of the text when the string is cut.
std::size_t string_end(std::string_view s, std::size_t i) {
    while (i < s.size() && s[i] != '"') i += (s[i] == '\\') ? 2 : 1;
    return std::min(i, s.size());
}

void add_member_values(std::string_view s, std::vector<Range>& out) {
    for (std::size_t at = s.find(kMember); at != std::string_view::npos;
         at = s.find(kMember, at + 1)) {
        std::size_t i = skip_space(s, at + kMember.size());
        // Without a colon the match is not a member name, for instance a value with the same text.
        if (i >= s.size() || s[i] != ':') continue;
        i = skip_space(s, i + 1);
        if (i >= s.size() || s[i] != '"') continue;
        // The quotes stay outside the range; an empty value gives an empty range, which still gets
        // a mask.
        out.emplace_back(i + 1, string_end(s, i + 1));
    }
}

void add_key_occurrences(std::string_view s, std::initializer_list<std::string_view> keys,
                         std::vector<Range>& out) {
    for (std::string_view key : keys) {
        // An empty key would match without advancing, so the loop below would not end.
        if (key.empty()) continue;
        for (std::size_t at = s.find(key); at != std::string_view::npos;
             at = s.find(key, at + key.size()))
            out.emplace_back(at, at + key.size());
    }
}

std::string mask_ranges(std::string_view s, std::vector<Range> ranges) {
    if (ranges.empty()) return std::string(s);
    std::sort(ranges.begin(), ranges.end());
    std::string out;
    out.reserve(s.size());
    std::size_t done = 0;
    for (std::size_t r = 0; r < ranges.size();) {
        auto [first, last] = ranges[r];
        // Sorting lets one forward pass merge overlapping and touching ranges: [2,5) and [5,8)
        // become [2,8), shown as one mask.
        for (++r; r < ranges.size() && ranges[r].first <= last; ++r)
            last = std::max(last, ranges[r].second);
        first = std::max(first, done);
        out.append(s.substr(done, first - done));
        out.append(kMask);
        done = std::max(last, done);
    }
    out.append(s.substr(done));
    return out;
}

}  // namespace

std::string redact_message(std::string_view message,
                           std::initializer_list<std::string_view> keys) {
    std::vector<Range> ranges;
    add_member_values(message, ranges);
    add_key_occurrences(message, keys, ranges);
    return mask_ranges(message, std::move(ranges));
}

}  // namespace ordergate
