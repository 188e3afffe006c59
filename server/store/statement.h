#pragma once

// Thin wrappers over the SQLite C API used by all the code that talks
// to the store's connection. They turn each SQLite failure into an exception
// and release statements and open transactions on every path, exception
// unwinding included.
//
// Every SQLite failure is thrown as StoreError (a std::runtime_error with
// SQLite's message and result code); "SQLite bind failed" stays a plain
// std::runtime_error.
//
// Nothing here locks: callers hold the store's lock while they use the
// connection, so a Statement or Transaction is only used by the thread that
// made it. A Statement prepares its SQL afresh; the store keeps its few
// hottest statements prepared in a StatementCache.

#include <sqlite3.h>

#include <list>
#include <string>
#include <string_view>

#include "server/store/store_error.h"

namespace tarnwick::server {

// One prepared statement, finalised when it goes out of scope. Used as a
// local variable; never copied or moved. Code that needs integer binding or
// integer columns uses `handle` with sqlite3_bind_int64 /
// sqlite3_column_int64 directly.
class Statement {
public:
    // Compiles the first statement of `sql` (NUL-terminated) on `db`.
    // Throws std::runtime_error carrying sqlite3_errmsg(db) when the SQL does
    // not compile (syntax error, missing table or column, unusable
    // connection); `handle` then stays null.
    Statement(sqlite3* db, const char* sql);
    ~Statement();

    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // One sqlite3_step: true when a row is ready, false when the statement
    // has finished. Any other result throws std::runtime_error carrying the
    // message of the statement's own connection (constraint violation,
    // "database or disk is full", busy beyond the busy timeout, I/O error).
    bool step();

    sqlite3_stmt* handle = nullptr;
};

// Statements kept prepared for the life of one connection, one per SQL text
// (compared by content). Compiling a statement costs more than running a
// small one, so the store keeps its fixed lookups and writes here. Owned by
// the connection's owner, which clears it before closing the connection.
// Used under the store's lock like the connection itself.
class StatementCache {
public:
    StatementCache() = default;
    // Finalises every kept statement.
    ~StatementCache();

    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // Finalises every kept statement now (before the connection closes).
    void clear() noexcept;

private:
    friend class CachedStatement;
    struct Entry {
        std::string sql;
        sqlite3_stmt* handle = nullptr;
        bool inUse = false;
    };
    std::list<Entry> entries_;  // a list: an open use keeps its entry's address
};

// One use of a cached statement, as a local variable like Statement: the
// statement of `sql` from `cache` (compiled on its first use and kept), reset
// with its bindings cleared when the use ends, so it holds no lock and no
// bound text afterwards. A second use of the same text while the first is
// still open gets a statement of its own, finalised at its end.
class CachedStatement {
public:
    // Throws std::runtime_error carrying sqlite3_errmsg(db) when the SQL
    // does not compile; nothing is kept then.
    CachedStatement(StatementCache& cache, sqlite3* db, const char* sql);
    ~CachedStatement();

    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;

    // As Statement::step.
    bool step();

    sqlite3_stmt* handle = nullptr;

private:
    StatementCache::Entry* entry_ = nullptr;  // null: a statement of its own
};

// Binds `text` as TEXT at the 1-based `index`, with its explicit length and
// SQLITE_TRANSIENT (SQLite copies it; the caller's buffer may go at once).
// An empty view binds the empty text, never NULL. Texts longer than INT_MAX
// bytes are refused. Throws std::runtime_error "SQLite bind failed" on any
// failure (index out of range, misuse, out of memory).
void bindText(sqlite3_stmt* statement, int index, std::string_view text);

// The text of `column` (default 0) of the current row, copied up to its first
// NUL byte; "" for NULL. Never throws except on allocation failure.
std::string columnText(sqlite3_stmt* statement, int column = 0);

// The whole text of `column` of the current row, NUL bytes included (its
// length is the column's byte count); "" for NULL. For keys such as ids,
// which are byte strings that may hold a NUL. Never throws except on
// allocation failure.
std::string columnWholeText(sqlite3_stmt* statement, int column);
// The same text without a copy, valid until the statement steps, resets or
// reads the column in another form.
std::string_view columnWholeView(sqlite3_stmt* statement, int column);

// Runs every statement of `sql` (NUL-terminated) in order with sqlite3_exec.
// Throws std::runtime_error with SQLite's error text, or "SQLite failure"
// when SQLite gave none; statements before the failing one keep their effect.
void execSql(sqlite3* db, const char* sql);

// Runs "ROLLBACK" and ignores the outcome (for destructors and error paths;
// harmless when no transaction is open). Never throws.
void rollbackQuietly(sqlite3* db) noexcept;

// A write transaction: BEGIN IMMEDIATE on construction (the write lock is
// taken at once), ROLLBACK on destruction unless commit() succeeded. Used
// as a local variable of the writing function; never copied or moved.
class Transaction {
public:
    // Stores `db` (not owned) and runs BEGIN IMMEDIATE. When BEGIN fails the
    // execSql exception leaves the constructor and nothing is rolled back.
    explicit Transaction(sqlite3* db);
    // Rolls back quietly when not committed.
    ~Transaction();

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Runs COMMIT; only on success is `committed` set. A failing COMMIT
    // throws the execSql exception with `committed` still false, so the
    // destructor rolls back.
    void commit();

    sqlite3* db;
    bool committed = false;
};

// A named savepoint on the store's connection, for work below the route
// handlers that must be one unit (or read one snapshot) whether or not the
// caller already holds a Transaction: it nests inside an open transaction
// and acts as one when there is none. The route handlers own the
// Transaction; code they call nests with StoreSavepoint only. Used as a
// local variable; never copied or moved.
class StoreSavepoint {
public:
    // Runs "SAVEPOINT <name>". `name` is one of this code's own fixed
    // identifiers, never outside input. Throws the std::runtime_error of
    // execSql when SQLite refuses (nothing is then left open).
    StoreSavepoint(sqlite3* db, const char* name);
    // Undoes everything since the savepoint and ends it, unless release()
    // succeeded. Never throws.
    ~StoreSavepoint();

    StoreSavepoint(const StoreSavepoint&) = delete;
    StoreSavepoint& operator=(const StoreSavepoint&) = delete;

    // Keeps the work ("RELEASE <name>"; a commit when it is the outermost).
    // Throws the std::runtime_error of execSql; the destructor then undoes
    // the work.
    void release();

private:
    sqlite3* db_;
    std::string rollback_;
    std::string release_;
    bool released_ = false;
};

}  // namespace tarnwick::server
