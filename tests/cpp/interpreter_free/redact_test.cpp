// Units: ordergate/interpreter_free/redact.cpp, utf8.h (key hiding in raw messages).
#include "ordergate/interpreter_free/redact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ordergate::redact_message;

namespace {
constexpr std::string_view kPrint = "PPPPPPPPPPPPPPPPPPPP";
constexpr std::string_view kFeed = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";

struct Case {
    const char* message;
    const char* redacted;
};

class RedactMessage : public ::testing::TestWithParam<Case> {};

TEST_P(RedactMessage, HidesKeysAndShakekeyValues) {
    EXPECT_EQ(redact_message(GetParam().message, {kPrint, kFeed}), GetParam().redacted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactMessage,
    ::testing::Values(
        Case{"hello tcp", "hello tcp"},
        Case{R"({"shakekey": "guess", "id": 1})", R"({"shakekey": "***", "id": 1})"},
        Case{"{\"shakekey\" :\n \"a\\\"b\", \"x\": 2}", "{\"shakekey\" :\n \"***\", \"x\": 2}"},
        // Cut at the receive size inside the value.
        Case{R"({"id": 1, "shakekey": "PPPPPPPP)", R"({"id": 1, "shakekey": "***)"},
        // Two orders in one receive.
        Case{R"({"shakekey": "a"}{"shakekey": "b"})", R"({"shakekey": "***"}{"shakekey": "***"})"},
        // A key elsewhere in the message, and a value that is not a string.
        Case{R"({"id": "PPPPPPPPPPPPPPPPPPPP", "shakekey": 5})", R"({"id": "***", "shakekey": 5})"},
        Case{"x FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF y PPPPPPPPPPPPPPPPPPPP", "x *** y ***"},
        // Overlapping ranges merge into one mask.
        Case{R"({"shakekey": "xPPPPPPPPPPPPPPPPPPPPx"})", R"({"shakekey": "***"})"},
        Case{"{\"shakekey\": \"\xff\xfe\"}", "{\"shakekey\": \"***\"}"},
        // A key written with escapes, where the member name is too.
        Case{R"({"shake\u006bey": "\u0050PPPPPPPPPPPPPPPPPPP"} x)",
             R"({"shake\u006bey": "***"} x)"},
        Case{R"(x PPPPPPPPPP\u0050\u0050PPPPPPPP\/ y)", R"(x ***\/ y)"},
        // An escaped backslash before "u0050" is no escape of P.
        Case{R"(x \\u0050PPPPPPPPPPPPPPPPPPP)", R"(x \\u0050PPPPPPPPPPPPPPPPPPP)"},
        // Escapes that stand for no character are left as they are.
        Case{R"(\ud800\u12 \q\)", R"(\ud800\u12 \q\)"}));

TEST(RedactMessage, FindsAKeyOutsideTheBasicPlaneWrittenWithEscapes) {
    // The key "a\U0001D11E\u00e9" as an ASCII-only JSON writer writes it.
    EXPECT_EQ(
        redact_message(R"(["a\ud834\udd1e\u00e9", "a\ud834"])", {"a\xf0\x9d\x84\x9e\xc3\xa9"}),
        R"(["***", "a\ud834"])");
}

}  // namespace

namespace {

using ordergate::MemberCut;

// The messages of one connection, and how each is logged.
struct Pieces {
    const char* name;
    std::vector<std::string> messages;
    std::vector<std::string> logged;
};

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A 1024-byte receive that ends `inside` bytes into a shakekey value.
std::string cut_receive(std::size_t inside) {
    const std::string head = R"({"id": "cut", "pad": ")", tail = R"(", "shakekey": ")";
    return head + std::string(1024 - head.size() - tail.size() - inside, 'x') + tail +
           std::string(kPrint.substr(0, inside));
}

class RedactPieces : public ::testing::TestWithParam<Pieces> {};

TEST_P(RedactPieces, HidesAMemberThatGoesOnInTheNextMessages) {
    const Pieces& p = GetParam();
    ASSERT_EQ(p.messages.size(), p.logged.size());
    MemberCut cut;
    for (std::size_t i = 0; i < p.messages.size(); ++i) {
        EXPECT_EQ(redact_message(p.messages[i], {kPrint, kFeed}, cut), p.logged[i])
            << "message " << i;
        cut = ordergate::member_cut_at_end(p.messages[i], cut);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactPieces,
    ::testing::Values(
        Pieces{"CutBeforeTheValue",
               {R"({"id": "A1", "shakekey": )", R"("PPPPPPPPPPPP)", R"(PPPPPPPP"})"},
               {R"({"id": "A1", "shakekey": )", R"("***)", R"(***"})"}},
        Pieces{
            "CutInTheName", {R"({"shake)", R"(key": "guess"})"}, {R"({"shake)", R"(key": "***"})"}},
        Pieces{"CutRightAfterTheNamesQuote",
               {R"({"id": 1, ")", R"(shakekey": "gu)", R"(ess"})"},
               {R"({"id": 1, ")", R"(shakekey": "***)", R"(***"})"}},
        Pieces{"CutBeforeTheColon",
               {R"({"shakekey")", R"( : "ab"})"},
               {R"({"shakekey")", R"( : "***"})"}},
        Pieces{"OneByteAtATime",
               {R"({")", "s", "hakekey", R"(")", ":", " ", R"(")", "ab", R"(c"})"},
               {R"({")", "s", "hakekey", R"(")", ":", " ", R"("***)", "***", R"(***"})"}},
        Pieces{"CutInAFullReceive",
               {cut_receive(7), R"(PPPPPPPPPPPPP"})"},
               {cut_receive(7).substr(0, 1017) + "***", R"(***"})"}},
        Pieces{"CutAfterABackslash",
               {R"({"shakekey": "ab\)", R"("cd"})"},
               {R"({"shakekey": "***)", R"(***"})"}},
        // What does not go on as the member would ends the carry.
        Pieces{"NameWithoutColon",
               {R"({"id": 1, "shakekey")", "hello tcp"},
               {R"({"id": 1, "shakekey")", "hello tcp"}},
        Pieces{"ValueNotAString", {R"({"shakekey":)", " 5}"}, {R"({"shakekey":)", " 5}"}},
        Pieces{
            "NameGoesOnOtherwise", {R"({"shake)", R"(s": "ab"})"}, {R"({"shake)", R"(s": "ab"})"}},
        Pieces{"AfterTheClosingQuote",
               {R"({"shakekey": "ab)", R"(c"})", "hello tcp"},
               {R"({"shakekey": "***)", R"(***"})", "hello tcp"}},
        Pieces{"MembersAfterTheRest",
               {R"({"shakekey": "ab)", R"(c", "shakekey": "d"})"},
               {R"({"shakekey": "***)", R"(***", "shakekey": "***"})"}},
        // At most 35 value characters over all pieces.
        Pieces{"BoundOverThreePieces",
               {R"({"shakekey": "abc)", "hello tcp", std::string(30, 'x')},
               {R"({"shakekey": "***)", "***", "***" + std::string(7, 'x')}},
        Pieces{"BoundInOnePiece",
               {R"({"shakekey": "abc)", std::string(40, 'y') + R"("})"},
               {R"({"shakekey": "***)", "***" + std::string(8, 'y') + R"("})"}},
        Pieces{"LongFirstPiece",
               {R"({"shakekey": ")" + std::string(40, 'x'), R"(yyy"})"},
               {R"({"shakekey": "***)", R"(yyy"})"}},
        Pieces{"EscapesCountAsOneCharacter",
               {R"({"shakekey": ")", repeated(R"(\u0041)", 36) + R"("})"},
               {R"({"shakekey": "***)", R"(***\u0041"})"}},
        Pieces{"UTF8SequencesCountAsOneCharacter",
               {R"({"shakekey": ")", repeated("客", 36) + R"("})"},
               {R"({"shakekey": "***)", "***客\"}"}},
        Pieces{"NotUTF8",
               {R"({"shakekey": "abc)", "\xff\xfe", "plain text", "[1, 2]"},
               {R"({"shakekey": "***)", "***", "***", "***"}}),
    [](const ::testing::TestParamInfo<Pieces>& info) { return std::string(info.param.name); });

// A piece that goes on with a cut value may parse as JSON by itself; the
// server then hides its parsed form whole.
TEST(HoldsCutValue, OnlyWhenValueCharactersGoOn) {
    struct Row {
        std::string_view first, second;
        bool holds;
    };
    const Row rows[] = {
        {R"({"shakekey": ")", "123456789012", true},
        {R"({"shakekey": )", R"("abc")", true},
        {R"({"shakekey": ")", R"([1, "abc"])", true},
        {R"({"shakekey": "abc)", R"("})", false},  // the value ends at once
        {R"({"id": 1, "shakekey")", "hello tcp", false},
        {R"({"id": 1})", R"("abc")", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(
            ordergate::holds_cut_value(row.second, ordergate::member_cut_at_end(row.first, {})),
            row.holds)
            << row.first << " | " << row.second;
}

}  // namespace
