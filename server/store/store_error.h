#pragma once

// The failure SQLite reports on the store's connection, as the statement
// wrappers throw it: SQLite's own message and its result code, so that code
// above the store (the request front's failure log) can tell a damaged
// database from other failures without SQLite's header.

#include <stdexcept>
#include <string>

namespace tarnwick::server {

class StoreError : public std::runtime_error {
public:
    // `message` is SQLite's error text; `resultCode` its result code
    // (extended or primary).
    StoreError(const std::string& message, int resultCode);
    StoreError(const StoreError&) = default;
    StoreError& operator=(const StoreError&) = default;
    ~StoreError() override;

    // The primary result code (SQLITE_CONSTRAINT, SQLITE_FULL, ...).
    int resultCode() const noexcept { return resultCode_ & 0xff; }
    // True when SQLite found the file damaged or not a database
    // (SQLITE_CORRUPT, SQLITE_NOTADB).
    bool databaseDamaged() const noexcept;

private:
    int resultCode_;
};

}  // namespace tarnwick::server
