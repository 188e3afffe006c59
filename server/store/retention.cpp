#include "server/store/retention.h"

#include <string>

#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/json_value.h"
#include "server/core/timestamps.h"
#include "server/store/statement.h"
#include "server/store/temp_rows.h"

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

// The sessions whose memory still exists, gathered once per sweep: looking
// them up in the memory records for each support row would read the
// project's memory once per row, so the sweep would grow with the square of
// the memory it keeps. The table is indexed so that each support row costs
// one look-up.
constexpr const char* kLiveSessionsTable = "sweep_live_sessions";
constexpr const char* kLiveSessionsKey =
    "CREATE INDEX IF NOT EXISTS temp.sweep_live_sessions_key ON sweep_live_sessions(project,user,session)";
// The values as text, compared byte for byte with the support rows' text
// columns, as the comparison with those columns would convert them.
// json_extract ends a text at its first NUL, so bodies that hold an escaped
// NUL are read whole by the parser instead (kNulMemoryBodies).
constexpr const char* kGatherLiveSessions =
    "INSERT INTO temp.sweep_live_sessions SELECT project,"
    "CAST(json_extract(body,'$.userId') AS TEXT),CAST(json_extract(body,'$.sessionKeyHash') AS TEXT) "
    "FROM records WHERE kind='memory' AND instr(body,'\\u0000')=0";
constexpr const char* kNulMemoryBodies =
    "SELECT project,body,CAST(json_extract(body,'$.userId') AS TEXT),"
    "CAST(json_extract(body,'$.sessionKeyHash') AS TEXT) FROM records WHERE kind='memory' AND "
    "instr(body,'\\u0000')>0";
constexpr const char* kDeleteOrphanSupport =
    "DELETE FROM memory_support WHERE NOT EXISTS(SELECT 1 FROM temp.sweep_live_sessions AS live WHERE "
    "live.project=memory_support.project AND live.user=memory_support.user AND "
    "live.session=memory_support.session)";

// Both look-ups go through a primary key: memory_support's (project,
// pathway, ...) and records' (kind, project, id).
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

// A member as the text SQL would compare: a string whole, a number as its
// text; other values give none.
bool memberText(const JsonValue& body, std::string_view name, std::string& text) {
    const JsonValue& member = body.member(name);
    if (!member.isString() && !member.isNumber()) return false;
    text = stringMember(body, name, "");
    return true;
}

// The session of one memory body that holds an escaped NUL, read whole.
// A body the parser refuses keeps SQL's reading, so its support stays as
// it would have without the parser.
void addWholeSession(TempRows& live, sqlite3_stmt* row) {
    std::string user;
    std::string session;
    try {
        const JsonValue body = parseJson(columnWholeView(row, 1));
        if (!memberText(body, "userId", user) || !memberText(body, "sessionKeyHash", session)) return;
    } catch (const ConfigError&) {
        if (sqlite3_column_type(row, 2) == SQLITE_NULL || sqlite3_column_type(row, 3) == SQLITE_NULL) return;
        user = columnWholeText(row, 2);
        session = columnWholeText(row, 3);
    }
    live.add({columnWholeView(row, 0), user, session});
}

void deleteOrphanSupport(sqlite3* db) {
    TempRows live(db, kLiveSessionsTable, {"project", "user", "session"});
    execSql(db, kLiveSessionsKey);
    execSql(db, kGatherLiveSessions);
    {
        Statement bodies(db, kNulMemoryBodies);
        while (bodies.step()) addWholeSession(live, bodies.handle);
    }
    runWithCutoff(db, kDeleteOrphanSupport, 0, 0);
}

}  // namespace

bool sweepRetentionAt(RecordStore& store, const StoreHold& hold, std::int64_t nowMs) {
    hold.vouchFor(store);
    // Unsigned arithmetic avoids overflow for any clock reading; the result
    // is the signed 64-bit difference.
    const auto since =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(nowMs) - static_cast<std::uint64_t>(store.lastSweepMs_));
    if (since <= kRetentionSweepGapMs) return false;
    const auto cutoff = static_cast<std::int64_t>(static_cast<std::uint64_t>(nowMs) -
                                                  static_cast<std::uint64_t>(store.config.retentionDays) *
                                                      static_cast<std::uint64_t>(kMillisPerDay));
    runWithCutoff(store.connection(), kDeleteExpiredRecords, 2, cutoff);
    runWithCutoff(store.connection(), kDeleteExpiredIngestion, 1, cutoff);
    deleteOrphanSupport(store.connection());
    runWithCutoff(store.connection(), kDeleteUnsupportedPathways, 0, cutoff);
    runWithCutoff(store.connection(), kDeleteOrphanIndexRows, 0, cutoff);
    store.lastSweepMs_ = nowMs;
    return true;
}

void RecordStore::sweepRetention(const StoreHold& hold) { sweepRetentionAt(*this, hold, nowMillis()); }

}  // namespace tarnwick::server
