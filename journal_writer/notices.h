// What keeps the writer from writing a row, in kinds, and the lines that say
// each kind once when it starts and once when it clears, with the rows
// caught up (and dropped) meanwhile. The lines are returned, not written:
// the caller says them once it holds no lock of the writer's.
#pragma once
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace journal_writer {

enum class Failure { cannot_be_written, deleted_or_replaced, invalid_text, locked, dropping };

// The kind of a failure of SQLite or of the file system, by its message.
Failure kind_of(const std::string& error);

// Rows the writer caught up and rows it dropped since its start.
struct Counts {
    std::size_t caught_up = 0, dropped = 0;
};

class Notices {
public:
    Notices(std::string path, std::size_t cap) : path_(std::move(path)), cap_(cap) {}

    bool active() const;
    // The line of a kind that starts now; none when it is going on already.
    void started(Failure kind, const std::string& error, Counts counts,
                 std::vector<std::string>& said);
    // Every kind but `still` (when given) is over: one line says so.
    void cleared(Counts counts, const Failure* still, std::vector<std::string>& said);
    // At the stop: the rows the journal never got.
    std::string not_written(std::size_t rows) const;

private:
    const std::string path_;
    const std::size_t cap_;
    mutable std::mutex lock_;  // the writer thread and a reply that drops a row
    std::set<Failure> active_;
    Counts since_;
};

}  // namespace journal_writer
