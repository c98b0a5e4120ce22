/*
 * Turns failed SQLite opens, prepares, binds and steps into DatabaseError exceptions. A statement
 * is bound, then run, or stepped and read, and its reset makes it ready for new values. Statements
 * keep the raw connection pointer for their error texts, so the connection must outlive their use.
 */
#include "journal_writer/database.h"

namespace journal_writer {

void fail(sqlite3* db) { throw DatabaseError(sqlite3_errmsg(db)); }

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) fail(db);
}

Statement::~Statement() { sqlite3_finalize(statement_); }

void Statement::bind(int index, const std::optional<std::string>& text) {
    // SQLITE_STATIC makes SQLite keep the pointer, not a copy: the text must stay alive and
    // unchanged until reset().
    const int rc = text ? sqlite3_bind_text(statement_, index, text->data(),
                                            static_cast<int>(text->size()), SQLITE_STATIC)
                        : sqlite3_bind_null(statement_, index);
    if (rc != SQLITE_OK) fail(db_);
}

void Statement::bind(int index, const std::string& text) {
    if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC) != SQLITE_OK)
        fail(db_);
}

void Statement::bind(int index, std::optional<std::int64_t> number) {
    const int rc = number ? sqlite3_bind_int64(statement_, index, *number)
                          : sqlite3_bind_null(statement_, index);
    if (rc != SQLITE_OK) fail(db_);
}

bool Statement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message is copied first, as later calls on the connection may replace it.
    const DatabaseError error(sqlite3_errmsg(db_));
    reset();
    throw error;
}

void Statement::run() {
    step();
    reset();
}

std::int64_t Statement::column_int(int index) const {
    return sqlite3_column_int64(statement_, index);
}

void Statement::reset() {
    sqlite3_reset(statement_);
    // sqlite3_reset alone keeps the bindings, and with them pointers to texts the caller may since
    // have freed.
    sqlite3_clear_bindings(statement_);
}

Database::Database(const std::string& path) {
    const int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) return;
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // A failed open can still leave a handle, and the destructor does not run when the constructor
    // throws.
    sqlite3_close(db_);
    throw DatabaseError(message);
}

Database::~Database() { sqlite3_close_v2(db_); }

void Database::execute(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db_);
}

}  // namespace journal_writer
