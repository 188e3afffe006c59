#include "server/store/statement.h"

#include <climits>
#include <stdexcept>

namespace tarnwick::server {

Statement::Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &handle, nullptr) != SQLITE_OK) {
        sqlite3_finalize(handle);
        handle = nullptr;
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

Statement::~Statement() { sqlite3_finalize(handle); }

bool Statement::step() {
    const int result = sqlite3_step(handle);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(handle)));
}

void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
    // A view of an empty string may have a null data pointer, which SQLite
    // would bind as NULL; point at a real empty text instead.
    const char* data = text.data() != nullptr ? text.data() : "";
    if (text.size() > static_cast<std::size_t>(INT_MAX) ||
        sqlite3_bind_text(statement, index, data, static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        throw std::runtime_error("SQLite bind failed");
    }
}

std::string columnText(sqlite3_stmt* statement, int column) {
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text));
}

std::string columnWholeText(sqlite3_stmt* statement, int column) {
    // The text first, then its length: the length is that of the text form.
    const unsigned char* text = sqlite3_column_text(statement, column);
    if (text == nullptr) return {};
    const int length = sqlite3_column_bytes(statement, column);
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

void execSql(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error != nullptr ? error : "SQLite failure";
        sqlite3_free(error);
        throw std::runtime_error(message);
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

StoreSavepoint::StoreSavepoint(sqlite3* db, const char* name)
    : db_(db), rollback_(std::string("ROLLBACK TO ").append(name)), release_(std::string("RELEASE ").append(name)) {
    execSql(db_, std::string("SAVEPOINT ").append(name).c_str());
}

StoreSavepoint::~StoreSavepoint() {
    if (!released_) {
        sqlite3_exec(db_, rollback_.c_str(), nullptr, nullptr, nullptr);
        sqlite3_exec(db_, release_.c_str(), nullptr, nullptr, nullptr);
    }
}

void StoreSavepoint::release() {
    execSql(db_, release_.c_str());
    released_ = true;
}

}  // namespace tarnwick::server
