#include "journal_writer/journal.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "journal_writer/database.h"
#include "journal_writer/lag_file.h"
#include "journal_writer/notices.h"

namespace journal_writer {
namespace {

using Clock = std::chrono::steady_clock;

// The writer thread's waits between attempts: doubled from the first to the last.
constexpr std::chrono::milliseconds kRetryFirst{10}, kRetryLast{500};
// Kept rows written in one transaction: the reply path waits at most one.
constexpr std::size_t kCatchUpBatch = 100;
// SQLite's files beside a journal in WAL mode.
const char* const kSideFiles[] = {"-wal", "-shm"};

const char kInsert[] =
    "INSERT INTO orders (time, day, kind, outcome, order_id, peer, printer, code, msg, "
    "printlog, result, members, label_contents, layout_key, reason) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";
const char kInsertLayout[] = "INSERT OR IGNORE INTO layouts (key, text) VALUES (?1, ?2)";
// The reprint that the operator's page sent from this address in the ten
// minutes before the order and that no order answers yet. A mark whose
// reprint never reached the journal (no server, --no-journal) is left alone,
// so that a later order from the same address and port is not taken for it.
// The order's own time counts, so a row written late finds its mark too.
const char kWaitingReprint[] =
    "SELECT seq, of_order FROM reprints WHERE peer = ?1 AND order_seq IS NULL "
    "AND time >= datetime(?2, '-10 minutes') ORDER BY seq DESC LIMIT 1";
const char kMarkReprint[] = "UPDATE reprints SET order_seq = ?1 WHERE seq = ?2";
const char kMarkOrder[] = "UPDATE orders SET reprint_of = ?1 WHERE seq = ?2";

// The writer's connection and its statements, prepared once.
struct Connection {
    explicit Connection(const std::string& path)
        : db(path),
          begin(db.handle(), "BEGIN IMMEDIATE"),
          commit(db.handle(), "COMMIT"),
          rollback(db.handle(), "ROLLBACK"),
          insert(db.handle(), kInsert),
          insert_layout(db.handle(), kInsertLayout),
          waiting_reprint(db.handle(), kWaitingReprint),
          mark_reprint(db.handle(), kMarkReprint),
          mark_order(db.handle(), kMarkOrder) {
        sqlite3_busy_timeout(db.handle(), kBusyWaitMs);
        // A commit survives the process's end at any moment; only a power
        // loss can take the last ones.
        db.execute("PRAGMA synchronous = NORMAL");
    }

    Database db;  // first: closed after the statements are finalized
    Statement begin, commit, rollback, insert, insert_layout, waiting_reprint, mark_reprint,
        mark_order;
    std::set<std::string> layouts;  // the keys of the layouts this journal holds
};

void bind_row(Statement& insert, const Row& row) {
    insert.bind(1, row.time);
    insert.bind(2, row.day);
    insert.bind(3, row.kind);
    insert.bind(4, row.outcome);
    insert.bind(5, row.order_id);
    insert.bind(6, row.peer);
    insert.bind(7, row.printer);
    insert.bind(8, row.code);
    insert.bind(9, row.msg);
    insert.bind(10, row.printlog);
    insert.bind(11, row.result);
    insert.bind(12, row.members);
    insert.bind(13, row.label_contents);
    insert.bind(14, row.layout_key);
    insert.bind(15, row.reason);
}

}  // namespace

struct Journal::State : std::enable_shared_from_this<State> {
    State(std::string path, std::size_t cap, double identity_check_seconds, Hooks hooks)
        : path(std::move(path)),
          cap(cap),
          identity_check(std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(identity_check_seconds))),
          hooks(std::move(hooks)),
          notices(this->path, cap),
          lag(this->path) {}

    const std::string path;
    const std::size_t cap;
    const Clock::duration identity_check;
    const Hooks hooks;

    // `writing`: the connection and what it found, held for one attempt at
    // most; `queue`: the kept rows and counts, held for moments. A thread
    // that holds both took `writing` first. A reply waits for `writing` only
    // while no row is kept, so never for the writer thread.
    std::mutex writing, queue;
    std::condition_variable wake;     // the writer thread's
    std::condition_variable drained;  // no row kept any more

    // Under `queue`:
    std::deque<Row> kept;
    Counts counts;
    bool closed = false;
    std::thread thread;

    // Under `writing`:
    std::unique_ptr<Connection> connection;
    Identity identity;
    std::vector<std::pair<std::string, std::optional<Identity>>> side_files;
    Clock::time_point next_check;
    bool escaped_last = false;

    Notices notices;  // a lock of its own
    LagFile lag;      // the writer thread's, and the opener's and closer's

    void say(const std::vector<std::string>& lines) const {
        if (!lines.empty()) hooks.say(lines);
    }

    Counts counts_now() {
        std::lock_guard<std::mutex> hold(queue);
        return counts;
    }

    // Keeps the row behind those kept already; true when it is kept or the
    // journal is closed.
    bool kept_or_closed(Row& row, std::vector<std::string>& said) {
        std::lock_guard<std::mutex> hold(queue);
        if (!kept.empty()) keep(row, said);
        return closed || !kept.empty();
    }

    // With `queue` held.
    void keep(Row& row, std::vector<std::string>& said) {
        if (kept.size() >= cap) {
            ++counts.dropped;
            notices.started(Failure::dropping, "", counts, said);
            return;
        }
        kept.push_back(std::move(row));
        if (!thread.joinable())
            thread = std::thread([self = shared_from_this()] { self->catch_up(); });
        else if (kept.size() == 1) wake.notify_one();
    }

    // The steps below run with `writing` held.

    // Writes the rows in one transaction; false when they stay unwritten.
    bool attempt(const std::vector<const Row*>& rows, std::vector<std::string>& said) {
        check_identity(Clock::now() >= next_check, said);
        if (!connection && !reopen(said)) return false;
        try {
            store(rows);
        } catch (const DatabaseError& error) {
            // A journal deleted since the last check fails its writes: the
            // new one gets them at once.
            if (check_identity(true, said)) return connection && attempt(rows, said);
            notices.started(kind_of(error.what()), error.what(), counts_now(), said);
            return false;
        }
        const auto escaped = std::find_if(
            rows.begin(), rows.end(), [](const Row* row) { return !row->invalid_text.empty(); });
        escaped_last = escaped != rows.end();
        if (escaped_last)
            notices.started(Failure::invalid_text, (*escaped)->invalid_text, counts_now(), said);
        return true;
    }

    void store(const std::vector<const Row*>& rows) {
        Connection& c = *connection;
        std::vector<std::string> new_layouts;
        c.begin.run();
        try {
            for (const Row* row : rows) {
                if (row->layout_text && !c.layouts.count(*row->layout_key)) {
                    c.insert_layout.bind(1, row->layout_key);
                    c.insert_layout.bind(2, row->layout_text);
                    c.insert_layout.run();
                    new_layouts.push_back(*row->layout_key);
                }
                bind_row(c.insert, *row);
                c.insert.run();
                if (row->kind == "print") mark_reprint(c, c.db.last_row(), *row);
            }
            c.commit.run();
        } catch (const DatabaseError&) {
            // SQLite ends the transaction itself on some errors (a full
            // disk): a ROLLBACK then would hide the error that said why.
            if (c.db.in_transaction()) c.rollback.run();
            throw;
        }
        c.layouts.insert(new_layouts.begin(), new_layouts.end());
    }

    static void mark_reprint(Connection& c, std::int64_t seq, const Row& row) {
        c.waiting_reprint.bind(1, row.peer);
        c.waiting_reprint.bind(2, row.time);
        if (!c.waiting_reprint.step()) {
            c.waiting_reprint.reset();
            return;
        }
        const std::int64_t reprint = c.waiting_reprint.column_int(0);
        const std::int64_t of_order = c.waiting_reprint.column_int(1);
        c.waiting_reprint.reset();
        c.mark_reprint.bind(1, seq);
        c.mark_reprint.bind(2, reprint);
        c.mark_reprint.run();
        c.mark_order.bind(1, of_order);
        c.mark_order.bind(2, seq);
        c.mark_order.run();
    }

    void use(std::unique_ptr<Connection> opened) {
        connection = std::move(opened);
        std::string error;  // a journal just opened is there: an error reads as no file
        identity = identity_of(path, error).value_or(Identity{});
        side_files.clear();
        for (const char* suffix : kSideFiles) {
            std::string ignored;  // a side file that cannot be looked at is not removed
            side_files.emplace_back(path + suffix, identity_of(path + suffix, ignored));
        }
        next_check = Clock::now() + identity_check;
    }

    // A journal file deleted or replaced since it was opened is closed and
    // made anew (a deleted one takes rows without a word otherwise); true then.
    bool check_identity(bool due, std::vector<std::string>& said) {
        if (!due || !connection) return false;
        next_check = Clock::now() + identity_check;
        std::string error;
        const std::optional<Identity> now = identity_of(path, error);
        if (!error.empty()) {
            notices.started(Failure::cannot_be_written, error, counts_now(), said);
            return false;
        }
        if (now == identity) return false;
        notices.started(Failure::deleted_or_replaced, "", counts_now(), said);
        connection.reset();
        remove_old_side_files(said);
        reopen(said);
        return true;
    }

    // The old journal's -wal and -shm files, which SQLite leaves when its
    // file was moved: the new journal would read their pages as its own.
    // Files that another journal made since are left alone.
    void remove_old_side_files(std::vector<std::string>& said) {
        for (const auto& [name, old] : side_files) {
            std::string error;
            if (!old || identity_of(name, error) != old) continue;
            if (!remove_file(name, error))
                notices.started(Failure::cannot_be_written, error, counts_now(), said);
        }
    }

    bool reopen(std::vector<std::string>& said) {
        try {
            hooks.create(path, kBusyWaitMs / 1000.0);
            use(std::make_unique<Connection>(path));
        } catch (const DatabaseError& error) {
            connection.reset();
            notices.started(kind_of(error.what()), error.what(), counts_now(), said);
            return false;
        }
        return true;
    }

    // The writer thread: writes the kept rows, oldest first, a batch at a
    // time; waits before an attempt unless the last one wrote a batch,
    // longer after each failure; shows the lag after each attempt.
    void catch_up() {
        Clock::duration delay = kRetryFirst;
        bool wait = true;  // the row just kept could not be written
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(queue);
                if (wait && !closed) wake.wait_for(hold, delay);
                wake.wait(hold, [this] { return !kept.empty() || closed; });
                if (closed) return;
            }
            std::vector<std::string> said;
            bool written;
            std::size_t behind, dropped;
            {
                std::lock_guard<std::mutex> hold(writing);
                std::tie(written, behind, dropped) = catch_up_batch(said);
            }
            lag.show(behind, dropped, said);  // file work, outside the locks
            say(said);
            wait = !written || behind == 0;
            delay = written ? Clock::duration(kRetryFirst)
                            : std::min<Clock::duration>(2 * delay, kRetryLast);
        }
    }

    // (whether a batch was written, rows kept, rows dropped).
    std::tuple<bool, std::size_t, std::size_t> catch_up_batch(std::vector<std::string>& said) {
        // Only this thread takes rows off the queue, and only with `writing`
        // held, so the rows stay where they are while they are written.
        std::vector<const Row*> batch;
        {
            std::lock_guard<std::mutex> hold(queue);
            if (closed) return {false, 0, 0};
            const std::size_t n = std::min(kept.size(), kCatchUpBatch);
            for (std::size_t i = 0; i < n; ++i) batch.push_back(&kept[i]);
        }
        const bool written = attempt(batch, said);
        Counts now;
        std::size_t behind;
        {
            std::lock_guard<std::mutex> hold(queue);
            if (written) {
                kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(batch.size()));
                counts.caught_up += batch.size();
                if (kept.empty()) drained.notify_all();
            }
            behind = kept.size();
            now = counts;
        }
        if (written && behind == 0) {
            const Failure still = Failure::invalid_text;
            notices.cleared(now, escaped_last ? &still : nullptr, said);
        }
        return {written, behind, now.dropped};
    }
};

Journal::Journal(std::string path, std::size_t cap, double identity_check_seconds, Hooks hooks)
    : state_(
          std::make_shared<State>(std::move(path), cap, identity_check_seconds, std::move(hooks))) {
    State& s = *state_;
    // The start may wait for a lock as long as any journal connection.
    s.hooks.create(s.path, -1);
    s.use(std::make_unique<Connection>(s.path));
    std::vector<std::string> said;
    s.lag.clear(said);  // one left by a server that was killed
    s.say(said);
}

Journal::~Journal() {
    std::lock_guard<std::mutex> hold(state_->queue);
    state_->closed = true;
    state_->wake.notify_all();
    // The thread holds the state; it ends at its next look at the queue.
    if (state_->thread.joinable()) state_->thread.detach();
}

void Journal::record(Row row) {
    State& s = *state_;
    std::vector<std::string> said;
    if (!s.kept_or_closed(row, said)) {
        std::lock_guard<std::mutex> hold(s.writing);
        if (!s.kept_or_closed(row, said)) {  // kept by another reply meanwhile
            if (!s.attempt({&row}, said)) {
                std::lock_guard<std::mutex> hold_queue(s.queue);
                s.keep(row, said);
            } else if (s.notices.active()) {
                const Failure still = Failure::invalid_text;
                s.notices.cleared(s.counts_now(), s.escaped_last ? &still : nullptr, said);
            }
        }
    }
    s.say(said);
}

std::size_t Journal::wait_written(double timeout) {
    State& s = *state_;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout));
    std::unique_lock<std::mutex> hold(s.queue);
    s.wake.notify_one();  // an attempt now, not at the end of a retry wait
    while (!s.kept.empty() && !s.closed)
        if (s.drained.wait_until(hold, deadline) == std::cv_status::timeout) break;
    return s.kept.size();
}

void Journal::close(double timeout) {
    State& s = *state_;
    wait_written(timeout);
    std::size_t lost;
    {
        std::lock_guard<std::mutex> hold(s.writing);
        std::lock_guard<std::mutex> hold_queue(s.queue);
        if (s.closed) return;
        s.closed = true;
        lost = s.kept.size() + s.counts.dropped;
        s.kept.clear();
        s.wake.notify_all();
        s.connection.reset();
    }
    if (s.thread.joinable())
        s.thread.join();  // its last showing of the lag comes before the removal
    std::vector<std::string> said;
    s.lag.show(0, 0, said);
    if (lost) said.push_back(s.notices.not_written(lost));
    s.say(said);
}

const std::string& Journal::path() const { return state_->path; }

std::optional<std::int64_t> Journal::query(const std::string& sql) {
    State& s = *state_;
    std::lock_guard<std::mutex> hold(s.writing);
    if (!s.connection) return std::nullopt;
    Statement statement(s.connection->db.handle(), sql.c_str());
    if (!statement.step()) return std::nullopt;
    const std::int64_t value = statement.column_int(0);
    statement.reset();
    return value;
}

}  // namespace journal_writer
