// The file operations of the writer, with UTF-8 paths on every system: the
// platform differences of the journal's writer are all here.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace journal_writer {

// Which file a path names now (device and file number), none when no file
// is there; an error text in `error` (and none) when it cannot be said.
using Identity = std::pair<std::uint64_t, std::uint64_t>;
std::optional<Identity> identity_of(const std::string& path, std::string& error);

// `text` as the whole of `path`, through a file beside it renamed over it,
// so that a reader never sees half of it.
bool replace_with(const std::string& path, const std::string& text, std::string& error);

// Removes the file; true when it is gone (or was not there).
bool remove_file(const std::string& path, std::string& error);

}  // namespace journal_writer
