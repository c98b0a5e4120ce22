// The journal's SQLite connection through SQLite's C API: statements
// prepared once and reused, errors as exceptions that carry SQLite's text.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace journal_writer {

// A failed SQLite call; what() is SQLite's message ("database is locked").
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds parameter `index` (from 1): a text, NULL for none; an integer.
    void bind(int index, const std::optional<std::string>& text);
    void bind(int index, const std::string& text);
    void bind(int index, std::optional<std::int64_t> number);

    // Runs a statement that returns no rows, ready for its next use.
    void run();
    // Steps a query once: true for a row, read with column_int; reset()
    // before the next use. A failed step leaves the statement reset.
    bool step();
    std::int64_t column_int(int index) const;
    void reset();

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

class Database {
public:
    // Opens an existing database for reading and writing.
    explicit Database(const std::string& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return db_; }
    void execute(const char* sql);
    bool in_transaction() const { return !sqlite3_get_autocommit(db_); }
    std::int64_t last_row() const { return sqlite3_last_insert_rowid(db_); }

private:
    sqlite3* db_ = nullptr;
};

// SQLite's message for the last failure on `db`, as an exception.
[[noreturn]] void fail(sqlite3* db);

}  // namespace journal_writer
