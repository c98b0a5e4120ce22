// The journal's lag, readable from another process: while the writer keeps
// rows in memory that the journal does not hold yet, the small JSON file
// journal.sqlite3-lag beside the journal says how many
// ({"behind": N, "dropped": D}); no file means no lag (ordergate_journal/lag.py
// reads it). The file is replaced whole when the lag starts and when it
// changes by a step, and removed when the lag clears, at the writer's start
// (one left by a killed server) and at its stop.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace journal_writer {

class LagFile {
public:
    explicit LagFile(const std::string& journal) : path_(journal + "-lag") {}

    // Removes whatever file is there.
    void clear(std::vector<std::string>& said);
    // After each step of the writer; the file is only touched when what it
    // says should change. A file that cannot be written is said once, its
    // line added to `said`.
    void show(std::size_t behind, std::size_t dropped, std::vector<std::string>& said);

private:
    bool due(std::size_t behind, std::size_t dropped) const;

    const std::string path_;
    std::optional<std::pair<std::size_t, std::size_t>> shown_;  // none: no file
    bool failed_ = false;
};

}  // namespace journal_writer
