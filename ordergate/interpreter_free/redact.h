// Hiding handshake keys in received messages before they are logged.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ordergate {

// The most value characters that a shakekey member cut by the end of a
// message hides over the messages that continue it: the longer key's
// length. What comes after them is no part of any key.
constexpr std::size_t kMostCarriedValueCharacters = 35;

// Where a message left a shakekey member off when its end cut the member:
// the next message of the connection may go on with it. Only the structure
// counts, never the characters of a key.
struct MemberCut {
    enum class At : std::uint8_t {
        nothing,      // no member was cut
        name,         // inside "shakekey" (with its quotes): `name_bytes` of it so far
        after_name,   // before its colon
        after_colon,  // before the value's opening quote
        value,        // inside the value: `hidden` characters so far, `escape` bytes
                      // of a backslash escape still to come
    };
    At at = At::nothing;
    std::uint8_t name_bytes = 0;
    std::uint8_t escape = 0;
    std::uint8_t hidden = 0;
};

// Hides handshake keys in a received message before it is logged: the value
// of every "shakekey" member (between its quotes, or to the end of a message
// that cut it), the rest of a member that the previous message cut (`from`:
// its value's characters up to the closing quote, at most
// kMostCarriedValueCharacters of them over all pieces) and every occurrence
// of a key, plain or written with JSON escapes, become "***". The same goes
// for the message read as UTF-16 or UTF-32 (either byte order, any
// alignment; a cut member is followed in UTF-8 only), and for the keys'
// UTF-16 and UTF-32 forms anywhere in it. Works on raw bytes, so it serves
// messages that are not valid UTF-8 as well; a valid one stays valid.
std::string redact_message(std::string_view message, std::initializer_list<std::string_view> keys,
                           MemberCut from = {});

// Whether `message` holds value characters of the member that the previous
// message cut (`from`). Where such a message is logged in another form than
// its bytes (as the value it parses to), that form is hidden whole.
bool holds_cut_value(std::string_view message, MemberCut from);

// Where `message` leaves a shakekey member off, when the previous message
// left off at `from`.
MemberCut member_cut_at_end(std::string_view message, MemberCut from);

}  // namespace ordergate
