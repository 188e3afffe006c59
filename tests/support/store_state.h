#pragma once

// Readers of the record store's guarded state for tests, each under a
// StoreHold of its own (so never called while the test holds one).

#include <cstdint>
#include <string>

#include "server/store/record_store.h"

namespace tarnwick::server::testing {

// The store's owner token, read under a hold of its own.
inline std::string ownerTokenOf(const RecordStore& store) {
    const StoreHold hold(store);
    return store.ownerToken(hold);
}

// When the store's last completed retention sweep ran, read under a hold
// of its own.
inline std::int64_t lastSweepOf(const RecordStore& store) {
    const StoreHold hold(store);
    return store.lastSweepMs(hold);
}

}  // namespace tarnwick::server::testing
