// Print-log file names made safe for one path component.
#pragma once
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace ordergate {

// Longest file name, in bytes of UTF-8, that common file systems accept.
constexpr std::size_t kMaxFileNameBytes = 255;

// The print-log file name "<id>_<time>.json", or "<id>_<time>_<n>.json" for
// n >= 1, with the id (given as code points) made safe for one path
// component: path separators, the characters : * ? " < > |, control
// characters and lone surrogates become '_'; an id whose part before its
// first dot, less trailing blanks and dots, is a Windows device name (CON,
// PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, also with the digits ¹ ² ³; any case)
// gets a leading '_', on every system, so that print logs stay openable when
// copied to Windows; and the id is cut at a character boundary so that the
// whole name stays within 255 bytes and within `max_units` UTF-16 code
// units (what a Windows path counts; a character beyond U+FFFF takes two).
// When not even the tail "_<time>[_<n>].json" fits, the id is left out.
std::string log_file_name(std::u32string_view id, std::string_view time, unsigned n,
                          std::size_t max_units = std::numeric_limits<std::size_t>::max());

// The UTF-16 code units that `text` (UTF-8) takes.
std::size_t utf16_units(std::string_view text);

}  // namespace ordergate
