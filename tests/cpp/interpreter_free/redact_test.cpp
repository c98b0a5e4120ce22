// Units: ordergate/interpreter_free/redact.cpp (key hiding in raw messages).
#include "ordergate/interpreter_free/redact.h"

#include <gtest/gtest.h>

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
        Case{R"({"id": "PPPPPPPPPPPPPPPPPPPP", "shakekey": 5})",
             R"({"id": "***", "shakekey": 5})"},
        Case{"x FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF y PPPPPPPPPPPPPPPPPPPP", "x *** y ***"},
        // Overlapping ranges merge into one mask.
        Case{R"({"shakekey": "xPPPPPPPPPPPPPPPPPPPPx"})", R"({"shakekey": "***"})"},
        Case{"{\"shakekey\": \"\xff\xfe\"}", "{\"shakekey\": \"***\"}"}));

}  // namespace
