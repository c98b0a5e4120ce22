// Reading the comma-separated arguments of TSPL commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsclib {

// Blanks (spaces and tabs) removed from both ends.
std::string_view trim(std::string_view text);

// The arguments between commas, each trimmed.
std::vector<std::string_view> split_fields(std::string_view args);

// A whole decimal number in [low, high], nothing but blanks around it.
std::optional<int> parse_int(std::string_view field, int low, int high);

// A string's text with TSPL's escape for a double quote inside it, \["],
// turned back into the quote.
std::string unescape_quotes(std::string_view text);

// The command's keyword (up to the first blank) and what follows it.
struct Keyword {
    std::string_view name;
    std::string_view args;
};
Keyword split_keyword(std::string_view command);

}  // namespace tsclib
