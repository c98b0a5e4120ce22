// Key hiding in raw received bytes (see redact.h).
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

// The end of a JSON string body that starts at `i`: the index of its closing
// quote; s.size() when the string is cut, s.size() + 1 when it is cut right
// after a backslash.
std::size_t string_end(std::string_view s, std::size_t i) {
    while (i < s.size() && s[i] != '"') i += (s[i] == '\\') ? 2 : 1;
    return i;
}

// The string bodies of the shakekey values, as [first, end) with `end` as
// string_end gives it; first the rest of a value cut by the previous message.
std::vector<Range> member_values(std::string_view s, ValueCut from) {
    std::vector<Range> values;
    if (from.in_value) values.emplace_back(0, string_end(s, from.in_escape ? 1 : 0));
    for (std::size_t at = s.find(kMember); at != std::string_view::npos;
         at = s.find(kMember, at + 1)) {
        std::size_t i = skip_space(s, at + kMember.size());
        if (i >= s.size() || s[i] != ':') continue;
        i = skip_space(s, i + 1);
        if (i >= s.size() || s[i] != '"') continue;
        values.emplace_back(i + 1, string_end(s, i + 1));
    }
    return values;
}

void add_key_occurrences(std::string_view s, std::initializer_list<std::string_view> keys,
                         std::vector<Range>& out) {
    for (std::string_view key : keys) {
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
                           std::initializer_list<std::string_view> keys, ValueCut from) {
    std::vector<Range> ranges = member_values(message, from);
    for (Range& value : ranges) value.second = std::min(value.second, message.size());
    add_key_occurrences(message, keys, ranges);
    return mask_ranges(message, std::move(ranges));
}

ValueCut value_cut_at_end(std::string_view message, ValueCut from) {
    ValueCut cut;
    for (const auto& [first, end] : member_values(message, from)) {
        if (end < message.size()) continue;
        cut.in_value = true;
        cut.in_escape = end > message.size();
    }
    return cut;
}

}  // namespace ordergate
