// The handshake keys' rules: a usable key value, and a comparison whose time
// does not tell where a guess goes wrong.
#pragma once
#include <cstddef>
#include <string_view>

namespace ordergate {

// Whether a configured key value is usable: exactly `length` ASCII characters.
enum class KeyProblem { none, wrong_length, not_ascii };
KeyProblem check_key(std::string_view utf8, std::size_t length);

// Exact comparison whose time depends only on the lengths, never on where
// the guess first differs from the secret.
bool keys_equal(std::string_view secret, std::string_view guess);

}  // namespace ordergate
