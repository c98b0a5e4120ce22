// Units: ordergate/interpreter_free/handshake.cpp (key checks, comparison).
#include "ordergate/interpreter_free/handshake.h"

#include <gtest/gtest.h>

using ordergate::check_key;
using ordergate::KeyProblem;
using ordergate::keys_equal;

// The last key has 21 bytes against a length of 20, so not_ascii must win over wrong_length.
TEST(CheckKey, LengthAndAscii) {
    EXPECT_EQ(check_key("abcdefghijklmnopqrst", 20), KeyProblem::none);
    EXPECT_EQ(check_key("abcdefghijklmnopqrs", 20), KeyProblem::wrong_length);
    EXPECT_EQ(check_key("", 20), KeyProblem::wrong_length);
    // 19 ASCII characters and one of two bytes: 20 bytes, but not ASCII.
    EXPECT_EQ(check_key("abcdefghijklmnopqrs\xc3\xa9", 20), KeyProblem::not_ascii);
}

TEST(KeysEqual, ExactAndCaseSensitive) {
    const std::string_view secret = "Key-0123456789-abcde";
    EXPECT_TRUE(keys_equal(secret, "Key-0123456789-abcde"));
    // The guesses differ in the first character, in the last, and in length both ways, so a
    // comparison that stops early or checks only a prefix fails here.
    const char* wrong[] = {"key-0123456789-abcde", "Key-0123456789-abcdE", "Key-0123456789-abcd",
                           "Key-0123456789-abcdef", ""};
    for (const char* guess : wrong) EXPECT_FALSE(keys_equal(secret, guess)) << guess;
    // The explicit size 21 keeps the trailing null byte, which building the view from the literal
    // alone would drop.
    EXPECT_FALSE(keys_equal(secret, std::string_view("Key-0123456789-abcde\0", 21)));
}

TEST(KeysEqual, EmptySecretMatchesOnlyEmpty) {
    EXPECT_TRUE(keys_equal("", ""));
    EXPECT_FALSE(keys_equal("", "x"));
}
