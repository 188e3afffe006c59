#pragma once

// The hourly retention sweep: activity records and ingest rows older than
// retentionDays are deleted, then the support rows of vanished session
// memory, the pathways nobody supports any more and the recall-index rows
// of vanished pathways. There is no timer thread; the API router calls
// RecordStore::sweepRetention under its StoreHold.

#include <cstdint>
#include <string_view>

#include "server/store/record_kinds.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// A sweep runs when now - lastSweepMs exceeds this (one hour minus 1 ms).
inline constexpr std::int64_t kRetentionSweepGapMs = 3599999;
inline constexpr std::int64_t kMillisPerDay = 86400000;

// The record kinds that expire.
inline constexpr std::string_view kExpiringKinds[] = {kReceiptKind, kContextKind, kMemoryKind,
                                                      kPathwayKind, kSavingsKind, kRecallKind};

// The sweep with an explicit clock reading `nowMs` (RecordStore::sweepRetention
// passes nowMillis()). Returns false without touching the database when
// nowMs - store.lastSweepMs(hold) <= kRetentionSweepGapMs; otherwise runs the
// five deletions in order, each committed on its own, records nowMs as the
// last sweep and returns true. Throws std::runtime_error with SQLite's
// message when a statement fails; earlier deletions stay and the last sweep
// keeps its old value. `hold` is the caller's hold of the store's lock.
bool sweepRetentionAt(RecordStore& store, const StoreHold& hold, std::int64_t nowMs);

}  // namespace tarnwick::server
