/*
 * Carries SQLite's message and code; damage is judged by the primary code, so SQLITE_CORRUPT_VTAB
 * (267) counts as SQLITE_CORRUPT (11).
 */
#include "server/store/store_error.h"

#include <sqlite3.h>

namespace tarnwick::server {

StoreError::StoreError(const std::string& message, int resultCode)
    : std::runtime_error(message), resultCode_(resultCode) {}

StoreError::~StoreError() = default;

bool StoreError::databaseDamaged() const noexcept {
    return resultCode() == SQLITE_CORRUPT || resultCode() == SQLITE_NOTADB;
}

}  // namespace tarnwick::server
