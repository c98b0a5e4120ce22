// Units: ordergate/interpreter_free/handshake.cpp (the key comparison's timing).
// The key comparison takes the same time whether a wrong guess of the same
// length differs from the secret at its first or at its last character. A
// comparison that stops at the first difference, measured the same way,
// shows the difference plainly: that is what makes the measurement worth
// believing.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ordergate/interpreter_free/handshake.h"

namespace {

using Compare = bool (*)(std::string_view, std::string_view);

bool stops_at_first_difference(std::string_view secret, std::string_view guess) {
    if (secret.size() != guess.size()) return false;
    for (std::size_t i = 0; i < secret.size(); ++i)
        if (secret[i] != guess[i]) return false;
    return true;
}

struct Medians {
    double first_differs;  // nanoseconds for one batch of comparisons
    double last_differs;
};

double median(std::vector<double> samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// Batches of comparisons of the two guesses, taken in turn so that a change
// of clock speed or load falls on both alike.
Medians measure(Compare compare, std::size_t length) {
    std::mt19937 random(length);
    std::string secret(length, '\0');
    for (char& c : secret) c = static_cast<char>('A' + random() % 26);
    std::string first = secret, last = secret;
    first.front() = first.front() == 'z' ? 'y' : 'z';
    last.back() = last.back() == 'z' ? 'y' : 'z';

    const int batch = length > 1000 ? 20 : 2000;
    constexpr int kSamples = 301;
    volatile int matched = 0;  // keeps the calls from being dropped
    auto time_batch = [&](const std::string& guess) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < batch; ++i) matched = matched + compare(secret, guess);
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
            .count();
    };
    std::vector<double> a, b;
    for (int i = 0; i < 20; ++i) time_batch(i % 2 ? first : last);  // warm up
    for (int i = 0; i < kSamples; ++i) {
        a.push_back(time_batch(first));
        b.push_back(time_batch(last));
    }
    EXPECT_EQ(matched, 0);
    return {median(a), median(b)};
}

class KeyTiming : public ::testing::TestWithParam<std::size_t> {};

TEST_P(KeyTiming, WrongGuessesTakeTheSameTimeWhereverTheyDiffer) {
    const Medians m = measure(ordergate::keys_equal, GetParam());
    const double slower = std::max(m.first_differs, m.last_differs);
    const double faster = std::min(m.first_differs, m.last_differs);
    EXPECT_LT(slower / faster, 1.3)
        << "first differs: " << m.first_differs << " ns, last differs: " << m.last_differs << " ns";
}

// The print-order key, the feed-order key, and a length at which stopping
// early would save microseconds.
INSTANTIATE_TEST_SUITE_P(Lengths, KeyTiming, ::testing::Values(20, 35, 65536));

TEST(KeyTimingMeasurement, SeesAComparisonThatStopsEarly) {
    const Medians m = measure(stops_at_first_difference, 65536);
    EXPECT_LT(m.first_differs * 4, m.last_differs)
        << "first differs: " << m.first_differs << " ns, last differs: " << m.last_differs << " ns";
}

}  // namespace
