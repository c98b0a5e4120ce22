// Units: ordergate/interpreter_free/log_file_name.cpp (safe print-log names).
#include "ordergate/interpreter_free/log_file_name.h"

#include <gtest/gtest.h>

using ordergate::log_file_name;

TEST(LogFileName, PlainAndNumbered) {
    EXPECT_EQ(log_file_name(U"A1001", "20240305_140709", 0), "A1001_20240305_140709.json");
    EXPECT_EQ(log_file_name(U"A1001", "20240305_140709", 2), "A1001_20240305_140709_2.json");
    EXPECT_EQ(log_file_name(U"未找到id", "20240305_140709", 0),
              "\xe6\x9c\xaa\xe6\x89\xbe\xe5\x88\xb0id_20240305_140709.json");
}

TEST(LogFileName, UnsafeCharactersBecomeUnderscores) {
    EXPECT_EQ(log_file_name(U"..\\..//x:*?\"<>|", "T", 0), ".._..__x________T.json");
    EXPECT_EQ(log_file_name(U"../etc/passwd", "T", 0), ".._etc_passwd_T.json");
    EXPECT_EQ(log_file_name(U"a\\b", "T", 0), "a_b_T.json");
    EXPECT_EQ(log_file_name(std::u32string(U"a\0b\x1f\x7f" "c", 6), "T", 0), "a_b__c_T.json");
    EXPECT_EQ(log_file_name(U"/abs", "T", 0), "_abs_T.json");
    EXPECT_EQ(log_file_name(std::u32string{U'x', char32_t(0xd800)}, "T", 0), "x__T.json");
}

TEST(LogFileName, LongIdsAreCutToFit) {
    const std::string time = "20240305_140709";
    for (unsigned n : {0u, 7u, 12345u}) {
        const std::string ascii = log_file_name(std::u32string(400, U'a'), time, n);
        EXPECT_EQ(ascii.size(), 255u);
        EXPECT_EQ(ascii.substr(ascii.size() - 5), ".json");
        // Three-byte characters are never split: the name stays valid UTF-8.
        const std::string wide = log_file_name(std::u32string(200, U'净'), time, n);
        EXPECT_LE(wide.size(), 255u);
        EXPECT_GT(wide.size(), 252u);
        EXPECT_EQ(wide.find('_' + time) % 3, 0u);
    }
}
