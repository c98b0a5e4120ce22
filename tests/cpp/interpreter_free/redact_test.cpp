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

namespace {

// A text in UTF-16 or UTF-32, either byte order, made from code points.
struct Encoding {
    const char* name;
    std::size_t width;
    bool big_endian;
};
constexpr Encoding kEncodings[] = {
    {"UTF16LE", 2, false}, {"UTF16BE", 2, true}, {"UTF32LE", 4, false}, {"UTF32BE", 4, true}};

std::string encoded(std::u32string_view text, const Encoding& e) {
    std::string out;
    for (char32_t c : text)
        for (std::size_t b = 0; b < e.width; ++b)
            out += static_cast<char>((c >> (8 * (e.big_endian ? e.width - 1 - b : b))) & 0xFF);
    return out;
}

std::u32string wide(std::string_view ascii) { return std::u32string(ascii.begin(), ascii.end()); }

// A message in a wide encoding, and what of it must survive hiding.
struct WideCase {
    const char* name;
    std::u32string message;
    std::u32string kept;
};

const WideCase kWideCases[] = {
    {"Order", wide(R"({"shakekey": "PPPPPPPPPPPPPPPPPPPP", "id": "A1"})"),
     wide(R"(, "id": "A1"})")},
    {"WithByteOrderMark", U"\uFEFF" + wide(R"({"shakekey": "guess", "id": 7})"),
     wide(R"("id": 7})")},
    {"KeyInAnotherMember", wide(R"({"id": "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "x": 1})"),
     wide(R"(", "x": 1})")},
    {"KeyWithEscapes", wide(R"(["\u0050PPPPPPPPPPPPPPPPPPP\u0050"] tail)"), wide(R"("] tail)")},
    {"CutInTheValue", wide(R"({"id": 1, "shakekey": "PPPPPPPPPP)"), wide(R"({"id": 1, )")},
};

class RedactWide : public ::testing::TestWithParam<std::tuple<Encoding, WideCase>> {};

// No key is left in any form, at any alignment (one byte before the
// message shifts it), and the rest of the message stays.
TEST_P(RedactWide, HidesKeysInUTF16AndUTF32) {
    const auto& [encoding, c] = GetParam();
    for (const std::string& lead : {std::string(), std::string("x")}) {
        const std::string hidden =
            redact_message(lead + encoded(c.message, encoding), {kPrint, kFeed});
        for (const Encoding& e : kEncodings)
            for (std::string_view key : {kPrint, kFeed, kPrint.substr(0, 10)})
                EXPECT_EQ(hidden.find(encoded(wide(key), e)), std::string::npos) << e.name;
        EXPECT_EQ(hidden.find("PPPPP"), std::string::npos);
        EXPECT_NE(hidden.find(encoded(c.kept, encoding).substr(encoding.width)), std::string::npos);
        EXPECT_NE(hidden.find("***"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RedactWide,
                         ::testing::Combine(::testing::ValuesIn(kEncodings),
                                            ::testing::ValuesIn(kWideCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST(RedactWide, HidesWideFormsInUTF8Messages) {
    // Raw, and written with JSON escapes, as a client that encodes the key
    // before it writes JSON sends it.
    const std::string le = encoded(wide(kPrint), kEncodings[0]);
    EXPECT_EQ(redact_message("a " + le + " b", {kPrint}), "a *** b");
    std::string escaped;
    for (char c : kPrint) escaped += std::string(1, c) + "\\u0000";
    EXPECT_EQ(redact_message(R"({"id": ")" + escaped + R"("})", {kPrint}), R"({"id": "***"})");
}

TEST(RedactWide, LeavesUTF8MessagesUTF8) {
    // The UTF-16 form of U+8080 is 80 80, bytes inside the UTF-8 form of
    // U+10000 (F0 90 80 80): the whole character is hidden, not half of it.
    EXPECT_EQ(redact_message("x\xf0\x90\x80\x80y", {"\xe8\x82\x80"}), "x***y");
}

TEST(RedactWide, LeavesOtherMessagesAsTheyAre) {
    const std::string message = encoded(wide(R"({"id": "PPPPPPPPPPPPPPPPPPP"})"), kEncodings[0]);
    EXPECT_EQ(redact_message(message, {kPrint, kFeed}), message);
}

}  // namespace
