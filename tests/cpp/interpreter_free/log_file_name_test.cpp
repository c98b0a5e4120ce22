// Units: ordergate/interpreter_free/log_file_name.cpp (safe print-log names).
#include "ordergate/interpreter_free/log_file_name.h"

#include <gtest/gtest.h>

using ordergate::log_file_name;

// Number 0 adds no suffix; any other tested number goes between the time and the extension.
TEST(LogFileName, PlainAndNumbered) {
    EXPECT_EQ(log_file_name(U"A1001", "20240305_140709", 0), "A1001_20240305_140709.json");
    EXPECT_EQ(log_file_name(U"A1001", "20240305_140709", 2), "A1001_20240305_140709_2.json");
    EXPECT_EQ(log_file_name(U"未找到id", "20240305_140709", 0),
              "\xe6\x9c\xaa\xe6\x89\xbe\xe5\x88\xb0id_20240305_140709.json");
}

// Each unsafe character gives one underscore and dots stay. In the first id the seven characters
// after x give seven underscores, and the separator before T makes eight.
TEST(LogFileName, UnsafeCharactersBecomeUnderscores) {
    EXPECT_EQ(log_file_name(U"..\\..//x:*?\"<>|", "T", 0), ".._..__x________T.json");
    EXPECT_EQ(log_file_name(U"../etc/passwd", "T", 0), ".._etc_passwd_T.json");
    EXPECT_EQ(log_file_name(U"a\\b", "T", 0), "a_b_T.json");
    // The length 6 keeps the embedded null, and the split literal stops the hex escape from taking
    // c as another digit.
    EXPECT_EQ(log_file_name(std::u32string(U"a\0b\x1f\x7f"
                                           "c",
                                           6),
                            "T", 0),
              "a_b__c_T.json");
    EXPECT_EQ(log_file_name(U"/abs", "T", 0), "_abs_T.json");
    // A lone surrogate has no UTF-8 form, so it is replaced as well.
    EXPECT_EQ(log_file_name(std::u32string{U'x', char32_t(0xd800)}, "T", 0), "x__T.json");
}

// What counts is the part before the first dot, in either case and without trailing spaces.
// Superscript one and three count as port digits, superscript four does not; a leading space or a
// further letter or digit makes the name an ordinary one.
TEST(LogFileName, WindowsDeviceNamesGetALeadingUnderscore) {
    const struct {
        std::u32string id;
        std::string name;
    } cases[] = {
        {U"NUL.x", "_NUL.x_T.json"},
        {U"con.", "_con._T.json"},
        {U"COM1.x", "_COM1.x_T.json"},
        {U"lpt9", "_lpt9_T.json"},
        {U"Aux .txt", "_Aux .txt_T.json"},
        {U"prn. .a.b", "_prn. .a.b_T.json"},
        {U"COM\u00b9.log", "_COM\xc2\xb9.log_T.json"},
        {U"LPT\u00b3", "_LPT\xc2\xb3_T.json"},
        {U"COM0", "_COM0_T.json"},
        // an unsafe character becomes '_' first: "NUL_x" is no device
        {U"NUL:x", "NUL_x_T.json"},
        {U"NULL.x", "NULL.x_T.json"},
        {U"COM10", "COM10_T.json"},
        {U"COM\u2074", "COM\xe2\x81\xb4_T.json"},
        {U"x.NUL", "x.NUL_T.json"},
        {U" NUL", " NUL_T.json"},
        {U"CONSOLE", "CONSOLE_T.json"},
        {U"LPT", "LPT_T.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(log_file_name(c.id, "T", 0), c.name);
}

TEST(LogFileName, LongIdsAreCutToFit) {
    const std::string time = "20240305_140709";
    // A longer number leaves less room for the id: the tail takes 21 bytes for 0, 23 for 7 and 27
    // for 12345, so 234, 232 or 228 bytes remain.
    for (unsigned n : {0u, 7u, 12345u}) {
        const std::string ascii = log_file_name(std::u32string(400, U'a'), time, n);
        EXPECT_EQ(ascii.size(), 255u);
        EXPECT_EQ(ascii.substr(ascii.size() - 5), ".json");
        // Three-byte characters are never split: the name stays valid UTF-8.
        const std::string wide = log_file_name(std::u32string(200, U'净'), time, n);
        EXPECT_LE(wide.size(), 255u);
        // Dropping a whole three-byte character leaves at most two bytes unused, so the size is at
        // least 253.
        EXPECT_GT(wide.size(), 252u);
        // The position found is the byte length of the cut id, a multiple of 3 when no character
        // was split.
        EXPECT_EQ(wide.find('_' + time) % 3, 0u);
    }
    // The leading '_' of a device name counts towards the 255 bytes.
    EXPECT_EQ(log_file_name(U"NUL." + std::u32string(400, U'a'), time, 0).size(), 255u);
}

// The whole path's limit on Windows without long paths counts UTF-16 code
// units: a character beyond U+FFFF takes two, a Chinese one one.
TEST(LogFileName, NamesFitAGivenNumberOfUtf16Units) {
    const std::string time = "20240305_140709";
    const std::string tail = "_" + time + ".json";  // 21 units
    struct Case {
        std::u32string id;
        std::size_t max_units;
        std::string name;
    };
    // The id gets max_units minus the 21 units of the tail: 30 leaves nine letters and 24 leaves
    // three Chinese characters. 26 leaves five units, enough for two emoji of two units each, with
    // one unused.
    const Case cases[] = {
        {std::u32string(600, U'a'), 30, std::string(9, 'a') + tail},
        {std::u32string(600, U'净'), 24, "净净净" + tail},
        {std::u32string(600, U'\U0001F600'), 26, "\U0001F600\U0001F600" + tail},
        {U"short", 100, "short" + tail},
        {std::u32string(600, U'a'), 21, tail},
        {std::u32string(600, U'a'), 5, tail},  // the folder alone is too deep: no id
    };
    for (const Case& c : cases) {
        const std::string name = log_file_name(c.id, time, 0, c.max_units);
        EXPECT_EQ(name, c.name) << c.max_units;
        // The tail is never cut, so with a limit of 5 the name is still 21 units long; the second
        // condition allows for that case.
        EXPECT_TRUE(ordergate::utf16_units(name) <= c.max_units || name == tail);
    }
}
