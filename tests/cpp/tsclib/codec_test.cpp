// Units: gb18030.cpp, hex.cpp, wide.cpp (text and byte decoding).
#include "tsclib/codecs/gb18030.h"
#include "tsclib/codecs/hex.h"
#include "tsclib/codecs/wide.h"

#include <gtest/gtest.h>

#include <string>

using namespace tsclib;
using namespace std::string_literals;

TEST(Gb18030, DecodesOneTwoAndFourByteSequences) {
    // For 94 39 FC 36 the offset is 4 * 12600 + 9 * 1260 + 123 * 10 + 6 = 62976, or F600 in hex,
    // which added to U+10000 gives U+1F600. Empty input decodes to an empty text and is not a
    // failure.
    const std::pair<std::string, std::u32string> cases[] = {
        {"\xBE\xBB\xD6\xD8", U"\u51C0\u91CD"},  // 净重
        {"\x94\x39\xFC\x36", U"\U0001F600"},
        {"\x81\x30\x81\x30", U"\u0080"},
        {"Q235 12.5kg", U"Q235 12.5kg"},
        {" ", U" "},
        {"", U""}};
    for (const auto& [bytes, text] : cases) {
        const auto decoded = decode_gb18030(bytes);
        ASSERT_TRUE(decoded) << bytes;
        EXPECT_EQ(*decoded, text);
    }
}

TEST(Gb18030, RefusesBytesThatAreNotGb18030) {
    // These are bytes that cannot start a character, sequences that end too soon, and BE followed
    // by 20, which is no valid second byte.
    for (const std::string& bytes :
         {"\x80"s, "\xFF"s, "\xBE"s, "abc\xBE"s, "\x81\x30"s, "\x81\x30\x81"s,
          "\xE3\x32\x9A\x36"s /* past U+10FFFF */, "\xBE\x20"s})
        EXPECT_FALSE(decode_gb18030(bytes)) << testing::PrintToString(bytes);
}

TEST(Wide, TextsBecomeUtf8) {
    EXPECT_EQ(utf8_from_wide(L"\u51C0\u91CD A\U0001F600"),
              "\xE5\x87\x80\xE9\x87\x8D A\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8_from_wide(L""), "");
}

TEST(Wide, NullAndInvalidCharactersAreRefused) {
    EXPECT_FALSE(utf8_from_wide(nullptr));
    const wchar_t lone_surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    // One past the last code point, U+10FFFF. The value only fits where wchar_t has 32 bits, as on
    // Linux.
    const wchar_t too_large[] = {static_cast<wchar_t>(0x110000), 0};
    EXPECT_FALSE(utf8_from_wide(lone_surrogate));
    EXPECT_FALSE(utf8_from_wide(too_large));
}

TEST(Hex, PairsOfDigitsWithOrWithoutBlanks) {
    // The s suffix keeps the zero byte; as a plain literal "\x00\xFF" would become an empty
    // string.
    const std::pair<const char*, std::string> cases[] = {{"1B 21 3F", "\x1B\x21\x3F"},
                                                         {"1b213f", "\x1B\x21\x3F"},
                                                         {"  00\tFF ", "\x00\xFF"s},
                                                         {"7e", "~"}};
    for (const auto& [text, bytes] : cases) EXPECT_EQ(parse_hex(text), bytes) << text;
}

TEST(Hex, AnythingElseIsRefused) {
    // A blank may stand between pairs but not inside one, so "1 B" fails. The last entry is a
    // full-width digit one in UTF-8.
    for (const char* text : {"", "   ", "1", "1B 2", "1 B", "0x1B", "1G", "1B,21", "\xEF\xBC\x91"})
        EXPECT_FALSE(parse_hex(text)) << text;
}
