// Print-log file names made safe for one path component.
#pragma once
#include <string>
#include <string_view>

namespace ordergate {

// Longest file name, in bytes of UTF-8, that common file systems accept.
constexpr std::size_t kMaxFileNameBytes = 255;

// The print-log file name "<id>_<time>.json", or "<id>_<time>_<n>.json" for
// n >= 1, with the id (given as code points) made safe for one path
// component: path separators, the characters : * ? " < > |, control
// characters and lone surrogates become '_', and the id is cut at a
// character boundary so that the whole name stays within 255 bytes.
std::string log_file_name(std::u32string_view id, std::string_view time, unsigned n);

}  // namespace ordergate
