/*
 * Follows the outline of a JSON text byte by byte, so that a text arriving in parts is never read
 * twice. feed passes each byte to top_byte, which acts on the state in top_: strings and brackets
 * go to nested_byte, numbers and literals to scalar_byte. Both move top_ on to kAfter when the
 * value ends, and a byte that rules a JSON value out sets kNever, which is final. All state lives
 * in the members, so parts must be fed in order, and a part may end anywhere, even inside an
 * escape.
 */
#include "json_scan.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ordergate {
namespace {

// The literals a JSON parser takes at the top level (the interpreter's
// parser takes the three names of special numbers too).
constexpr std::array<const char*, 6> kLiterals{"true",     "false", "null",
                                               "Infinity", "NaN",   "-Infinity"};
constexpr unsigned kAllLiterals = (1u << kLiterals.size()) - 1;

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The kinds of byte that a number's grammar tells apart.
enum Kind : unsigned char { kZeroDigit, kDigit, kMinusSign, kPlusSign, kPoint, kLetterE, kOther };

Kind kind_of(char c) {
    if (c == '0') return kZeroDigit;
    if (c >= '1' && c <= '9') return kDigit;
    if (c == '-') return kMinusSign;
    if (c == '+') return kPlusSign;
    if (c == '.') return kPoint;
    if (c == 'e' || c == 'E') return kLetterE;
    return kOther;
}

}  // namespace

// A number: an optional minus, 0 or digits not starting with 0, then
// optionally a point and digits, then optionally e, a sign and digits.
JsonScan::Number JsonScan::next_number(Number state, char c) {
    using N = Number;
    // One row per state, one column per Kind.
    static constexpr N kNext[][7] = {
        /* kStart */ {N::kZero, N::kInteger, N::kMinus, N::kNone, N::kNone, N::kNone, N::kNone},
        /* kMinus */ {N::kZero, N::kInteger, N::kNone, N::kNone, N::kNone, N::kNone, N::kNone},
        /* kZero */ {N::kNone, N::kNone, N::kNone, N::kNone, N::kDot, N::kE, N::kNone},
        /* kInteger */
        {N::kInteger, N::kInteger, N::kNone, N::kNone, N::kDot, N::kE, N::kNone},
        /* kDot */ {N::kFraction, N::kFraction, N::kNone, N::kNone, N::kNone, N::kNone, N::kNone},
        /* kFraction */
        {N::kFraction, N::kFraction, N::kNone, N::kNone, N::kNone, N::kE, N::kNone},
        /* kE */
        {N::kExponent, N::kExponent, N::kExponentSign, N::kExponentSign, N::kNone, N::kNone,
         N::kNone},
        /* kExponentSign */
        {N::kExponent, N::kExponent, N::kNone, N::kNone, N::kNone, N::kNone, N::kNone},
        /* kExponent */
        {N::kExponent, N::kExponent, N::kNone, N::kNone, N::kNone, N::kNone, N::kNone},
        /* kNone */ {N::kNone, N::kNone, N::kNone, N::kNone, N::kNone, N::kNone, N::kNone},
    };
    // Rows follow the order of Number and columns that of Kind, so a change to either enum must
    // change the table. For "01", kStart goes to kZero, then the 1 gives kNone, which no byte
    // leaves.
    return kNext[static_cast<int>(state)][kind_of(c)];
}

bool JsonScan::scalar_complete() const {
    if (number_ == Number::kZero || number_ == Number::kInteger || number_ == Number::kFraction ||
        number_ == Number::kExponent)
        return true;
    // A set bit only says that the bytes so far begin that literal: "tru" keeps the bit of "true",
    // but its size 3 is not yet 4.
    for (std::size_t i = 0; i < kLiterals.size(); ++i)
        if ((literals_ >> i & 1u) && std::strlen(kLiterals[i]) == scalar_size_) return true;
    return false;
}

bool JsonScan::could_be_complete() const {
    return top_ == Top::kAfter || (top_ == Top::kScalar && scalar_complete());
}

void JsonScan::scalar_byte(char c) {
    if (is_whitespace(c)) {
        // Whitespace ends a scalar for good: "1 " goes to kAfter, "1. " to kNever.
        top_ = scalar_complete() ? Top::kAfter : Top::kNever;
        return;
    }
    number_ = next_number(number_, c);
    // Number and literals are tracked side by side, since "-" may begin -1 or -Infinity.
    // scalar_size_ is still the index of c here, so it must grow only after this loop.
    for (std::size_t i = 0; i < kLiterals.size(); ++i)
        if (scalar_size_ >= std::strlen(kLiterals[i]) || kLiterals[i][scalar_size_] != c)
            literals_ &= ~(1u << i);
    ++scalar_size_;
    if (number_ == Number::kNone && literals_ == 0) top_ = Top::kNever;
}

void JsonScan::nested_byte(char c) {
    if (in_string_) {
        if (escaped_) escaped_ = false;
        else if (c == '\\') escaped_ = true;
        else if (c == '"') in_string_ = false;
    } else if (c == '"') {
        in_string_ = true;
    } else if (c == '[' || c == '{') {
        deepest_ = std::max(deepest_, ++depth_);
    } else if (c == ']' || c == '}') {
        // Bracket kinds are not matched, so "[}" counts as closed.
        --depth_;
    }
    // A top-level string has depth 0 throughout; only in_string_ keeps it open.
    if (depth_ == 0 && !in_string_) top_ = Top::kAfter;
}

void JsonScan::top_byte(char c) {
    switch (top_) {
    case Top::kBefore:
        if (is_whitespace(c)) return;
        if (c == '"' || c == '[' || c == '{') {
            top_ = Top::kNested;
            return nested_byte(c);
        }
        top_ = Top::kScalar;
        number_ = Number::kStart;
        literals_ = kAllLiterals;
        return scalar_byte(c);
    case Top::kScalar:
        return scalar_byte(c);
    case Top::kNested:
        return nested_byte(c);
    case Top::kAfter:
        if (!is_whitespace(c)) top_ = Top::kNever;
        return;
    case Top::kNever:
        return;
    }
}

void JsonScan::feed(std::string_view part) {
    for (char c : part) {
        top_byte(c);
        ++size_;
        // size_ already counts c, so " 1 " gives 2.
        if (!is_whitespace(c)) value_end_ = size_;
    }
}

}  // namespace ordergate
