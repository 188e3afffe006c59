/*
 * Deletes rows that have outlived the retention period, using one cutoff time for the whole pass.
 * sweepRetentionAt measures the time since the store's lastSweepMs, derives the cutoff from
 * retentionDays and passes each SQL text to runWithCutoff. The first two deletions go by age; the
 * later three look only at which rows still exist, so they depend on the earlier ones having run.
 */
#include "server/store/retention.h"

#include "server/core/timestamps.h"
#include "server/store/statement.h"

namespace tarnwick::server {
namespace {

// Run in this order so one sweep cascades: expired session memory takes its
// support rows, pathways left unsupported go even when recent, and then
// their index rows.
constexpr const char* kDeleteExpiredRecords =
    "DELETE FROM records WHERE updated<? AND "
    "CAST(coalesce(json_extract(body,'$.hostedImportedAt'),'0') AS INTEGER)<? AND kind IN "
    "('receipts','context','memory','pathways','savings','recalls')";
constexpr const char* kDeleteExpiredIngestion = "DELETE FROM ingestion WHERE created<?";
constexpr const char* kDeleteOrphanSupport =
    "DELETE FROM memory_support WHERE NOT EXISTS(SELECT 1 FROM records WHERE kind='memory' AND "
    "records.project=memory_support.project AND json_extract(body,'$.userId')=memory_support.user "
    "AND json_extract(body,'$.sessionKeyHash')=memory_support.session)";
constexpr const char* kDeleteUnsupportedPathways =
    "DELETE FROM records WHERE kind='pathways' AND NOT EXISTS(SELECT 1 FROM memory_support WHERE "
    "memory_support.project=records.project AND memory_support.pathway=records.id)";
constexpr const char* kDeleteOrphanIndexRows =
    "DELETE FROM recall_index WHERE NOT EXISTS(SELECT 1 FROM records WHERE kind='pathways' AND "
    "records.project=recall_index.project AND records.id=recall_index.id)";

// Binds the same cutoff to each of the `parameters` placeholders; 0 binds nothing. A DELETE yields
// no rows, so a single step runs it to its end.
void runWithCutoff(sqlite3* db, const char* sql, int parameters, std::int64_t cutoff) {
    Statement statement(db, sql);
    for (int index = 1; index <= parameters; ++index) {
        sqlite3_bind_int64(statement.handle, index, cutoff);
    }
    statement.step();
}

}  // namespace

bool sweepRetentionAt(RecordStore& store, std::int64_t nowMs) {
    // Unsigned arithmetic avoids overflow for any clock reading; the result
    // is the signed 64-bit difference.
    const auto since =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(nowMs) - static_cast<std::uint64_t>(store.lastSweepMs));
    // A clock set back behind lastSweepMs gives a negative difference, which also skips the sweep.
    if (since <= kRetentionSweepGapMs) return false;
    // With retentionDays 30 the cutoff is nowMs - 2592000000. The SQL compares with <, so a row
    // stamped exactly at the cutoff stays.
    const auto cutoff = static_cast<std::int64_t>(static_cast<std::uint64_t>(nowMs) -
                                                  static_cast<std::uint64_t>(store.config.retentionDays) *
                                                      static_cast<std::uint64_t>(kMillisPerDay));
    // Both the update time and hostedImportedAt must be older than the cutoff, so an old record
    // imported recently stays; a missing hostedImportedAt counts as 0.
    runWithCutoff(store.db, kDeleteExpiredRecords, 2, cutoff);
    runWithCutoff(store.db, kDeleteExpiredIngestion, 1, cutoff);
    runWithCutoff(store.db, kDeleteOrphanSupport, 0, cutoff);
    runWithCutoff(store.db, kDeleteUnsupportedPathways, 0, cutoff);
    runWithCutoff(store.db, kDeleteOrphanIndexRows, 0, cutoff);
    // Reached only when no deletion threw, so after a failure the next call tries again.
    store.lastSweepMs = nowMs;
    return true;
}

void RecordStore::sweepRetention() { sweepRetentionAt(*this, nowMillis()); }

}  // namespace tarnwick::server
