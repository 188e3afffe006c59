#pragma once

// The hourly retention sweep: activity records and ingest rows older than
// retentionDays are deleted, then the support rows of vanished session
// memory, the pathways nobody supports any more and the recall-index rows
// of vanished pathways. There is no timer thread; the API router calls
// RecordStore::sweepRetention under the store's mutex.

#include <cstdint>
#include <string_view>

#include "server/store/record_store.h"

namespace tarnwick::server {

// A sweep runs when now - lastSweepMs exceeds this (one hour minus 1 ms).
inline constexpr std::int64_t kRetentionSweepGapMs = 3599999;
inline constexpr std::int64_t kMillisPerDay = 86400000;

// The record kinds that expire.
inline constexpr std::string_view kExpiringKinds[] = {"receipts", "context", "memory",
                                                      "pathways", "savings", "recalls"};

// The sweep with an explicit clock reading `nowMs` (RecordStore::sweepRetention
// passes nowMillis()). Returns false without touching the database when
// nowMs - store.lastSweepMs <= kRetentionSweepGapMs; otherwise runs the five
// deletions in order, each committed on its own, sets store.lastSweepMs =
// nowMs and returns true. Throws std::runtime_error with SQLite's message
// when a statement fails; earlier deletions stay and lastSweepMs keeps its
// old value. The caller holds store.mutex.
bool sweepRetentionAt(RecordStore& store, std::int64_t nowMs);

}  // namespace tarnwick::server
