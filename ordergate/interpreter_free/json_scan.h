// A scan of a JSON text's outline as its parts arrive: whether the text so
// far could be one complete JSON value, and how deep its brackets nest.
#pragma once
#include <cstddef>
#include <string_view>

namespace ordergate {

// The deepest nesting of brackets that a message may have. The print log of
// an order nested much deeper could not be written back, and the parser
// fails at about a thousand levels.
constexpr int kMostJsonDepth = 500;

// Looks at each byte once and keeps only a few counters across parts: the
// string and escape state, the bracket depth, and for a number or literal
// at the top level the grammar state. It parses nothing: "could be complete"
// means that a parser may take the text (no part of it rules that out), and
// is never false for a text a JSON parser takes.
class JsonScan {
public:
    // Scans the next part of the text.
    void feed(std::string_view part);

    // Whether the text so far could be one JSON value: its value began,
    // every bracket is closed outside a string, and only whitespace follows.
    bool could_be_complete() const;
    // Whether brackets nested deeper than kMostJsonDepth somewhere in the text.
    bool too_deep() const { return deepest_ > kMostJsonDepth; }
    // The length of the text up to its last byte that is not whitespace: a
    // text that a parser refused is refused again when only whitespace is added.
    std::size_t value_end() const { return value_end_; }

private:
    // The grammar state of a number at the top level.
    enum class Number : unsigned char {
        kStart,
        kMinus,
        kZero,
        kInteger,
        kDot,
        kFraction,
        kE,
        kExponentSign,
        kExponent,
        kNone
    };
    // Where the scan stands at the top level of the text.
    enum class Top : unsigned char {
        kBefore,  // only whitespace so far
        kScalar,  // in a number or a literal
        kNested,  // in a string or between brackets
        kAfter,   // the value ended; whitespace since
        kNever,   // nothing that follows can make the text one JSON value
    };

    void top_byte(char c);
    void scalar_byte(char c);
    void nested_byte(char c);
    bool scalar_complete() const;
    static Number next_number(Number state, char c);

    Top top_ = Top::kBefore;
    bool in_string_ = false;
    bool escaped_ = false;
    int depth_ = 0;
    int deepest_ = 0;
    Number number_ = Number::kStart;
    unsigned literals_ = 0;        // a bit for each literal the scalar still spells
    std::size_t scalar_size_ = 0;  // bytes of the scalar so far
    std::size_t size_ = 0;         // bytes scanned
    std::size_t value_end_ = 0;
};

}  // namespace ordergate
