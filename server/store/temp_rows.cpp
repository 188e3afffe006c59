/*
 * Fills a temporary table with rows of text through one insert statement that is prepared once and
 * reused by add. The table outlives the object on its connection, so rows are cleared both at the
 * start and at the end, and two live objects must not share a table name.
 */
#include "server/store/temp_rows.h"

#include <stdexcept>

namespace tarnwick::server {

TempRows::TempRows(sqlite3* db, const char* table, std::initializer_list<const char*> columns)
    : db_(db), columns_(columns.size()), clear_(std::string("DELETE FROM temp.").append(table)) {
    std::string names;
    std::string slots;
    for (const char* column : columns) {
        // Two columns a and b give the names "a,b" and the slots "?,?".
        names.append(names.empty() ? "" : ",").append(column);
        slots.append(slots.empty() ? "?" : ",?");
    }
    execSql(
        db_,
        std::string("CREATE TEMP TABLE IF NOT EXISTS ").append(table).append("(").append(names).append(")").c_str());
    execSql(db_, clear_.c_str());
    insert_ = std::make_unique<Statement>(
        db_, std::string("INSERT INTO temp.").append(table).append(" VALUES(").append(slots).append(")").c_str());
}

TempRows::~TempRows() {
    // Finalised before the DELETE, rather than with the other members after it.
    insert_.reset();
    sqlite3_exec(db_, clear_.c_str(), nullptr, nullptr, nullptr);
}

void TempRows::add(std::initializer_list<std::string_view> values) {
    if (values.size() != columns_) throw std::logic_error("TempRows: one value per column");
    // The insert is reset before binding, because SQLite rejects new values on a statement that
    // has been stepped and not reset.
    sqlite3_reset(insert_->handle);
    int index = 1;
    for (const std::string_view value : values) bindText(insert_->handle, index++, value);
    insert_->step();
}

}  // namespace tarnwick::server
