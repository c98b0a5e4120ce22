#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace ordergate {

// Hides handshake keys in a received message before it is logged: the value
// of every "shakekey" member (between its quotes, or to the end of a message
// that was cut) and every occurrence of a key become "***". Works on raw
// bytes, so it serves messages that are not valid UTF-8 as well.
std::string redact_message(std::string_view message,
                           std::initializer_list<std::string_view> keys);

}  // namespace ordergate
