#include "redact.h"

#include "utf8.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace ordergate {
namespace {

using Range = std::pair<std::size_t, std::size_t>;  // [first, last)
using At = MemberCut::At;

constexpr std::string_view kName = "\"shakekey\"";
constexpr std::string_view kMask = "***";
constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
    while (i < s.size() && is_json_space(s[i])) ++i;
    return i;
}

// A string body read from `i`: where it stopped, and why.
struct ValueScan {
    std::size_t end;         // the closing quote, the end of the message, or the first
                             // character beyond the limit
    bool closed;             // stopped at the closing quote
    std::uint8_t escape;     // bytes of a backslash escape still to come at `end`
    std::size_t characters;  // characters read (an escape or a UTF-8 sequence is one)
};

// Reads a string body from `i`, `escape` bytes into an escape, for at most
// `limit` characters.
ValueScan scan_value(std::string_view s, std::size_t i, std::uint8_t escape, std::size_t limit) {
    std::size_t characters = 0;
    for (; i < s.size(); ++i) {
        const auto byte = static_cast<unsigned char>(s[i]);
        if (escape > 0) {  // \" \\ \n ... or the four digits of \uXXXX
            escape = (escape == 1 && byte == 'u') ? 4 : escape - 1;
            continue;
        }
        if (byte == '"') return {i, true, 0, characters};
        if ((byte & 0xC0) == 0x80) continue;  // a UTF-8 continuation byte
        if (characters == limit) return {i, false, 0, characters};
        ++characters;
        if (byte == '\\') escape = 1;
    }
    return {i, false, escape, characters};
}

// The hidden ranges of one message and where it leaves a member off.
struct Scan {
    std::vector<Range> hidden;
    MemberCut cut;
};

class Scanner {
public:
    explicit Scanner(std::string_view s) : s_(s) {}

    // The value of a member, from the byte after its opening quote.
    // Returns where scanning for members goes on.
    std::size_t value(std::size_t i, std::uint8_t escape, std::size_t hidden_before,
                      std::size_t limit) {
        const ValueScan v = scan_value(s_, i, escape, limit);
        scan_.hidden.emplace_back(i, v.end);
        if (v.closed) return v.end + 1;
        const std::size_t hidden = hidden_before + v.characters;
        if (v.end == s_.size() && hidden < kMostCarriedValueCharacters)
            scan_.cut = {At::value, 0, v.escape, static_cast<std::uint8_t>(hidden)};
        return v.end;
    }

    // A member from just after its name. Returns where scanning for members
    // goes on, or npos when the member does not go on as a member does.
    std::size_t after_name(std::size_t i) {
        i = skip_space(s_, i);
        if (i == s_.size()) return cut_at(At::after_name);
        if (s_[i] != ':') return std::string_view::npos;
        return after_colon(i + 1);
    }

    std::size_t after_colon(std::size_t i) {
        i = skip_space(s_, i);
        if (i == s_.size()) return cut_at(At::after_colon);
        if (s_[i] != '"') return std::string_view::npos;
        return value(i + 1, 0, 0, kUnlimited);
    }

    // The rest of the member that the previous message cut. Returns where
    // scanning for members starts.
    std::size_t go_on(const MemberCut& from) {
        std::size_t next = std::string_view::npos;
        switch (from.at) {
        case At::nothing:
            return 0;
        case At::name:
            next = rest_of_name(from.name_bytes);
            break;
        case At::after_name:
            next = after_name(0);
            break;
        case At::after_colon:
            next = after_colon(0);
            break;
        case At::value:
            next = value(0, from.escape, from.hidden,
                         kMostCarriedValueCharacters -
                             std::min<std::size_t>(from.hidden, kMostCarriedValueCharacters));
            break;
        }
        return next == std::string_view::npos ? 0 : next;
    }

    // Every member that starts in the message, from `i`; then a name that
    // the end of the message cuts.
    void members(std::size_t i) {
        for (std::size_t at = s_.find(kName, i); at != std::string_view::npos;) {
            const std::size_t next = after_name(at + kName.size());
            if (next == s_.size()) return;
            at = s_.find(kName, next == std::string_view::npos ? at + 1 : next);
        }
        if (scan_.cut.at == At::nothing) cut_in_name(i);
    }

    Scan done() { return std::move(scan_); }

private:
    std::size_t cut_at(At at) {
        scan_.cut = {at, 0, 0, 0};
        return s_.size();
    }

    std::size_t rest_of_name(std::size_t name_bytes) {
        const std::string_view rest = kName.substr(name_bytes);
        const std::size_t n = std::min(rest.size(), s_.size());
        if (s_.substr(0, n) != rest.substr(0, n)) return std::string_view::npos;
        if (n < rest.size()) {
            scan_.cut = {At::name, static_cast<std::uint8_t>(name_bytes + n), 0, 0};
            return s_.size();
        }
        return after_name(n);
    }

    // A message that ends with the beginning of "shakekey" (its quote at
    // least), after `from`.
    void cut_in_name(std::size_t from) {
        for (std::size_t length = std::min(kName.size() - 1, s_.size() - from); length > 0;
             --length) {
            if (s_.substr(s_.size() - length) == kName.substr(0, length)) {
                scan_.cut = {At::name, static_cast<std::uint8_t>(length), 0, 0};
                return;
            }
        }
    }

    std::string_view s_;
    Scan scan_;
};

Scan scan(std::string_view message, MemberCut from) {
    Scanner scanner(message);
    scanner.members(scanner.go_on(from));
    return scanner.done();
}

using Patterns = std::vector<std::string_view>;

void add_key_occurrences(std::string_view s, const Patterns& keys, std::vector<Range>& out) {
    for (std::string_view key : keys) {
        if (key.empty()) continue;
        for (std::size_t at = s.find(key); at != std::string_view::npos;
             at = s.find(key, at + key.size()))
            out.emplace_back(at, at + key.size());
    }
}

// A text made from a message, and for each of its bytes the bytes of the
// message it stands for.
struct Mapped {
    std::string text;
    std::vector<Range> from;
};

// The range of the message (`size` bytes) that a range of a mapped text
// stands for. A range that reaches the end of the text reaches the end of
// the message, so that bytes too few for a character are hidden with it.
Range source_of(const Mapped& m, const Range& r, std::size_t size) {
    const auto& [first, last] = r;
    if (last == m.text.size()) return {first == last ? size : m.from[first].first, size};
    if (first == last) return {m.from[first].first, m.from[first].first};
    return {m.from[first].first, m.from[last - 1].second};
}

void add_mapped(const Mapped& m, const std::vector<Range>& ranges, std::size_t size,
                std::vector<Range>& out) {
    for (const Range& r : ranges) out.push_back(source_of(m, r, size));
}

constexpr std::pair<char, char> kSimpleEscapes[] = {
    {'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
    {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
};

// The code unit of the four hex digits at `i`, or -1.
long hex4(std::string_view s, std::size_t i) {
    if (i + 4 > s.size()) return -1;
    long unit = 0;
    for (char c : s.substr(i, 4)) {
        const int digit = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// Reads the escape whose backslash is at `i` onto `out`; returns its length
// in the message, or 0 where no escape starts (a lone surrogate is read as
// none: no key's UTF-8 form holds one).
std::size_t read_escape(std::string_view s, std::size_t i, std::string& out) {
    if (i + 1 >= s.size()) return 0;
    for (const auto& [written, meant] : kSimpleEscapes)
        if (s[i + 1] == written) {
            out += meant;
            return 2;
        }
    if (s[i + 1] != 'u') return 0;
    const long unit = hex4(s, i + 2);
    if (unit < 0 || (unit >= 0xDC00 && unit < 0xE000)) return 0;
    if (unit < 0xD800 || unit >= 0xDC00) {
        append_utf8(out, static_cast<char32_t>(unit));
        return 6;
    }
    const long low = s.substr(i + 6, 2) == "\\u" ? hex4(s, i + 8) : -1;
    if (low < 0xDC00 || low >= 0xE000) return 0;
    append_utf8(out,
                static_cast<std::uint32_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
    return 12;
}

// A message with its backslash escapes read as JSON reads them: a key that
// a client's JSON writer wrote with escapes (\u0041 for A) is found as the
// key itself.
Mapped unescaped(std::string_view s) {
    Mapped u;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t before = u.text.size();
        std::size_t length = s[i] == '\\' ? read_escape(s, i, u.text) : 0;
        if (length == 0) {
            u.text += s[i];
            length = 1;
        }
        u.from.insert(u.from.end(), u.text.size() - before, Range{i, i + length});
        i += length;
    }
    return u;
}

// Every key, plain or written with escapes, as ranges of the text.
void add_occurrences(std::string_view s, const Patterns& keys, std::vector<Range>& out) {
    add_key_occurrences(s, keys, out);
    if (s.find('\\') == std::string_view::npos) return;
    const Mapped u = unescaped(s);
    std::vector<Range> found;
    add_key_occurrences(u.text, keys, found);
    add_mapped(u, found, s.size(), out);
}

// The UTF-16 and UTF-32 encodings, in either byte order: the bytes of a
// code unit and whether the most significant comes first.
struct WideEncoding {
    std::size_t width;
    bool big_endian;
};
constexpr WideEncoding kWideEncodings[] = {{2, false}, {2, true}, {4, false}, {4, true}};

// What a wide view shows for code units that stand for no character: a
// byte that no UTF-8 text holds, so that no key matches across it.
constexpr char kNoCharacter = '\xff';

bool is_surrogate(std::uint32_t c) { return c >= 0xD800 && c < 0xE000; }
bool is_high_surrogate(std::uint32_t c) { return c >= 0xD800 && c < 0xDC00; }
bool is_low_surrogate(std::uint32_t c) { return c >= 0xDC00 && c < 0xE000; }

// The code points of a UTF-8 text, or nothing when it is not UTF-8.
std::optional<std::u32string> code_points(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const std::size_t length = lead < 0x80   ? 1
                                   : lead < 0xC2 ? 0
                                   : lead < 0xE0 ? 2
                                   : lead < 0xF0 ? 3
                                   : lead < 0xF5 ? 4
                                                 : 0;
        if (length == 0 || i + length > s.size()) return std::nullopt;
        std::uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(s[i + k]);
            if ((byte & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (byte & 0x3F);
        }
        out += static_cast<char32_t>(c);
        i += length;
    }
    return out;
}

void append_unit(std::string& out, std::uint32_t unit, const WideEncoding& e) {
    for (std::size_t b = 0; b < e.width; ++b) {
        const std::size_t shift = 8 * (e.big_endian ? e.width - 1 - b : b);
        out += static_cast<char>((unit >> shift) & 0xFF);
    }
}

std::string wide_form(std::u32string_view text, const WideEncoding& e) {
    std::string out;
    for (char32_t c : text) {
        if (e.width == 2 && c > 0xFFFF) {
            append_unit(out, 0xD800 + ((c - 0x10000) >> 10), e);
            append_unit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), e);
        } else {
            append_unit(out, c, e);
        }
    }
    return out;
}

// The keys' UTF-16 and UTF-32 forms.
std::vector<std::string> wide_forms(const Patterns& keys) {
    std::vector<std::string> forms;
    for (std::string_view key : keys) {
        const std::optional<std::u32string> text = code_points(key);
        if (!text || text->empty()) continue;
        for (const WideEncoding& e : kWideEncodings) forms.push_back(wide_form(*text, e));
    }
    return forms;
}

std::uint32_t unit_at(std::string_view s, std::size_t i, const WideEncoding& e) {
    std::uint32_t unit = 0;
    for (std::size_t b = 0; b < e.width; ++b) {
        const std::size_t shift = 8 * (e.big_endian ? e.width - 1 - b : b);
        unit |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + b])) << shift;
    }
    return unit;
}

// The message read in a wide encoding from byte `offset` on, as UTF-8.
Mapped wide_view(std::string_view s, const WideEncoding& e, std::size_t offset) {
    Mapped v;
    for (std::size_t i = offset; i + e.width <= s.size();) {
        std::uint32_t c = unit_at(s, i, e);
        std::size_t length = e.width;
        if (e.width == 2 && is_high_surrogate(c) && i + 2 * e.width <= s.size()) {
            const std::uint32_t low = unit_at(s, i + e.width, e);
            if (is_low_surrogate(low)) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                length = 2 * e.width;
            }
        }
        const std::size_t before = v.text.size();
        if (is_surrogate(c) || c > 0x10FFFF) v.text += kNoCharacter;
        else append_utf8(v.text, static_cast<char32_t>(c));
        v.from.insert(v.from.end(), v.text.size() - before, Range{i, i + length});
        i += length;
    }
    return v;
}

// What a message in a wide encoding hides, read at every alignment of its
// code units: the shakekey values and the keys, plain or written with
// escapes. Only a message with a NUL byte can be JSON in such an encoding
// (its punctuation has one).
void add_wide_text(std::string_view s, const Patterns& keys, std::vector<Range>& out) {
    if (s.find('\0') == std::string_view::npos) return;
    for (const WideEncoding& e : kWideEncodings)
        for (std::size_t offset = 0; offset < e.width; ++offset) {
            const Mapped view = wide_view(s, e, offset);
            std::vector<Range> found = scan(view.text, {}).hidden;
            add_occurrences(view.text, keys, found);
            add_mapped(view, found, s.size(), out);
        }
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A range widened to whole UTF-8 characters, so that hiding it leaves a
// UTF-8 message UTF-8: a wide form's bytes may start or end inside one.
Range whole_characters(std::string_view s, Range r) {
    constexpr std::size_t kMostContinuations = 3;
    for (std::size_t k = 0;
         k < kMostContinuations && r.first > 0 && r.first < s.size() && is_continuation(s[r.first]);
         ++k)
        --r.first;
    for (std::size_t k = 0;
         k < kMostContinuations && r.second < s.size() && is_continuation(s[r.second]); ++k)
        ++r.second;
    return r;
}

// The keys in their UTF-16 and UTF-32 forms: in the message's bytes, and
// in the message read in those encodings.
void add_wide(std::string_view s, const Patterns& keys, std::vector<Range>& out) {
    const std::vector<std::string> forms = wide_forms(keys);
    std::vector<Range> wide;
    add_occurrences(s, Patterns(forms.begin(), forms.end()), wide);
    add_wide_text(s, keys, wide);
    for (const Range& r : wide) out.push_back(whole_characters(s, r));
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

std::string redact_message(std::string_view message, std::initializer_list<std::string_view> keys,
                           MemberCut from) {
    const Patterns patterns(keys);
    std::vector<Range> ranges = scan(message, from).hidden;
    add_occurrences(message, patterns, ranges);
    add_wide(message, patterns, ranges);
    return mask_ranges(message, std::move(ranges));
}

bool holds_cut_value(std::string_view message, MemberCut from) {
    Scanner scanner(message);
    scanner.go_on(from);
    const std::vector<Range> hidden = scanner.done().hidden;
    return std::any_of(hidden.begin(), hidden.end(),
                       [](const Range& r) { return r.first < r.second; });
}

MemberCut member_cut_at_end(std::string_view message, MemberCut from) {
    return scan(message, from).cut;
}

}  // namespace ordergate
