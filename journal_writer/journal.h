// The server's side of the journal: record() stores each order's row. A row
// that can be written at once is committed before the reply leaves; one
// that cannot (the journal locked by another process, a full disk, the
// journal gone) is kept in memory, in order, and written by a writer thread
// off the reply path as soon as it can be, so that the journal never holds
// a reply up by more than a few milliseconds. A journal that cannot be
// written never fails an order: each kind of failure is said when it starts
// and when it clears (notices.h); the lag shows beside the journal
// (lag_file.h). Nothing here needs the interpreter: what does (making the
// journal's tables, saying lines) comes in as Hooks.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "journal_writer/files.h"
#include "journal_writer/row.h"

namespace journal_writer {

// Rows kept in memory at most while the journal cannot be written; later
// ones are dropped and counted.
constexpr std::size_t kKeptRowsCap = 100000;
// How long a write waits for another process's write lock.
constexpr int kBusyWaitMs = 5;
// How often at most the journal's file is compared with the one open.
constexpr double kIdentityCheckSeconds = 1.0;
// How long the kept rows get to be written at a stop.
constexpr double kStopSeconds = 1.0;

struct Hooks {
    // Makes the journal at the path, or brings an older one's tables up to
    // date, waiting up to the given seconds for a lock (below 0: as long as
    // any journal connection waits); throws DatabaseError with the reason
    // when it cannot.
    std::function<void(const std::string&, double)> create;
    // Says lines on standard error.
    std::function<void(const std::vector<std::string>&)> say;
};

class Journal {
public:
    // Opens (and creates) the journal at once; throws DatabaseError when it
    // cannot.
    Journal(std::string path, std::size_t cap, double identity_check_seconds, Hooks hooks);
    ~Journal();

    // Stores the row, or keeps it when it cannot be stored at once or rows
    // are kept already. Never throws for a journal that fails.
    void record(Row row);
    // Waits up to `timeout` seconds for every kept row to be written; the
    // number of rows still kept.
    std::size_t wait_written(double timeout);
    // Gives the kept rows up to `timeout` seconds, then closes the journal
    // and says how many rows were not written. Later rows are not recorded.
    void close(double timeout);

    const std::string& path() const;
    // The first column of the first row of `sql` on the writer's own
    // connection (its per-connection settings, for tests); none for no row.
    std::optional<std::int64_t> query(const std::string& sql);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace journal_writer
