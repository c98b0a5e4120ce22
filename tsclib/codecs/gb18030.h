// Texts that come as GB18030 bytes (the text argument of windowsfont).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tsclib {

// The characters of the text, or nothing when the bytes are not GB18030.
std::optional<std::u32string> decode_gb18030(std::string_view bytes);

}  // namespace tsclib
