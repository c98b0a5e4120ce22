// Units: ordergate/interpreter_free/json_scan.cpp (a message's JSON outline, part by part).
#include "ordergate/interpreter_free/json_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ordergate::JsonScan;
using ordergate::kMostJsonDepth;

namespace {

// The two verdicts are independent: a text nested one level past the limit and closed again is
// both complete and too deep.
struct Case {
    std::string text;
    bool complete;  // could_be_complete() after the whole text
    bool deep;      // too_deep()
};

// GoogleTest prints a failing parameter through this operator. The cut at 60 bytes keeps the long
// texts of the depth cases readable.
std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << '"' << (c.text.size() > 60 ? c.text.substr(0, 60) + "..." : c.text) << '"';
}

std::string repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

// Brackets nested `levels` deep around a number.
std::string nested(int levels) { return repeat("[", levels) + "1" + repeat("]", levels); }

// One scanner takes all the parts in order, so what it learned from one part has to carry over to
// the next.
JsonScan scanned(const std::vector<std::string>& parts) {
    JsonScan scan;
    for (const std::string& part : parts) scan.feed(part);
    return scan;
}

class Outline : public ::testing::TestWithParam<Case> {};

// The verdict is the same whatever the cut: whole, in two parts at every
// byte, one byte a part.
TEST_P(Outline, IsTheSameWhereverTheTextIsCut) {
    const Case& c = GetParam();
    const JsonScan whole = scanned({c.text});
    EXPECT_EQ(whole.could_be_complete(), c.complete);
    EXPECT_EQ(whole.too_deep(), c.deep);
    // The range includes 0 and the full size, so an empty part comes first once and last once, and
    // must change nothing. The empty text gets one round with two empty parts.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
        const JsonScan two = scanned({c.text.substr(0, cut), c.text.substr(cut)});
        ASSERT_EQ(two.could_be_complete(), c.complete) << "cut at " << cut;
        ASSERT_EQ(two.too_deep(), c.deep) << "cut at " << cut;
    }
    JsonScan bytes;
    // The count-and-byte constructor makes a one-byte part even of a NUL, which a C string would
    // lose. For the empty text nothing is fed, so this checks a fresh scanner.
    for (char b : c.text) bytes.feed(std::string(1, b));
    EXPECT_EQ(bytes.could_be_complete(), c.complete);
    EXPECT_EQ(bytes.too_deep(), c.deep);
}

// In {"a": "\\\"} the first two backslashes pair up and the third escapes the quote, so the brace
// is still inside the string and the text is incomplete. The case with \xe5 bytes puts cuts inside
// multi-byte characters.
INSTANTIATE_TEST_SUITE_P(
    Strings, Outline,
    ::testing::Values(
        Case{R"({"a": 1})", true, false}, Case{R"({"a": "x\"}"})", true, false},
        // An escaped quote does not end the string; an escaped backslash does not escape it.
        Case{R"({"a": "x\"}")", false, false}, Case{R"({"a": "\\"})", true, false},
        Case{R"({"a": "\\\"}"})", true, false}, Case{R"({"a": "\\\"})", false, false},
        Case{R"(["]", "}"])", true, false}, Case{R"(["[", "{")", false, false},
        Case{"{\"k\": \"\xe5\xae\xa2\\\"\xe7\x94\xb2\"}", true, false},
        Case{" \t[1, [2, {\"b\": []}]] \r\n", true, false}, Case{R"("hello tcp")", true, false},
        Case{R"("hello)", false, false}, Case{R"({"a": 1)", false, false}));

INSTANTIATE_TEST_SUITE_P(
    NeverOneValue, Outline,
    ::testing::Values(Case{"", false, false}, Case{" \r\n", false, false},
                      Case{"[1, 2]x", false, false}, Case{"{} {}", false, false},
                      Case{"\"a\" \"b\"", false, false}, Case{"]", false, false},
                      Case{"}", false, false}, Case{"hello tcp", false, false},
                      Case{"\xff\xfe", false, false}, Case{"\xef\xbb\xbf{}", false, false}));

// NaN, Infinity and -Infinity count as values here, but -NaN does not. The explicit length 5 keeps
// the NUL after "true"; without it the text would be plain "true", which is complete.
INSTANTIATE_TEST_SUITE_P(
    TopLevelScalars, Outline,
    ::testing::Values(
        Case{"42", true, false}, Case{"-0", true, false}, Case{"0.5", true, false},
        Case{"-1.25e+10", true, false}, Case{"1E5", true, false}, Case{"0e-0 ", true, false},
        Case{"-", false, false}, Case{"1.", false, false}, Case{"1e", false, false},
        Case{"1e+", false, false}, Case{"01", false, false}, Case{".5", false, false},
        Case{"+1", false, false}, Case{"1.e5", false, false}, Case{"1 2", false, false},
        Case{"1x", false, false}, Case{"true", true, false}, Case{"false", true, false},
        Case{"null", true, false}, Case{"NaN", true, false}, Case{"Infinity", true, false},
        Case{" -Infinity\n", true, false}, Case{"tru", false, false}, Case{"truex", false, false},
        Case{"True", false, false}, Case{"nul l", false, false}, Case{"-Inf", false, false},
        Case{"-NaN", false, false}, Case{std::string("true\0", 5), false, false}));

// The limit itself is allowed. In the case with three repeats, the outer bracket plus
// kMostJsonDepth - 1 inner ones just reach it each time, so a closing bracket has to lower the
// depth again.
INSTANTIATE_TEST_SUITE_P(
    Depths, Outline,
    ::testing::Values(Case{nested(kMostJsonDepth), true, false},
                      Case{nested(kMostJsonDepth + 1), true, true},
                      Case{repeat("[", kMostJsonDepth + 1), false, true},
                      // Deep once is too deep, even when closed again before more.
                      Case{"[" + nested(kMostJsonDepth) + ", 1]", true, true},
                      Case{"[" + repeat(nested(kMostJsonDepth - 1) + ",", 3) + "1]", true, false},
                      Case{repeat("{\"a\": ", kMostJsonDepth) + "1" + repeat("}", kMostJsonDepth),
                           true, false},
                      // Brackets in strings are no nesting.
                      Case{"[\"" + repeat("[{", kMostJsonDepth) + "\"]", true, false},
                      Case{"[\"\\\"" + repeat("[", 2 * kMostJsonDepth) + "\"]", true, false}));

// A parse refused once need not be tried again for whitespace after the value.
TEST(Outline, TheValueEndsAtItsLastByteThatIsNotWhitespace) {
    JsonScan scan;
    // Not valid JSON, yet it could be complete: the outline does not mind the stray comma or that
    // } closes [ and ] closes {.
    scan.feed("{\"a\": [1,}]");
    EXPECT_TRUE(scan.could_be_complete());
    // The end is an offset just past the value: 11 bytes, the last of them the ].
    EXPECT_EQ(scan.value_end(), 11u);
    scan.feed(" \r\n\t ");
    EXPECT_TRUE(scan.could_be_complete());
    EXPECT_EQ(scan.value_end(), 11u);
    // A verdict of complete is not final, as later bytes that are not whitespace withdraw it.
    scan.feed(" x");
    EXPECT_FALSE(scan.could_be_complete());

    JsonScan number;
    // A bare number has no closing byte; the space ends it and is not counted, so the end is 2 and
    // not 3.
    number.feed("12 ");
    EXPECT_EQ(number.value_end(), 2u);
}

}  // namespace
