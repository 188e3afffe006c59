#include "server/store/ingestion.h"

#include <sqlite3.h>

namespace tarnwick::server {
namespace {

constexpr const char* kClaimDigestSql = "INSERT OR IGNORE INTO ingestion VALUES(?,?,?)";

// The owner of a record an ingest would replace: the kind of its `userId`,
// that value as text, and whether the body holds an escaped NUL (which
// json_extract would cut the text at).
constexpr const char* kRecordUserSql =
    "SELECT json_type(body,'$.userId'),CAST(json_extract(body,'$.userId') AS TEXT),instr(body,'\\u0000')>0 "
    "FROM records WHERE kind=? AND project=? AND id=?";

}  // namespace

bool claimIngestDigest(Transaction& transaction, std::string_view project, std::string_view digest,
                       std::int64_t claimedMs) {
    {
        Statement claim(transaction.db, kClaimDigestSql);
        bindText(claim.handle, 1, project);
        bindText(claim.handle, 2, digest);
        sqlite3_bind_int64(claim.handle, 3, claimedMs);
        claim.step();
    }
    return sqlite3_changes(transaction.db) != 0;
}

bool userMayReplaceRecord(RecordStore& store, std::string_view kind, std::string_view project, std::string_view id,
                          std::string_view user) {
    {
        CachedStatement read(store.statements(), store.connection(), kRecordUserSql);
        bindText(read.handle, 1, kind);
        bindText(read.handle, 2, project);
        bindText(read.handle, 3, id);
        if (!read.step()) return true;
        if (columnText(read.handle, 0) != "text") return false;
        if (sqlite3_column_int64(read.handle, 2) == 0) return columnWholeView(read.handle, 1) == user;
    }
    const JsonValue body = store.getRecord(kind, project, id);
    const JsonValue& owner = body.member("userId");
    return owner.isString() && owner.asString() == user;
}

}  // namespace tarnwick::server
