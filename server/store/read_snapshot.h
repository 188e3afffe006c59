#pragma once

// A read snapshot: one savepoint over a few record reads, so that they share
// one hold of the database file's read lock instead of taking and dropping it
// once each (the lock calls cost more than the reads). Nests inside a
// transaction where one is open. For reads only: its end releases the
// savepoint, and where that fails it rolls back to it, which loses nothing a
// reader wrote because a reader writes nothing. Its two statements are kept
// prepared in the store's statement cache. The caller holds a StoreHold for
// the snapshot's whole life.

#include "server/store/record_store.h"

namespace tarnwick::server {

class StoreReadSnapshot {
public:
    // Opens the savepoint; throws the store's error when SQLite refuses
    // (nothing is then left open).
    explicit StoreReadSnapshot(RecordStore& store);
    // Ends the snapshot unless end() already did. Never throws.
    ~StoreReadSnapshot();

    StoreReadSnapshot(const StoreReadSnapshot&) = delete;
    StoreReadSnapshot& operator=(const StoreReadSnapshot&) = delete;

    // Ends the snapshot now (before the caller's writes). Never throws.
    void end() noexcept;

private:
    RecordStore& store_;
    bool open_ = false;
};

}  // namespace tarnwick::server
