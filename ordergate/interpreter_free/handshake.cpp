/*
 * Checks a configured key and compares a secret with a guess, reading the whole secret each time.
 */
#include "handshake.h"

namespace ordergate {

KeyProblem check_key(std::string_view utf8, std::size_t length) {
    for (unsigned char c : utf8)
        if (c >= 0x80) return KeyProblem::not_ascii;
    return utf8.size() == length ? KeyProblem::none : KeyProblem::wrong_length;
}

bool keys_equal(std::string_view secret, std::string_view guess) {
    std::size_t diff = secret.size() ^ guess.size();
    const std::size_t n = guess.size();
    for (std::size_t i = 0; i < secret.size(); ++i) {
        // A shorter guess wraps round, and its unequal length has already set diff, so it still
        // fails.
        const unsigned char g = n ? static_cast<unsigned char>(guess[i % n]) : 0;
        diff |= static_cast<unsigned char>(secret[i]) ^ g;
    }
    return diff == 0;
}

}  // namespace ordergate
