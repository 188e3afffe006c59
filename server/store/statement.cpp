/*
 * Implements the wrappers that turn SQLite result codes into exceptions and clean up in
 * destructors. Statement and CachedStatement share prepare and stepHandle, so both fail in the
 * same way; they differ in who finalises the handle. A CachedStatement borrows an entry of the
 * StatementCache and marks it in use until its destructor resets it. Transaction and
 * StoreSavepoint undo their work on destruction unless commit() or release() has succeeded.
 */
#include "server/store/statement.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace tarnwick::server {

namespace {

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* handle = nullptr;
    const int result = sqlite3_prepare_v2(db, sql, -1, &handle, nullptr);
    if (result != SQLITE_OK) {
        // A failed prepare leaves the handle null, so this call does nothing and the connection's
        // error message is still there for the throw.
        sqlite3_finalize(handle);
        throw StoreError(sqlite3_errmsg(db), result);
    }
    return handle;
}

bool stepHandle(sqlite3_stmt* handle) {
    const int result = sqlite3_step(handle);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw StoreError(sqlite3_errmsg(sqlite3_db_handle(handle)), result);
}

}  // namespace

Statement::Statement(sqlite3* db, const char* sql) : handle(prepare(db, sql)) {}

Statement::~Statement() { sqlite3_finalize(handle); }

bool Statement::step() { return stepHandle(handle); }

StatementCache::~StatementCache() { clear(); }

// No CachedStatement may be open at this point: its destructor would reset a finalised handle and
// write to an erased entry.
void StatementCache::clear() noexcept {
    for (Entry& entry : entries_) sqlite3_finalize(entry.handle);
    entries_.clear();
}

CachedStatement::CachedStatement(StatementCache& cache, sqlite3* db, const char* sql) {
    const std::string_view text(sql);
    for (StatementCache::Entry& entry : cache.entries_) {
        if (entry.sql != text) continue;
        // Leaves entry_ null, which later tells the destructor to finalise the handle instead of
        // returning it.
        if (entry.inUse) break;  // nested use of the same text: one of its own
        entry.inUse = true;
        entry_ = &entry;
        handle = entry.handle;
        return;
    }
    handle = prepare(db, sql);
    // True here means that the entry was found but busy, since a free one has already returned.
    // Adding the text again would break the rule of one entry per SQL text.
    const bool cached = std::any_of(cache.entries_.begin(), cache.entries_.end(),
                                    [text](const StatementCache::Entry& entry) { return entry.sql == text; });
    if (!cached) {
        try {
            cache.entries_.push_back(StatementCache::Entry{std::string(text), handle, true});
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the new
            // handle has to be finalised here.
            sqlite3_finalize(handle);
            throw;
        }
        entry_ = &cache.entries_.back();
    }
}

CachedStatement::~CachedStatement() {
    if (entry_ == nullptr) {
        sqlite3_finalize(handle);
        return;
    }
    // sqlite3_reset returns the error of the last step again; step() has already thrown it, so the
    // result is dropped. Bindings survive a reset and need their own call.
    sqlite3_reset(handle);
    sqlite3_clear_bindings(handle);
    entry_->inUse = false;
}

bool CachedStatement::step() { return stepHandle(handle); }

void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
    // A view of an empty string may have a null data pointer, which SQLite
    // would bind as NULL; point at a real empty text instead.
    const char* data = text.data() != nullptr ? text.data() : "";
    // The size is tested first, so the cast to int in the bind call cannot cut it short.
    if (text.size() > static_cast<std::size_t>(INT_MAX) ||
        sqlite3_bind_text(statement, index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
        throw std::runtime_error("SQLite bind failed");
    }
}

std::string columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) return {};
    // Built from a C string, so the three bytes 'a', NUL, 'b' come back as "a"; columnWholeText
    // returns all three.
    return std::string(reinterpret_cast<const char*>(text));
}

std::string_view columnWholeView(sqlite3_stmt* statement, int column) {
    // The text first, then its length: the length is that of the text form.
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) return {};
    const int length = sqlite3_column_bytes(statement, column);
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

std::string columnWholeText(sqlite3_stmt* statement, int column) {
    return std::string(columnWholeView(statement, column));
}

void execSql(sqlite3* db, const char* sql) {
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    if (result != SQLITE_OK) {
        // Copied before sqlite3_free releases the buffer that error points to.
        std::string message = error != nullptr ? error : "SQLite failure";
        sqlite3_free(error);
        throw StoreError(message, result);
    }
}

void rollbackQuietly(sqlite3* db) noexcept { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }

Transaction::Transaction(sqlite3* connection) : db(connection) { execSql(db, "BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    if (!committed) rollbackQuietly(db);
}

void Transaction::commit() {
    execSql(db, "COMMIT");
    committed = true;
}

// Both texts are built before the savepoint opens, so the destructor allocates nothing of its own
// when it has to undo the work.
StoreSavepoint::StoreSavepoint(sqlite3* db, const char* name)
    : db_(db), rollback_(std::string("ROLLBACK TO ").append(name)), release_(std::string("RELEASE ").append(name)) {
    execSql(db_, std::string("SAVEPOINT ").append(name).c_str());
}

StoreSavepoint::~StoreSavepoint() {
    if (!released_) {
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow to
        // end it. RELEASE alone would keep the changes.
        sqlite3_exec(db_, rollback_.c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(db_, release_.c_str(), nullptr, nullptr, nullptr);
    }
}

void StoreSavepoint::release() {
    execSql(db_, release_.c_str());
    released_ = true;
}

}  // namespace tarnwick::server
