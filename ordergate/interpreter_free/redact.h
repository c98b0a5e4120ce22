// Hiding handshake keys in received messages before they are logged.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace ordergate {

// Where a received message leaves off when the receive size cut it inside
// the value of a "shakekey" member (and whether right after a backslash in
// it): the next message of the connection starts with the rest of the value.
struct ValueCut {
    bool in_value = false;
    bool in_escape = false;
};

// Hides handshake keys in a received message before it is logged: the value
// of every "shakekey" member (between its quotes, or to the end of a message
// that was cut), the rest of a value that the previous message cut (`from`,
// up to its closing quote) and every occurrence of a key become "***". Works
// on raw bytes, so it serves messages that are not valid UTF-8 as well.
std::string redact_message(std::string_view message,
                           std::initializer_list<std::string_view> keys, ValueCut from = {});

// Where `message` leaves off, when the previous message left off at `from`.
ValueCut value_cut_at_end(std::string_view message, ValueCut from);

}  // namespace ordergate
