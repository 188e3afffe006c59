#pragma once

// A named SQLite savepoint on the store's connection, for work that must be
// one unit (or read one snapshot) whether or not the caller already holds a
// transaction: it nests inside an open transaction and acts as one when there
// is none.

#include <sqlite3.h>

#include <string>

#include "server/store/statement.h"

namespace tarnwick::server {

class StoreSavepoint {
public:
    // Runs "SAVEPOINT <name>". `name` is one of this code's own fixed
    // identifiers, never outside input. Throws the std::runtime_error of
    // execSql when SQLite refuses (nothing is then left open).
    StoreSavepoint(sqlite3* db, const char* name)
        : db_(db),
          rollback_(std::string("ROLLBACK TO ").append(name)),
          release_(std::string("RELEASE ").append(name)) {
        execSql(db_, std::string("SAVEPOINT ").append(name).c_str());
    }
    // Undoes everything since the savepoint and ends it, unless release()
    // succeeded. Never throws.
    ~StoreSavepoint() {
        if (!released_) {
            sqlite3_exec(db_, rollback_.c_str(), nullptr, nullptr, nullptr);
            sqlite3_exec(db_, release_.c_str(), nullptr, nullptr, nullptr);
        }
    }
    StoreSavepoint(const StoreSavepoint&) = delete;
    StoreSavepoint& operator=(const StoreSavepoint&) = delete;

    // Keeps the work ("RELEASE <name>"; a commit when it is the outermost).
    // Throws the std::runtime_error of execSql; the destructor then undoes
    // the work.
    void release() {
        execSql(db_, release_.c_str());
        released_ = true;
    }

private:
    sqlite3* db_;
    std::string rollback_;
    std::string release_;
    bool released_ = false;
};

}  // namespace tarnwick::server
