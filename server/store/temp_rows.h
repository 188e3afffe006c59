#pragma once

// Values from a request held in a TEMP table of the store's connection for
// one piece of work, so that a single statement can test a whole list of
// them in one pass (`x IN (SELECT c FROM temp.t)`) while SQLite sees every
// value whole, as a bound parameter. A JSON array taken apart in SQL
// (json_each) is no substitute: the SQLite this runs on cuts each text of
// it at its first NUL byte, so a list would name rows it does not hold.
//
// The table's columns have no declared type, so comparing with them
// converts nothing, exactly as comparing with a bound parameter. The table
// is created when missing (in the transaction that is open, so a rollback
// takes it away again and the next use makes it anew) and is emptied when
// the TempRows is made and when it goes. Used as a local variable under
// the store's lock, one at a time for each table; never copied or moved.

#include <sqlite3.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "server/store/statement.h"

namespace tarnwick::server {

class TempRows {
public:
    // Makes sure temp.`table`(`columns`...) exists and is empty. `table` and
    // `columns` are this code's own fixed identifiers, never outside input.
    // Throws the std::runtime_error of execSql or Statement when SQLite
    // refuses.
    TempRows(sqlite3* db, const char* table, std::initializer_list<const char*> columns);
    // Empties the table; never throws.
    ~TempRows();

    TempRows(const TempRows&) = delete;
    TempRows& operator=(const TempRows&) = delete;

    // Adds one row: one text per column, in the columns' order, each bound
    // with its whole length. Throws std::runtime_error on a bind or step
    // failure, and std::logic_error when the count of values is not that of
    // the columns.
    void add(std::initializer_list<std::string_view> values);

private:
    sqlite3* db_;
    std::size_t columns_;
    std::string clear_;
    std::unique_ptr<Statement> insert_;
};

}  // namespace tarnwick::server
