/*
 * Brackets the caller's reads between a SAVEPOINT and its RELEASE on the store's connection; a
 * flag lets end() and the destructor share one release path that runs once.
 */
#include "server/store/read_snapshot.h"

#include <sqlite3.h>

#include <exception>

#include "server/store/statement.h"

namespace tarnwick::server {

StoreReadSnapshot::StoreReadSnapshot(RecordStore& store) : store_(store) {
    CachedStatement begin(store_.statements(), store_.connection(), "SAVEPOINT request_credentials");
    begin.step();
    open_ = true;
}

StoreReadSnapshot::~StoreReadSnapshot() { end(); }

void StoreReadSnapshot::end() noexcept {
    if (!open_) return;
    // Cleared before the attempt, so the destructor does not repeat a release that failed in
    // end().
    open_ = false;
    try {
        CachedStatement release(store_.statements(), store_.connection(), "RELEASE request_credentials");
        release.step();
    } catch (const std::exception&) {
        // ROLLBACK TO leaves the savepoint itself open, hence the second RELEASE; errors are
        // dropped because end() is noexcept.
        sqlite3_exec(store_.connection(), "ROLLBACK TO request_credentials; RELEASE request_credentials", nullptr,
                     nullptr, nullptr);
    }
}

}  // namespace tarnwick::server
