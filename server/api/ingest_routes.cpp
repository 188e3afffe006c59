#include "server/api/ingest_routes.h"

#include <sqlite3.h>

#include <optional>
#include <utility>
#include <vector>

#include "server/context/context_ingest_codec.h"
#include "server/core/config_error.h"
#include "server/core/digest.h"
#include "server/core/json_serializer.h"
#include "server/core/timestamps.h"
#include "server/store/statement.h"
#include "server/store/temp_rows.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kContextKind = "context";
constexpr std::string_view kDeletedSyncReason = "deleted";

constexpr const char* kClaimDigestSql = "INSERT OR IGNORE INTO ingestion VALUES(?,?,?)";
// The removed paths are listed in a TEMP table, so that a long list reads
// the workspace's records once instead of once per path.
constexpr const char* kRemovedPathsTable = "removed_paths";
// The context records a report removes: ?1 project, ?2 workspace and, for
// a completed scan, ?3 the scan whose records stay.
constexpr std::string_view kRemovedFilesWhere =
    " WHERE kind='context' AND project=?1 AND json_extract(body,'$.workspaceId')=?2 AND "
    "json_extract(body,'$.filePath') IN (SELECT path FROM temp.removed_paths)";
constexpr std::string_view kOtherScansWhere =
    " WHERE kind='context' AND project=?1 AND json_extract(body,'$.workspaceId')=?2 AND "
    "coalesce(json_extract(body,'$.scanId'),'')!=?3";
// A client removes only its own user's (?4) records. json_extract ends a
// text at its first NUL, so a body holding an escaped NUL is left to a
// check of its whole `userId` (ingestMayReplace) instead.
constexpr std::string_view kOwnUserRows = " AND instr(body,'\\u0000')=0 AND json_extract(body,'$.userId')=?4";
constexpr std::string_view kNulRows = " AND instr(body,'\\u0000')>0";
// The owner of a record an ingest would replace: the kind of its `userId`,
// that value as text, and whether the body holds an escaped NUL (which
// json_extract would cut the text at).
constexpr const char* kRecordUserSql =
    "SELECT json_type(body,'$.userId'),CAST(json_extract(body,'$.userId') AS TEXT),instr(body,'\\u0000')>0 "
    "FROM records WHERE kind=? AND project=? AND id=?";

// The entries of the first of `source`'s `first` and `second` arrays that is
// not empty.
const JsonArray& firstNonEmptyArray(const JsonValue& source, std::string_view first, std::string_view second) {
    const JsonArray& entries = source.member(first).asArray();
    return entries.empty() ? source.member(second).asArray() : entries;
}

void bindRemoval(sqlite3_stmt* statement, const RouteCall& call, std::string_view workspace,
                 std::optional<std::string_view> scan) {
    bindText(statement, 1, call.projectId());
    bindText(statement, 2, workspace);
    const int parameters = sqlite3_bind_parameter_count(statement);
    if (scan && parameters >= 3) bindText(statement, 3, *scan);
    if (parameters >= 4) bindText(statement, 4, call.userId());
}

// Deletes the context records `where` selects that the caller may remove
// (the owner: all; a client: its own user's) and counts them.
std::uint64_t deleteContextRows(const RouteCall& call, std::string_view where, std::string_view workspace,
                                std::optional<std::string_view> scan) {
    RecordStore& store = call.store;
    const std::string selection(where);
    std::uint64_t removed = 0;
    {
        Statement remove(
            store.db, ("DELETE FROM records" + selection + (call.isOwner() ? "" : std::string(kOwnUserRows))).c_str());
        bindRemoval(remove.handle, call, workspace, scan);
        remove.step();
        removed = static_cast<std::uint64_t>(sqlite3_changes(store.db));
    }
    if (call.isOwner()) return removed;
    std::vector<std::string> ids;
    {
        Statement candidates(store.db, ("SELECT id FROM records" + selection + std::string(kNulRows)).c_str());
        bindRemoval(candidates.handle, call, workspace, scan);
        while (candidates.step()) ids.push_back(columnWholeText(candidates.handle, 0));
    }
    for (const std::string& id : ids) {
        if (!ingestMayReplace(call, kContextKind, id)) continue;
        store.deleteRecord(kContextKind, call.projectId(), id);
        ++removed;
    }
    return removed;
}

HttpResponse duplicateReply() {
    JsonObject reply;
    reply["duplicate"] = JsonValue(true);
    reply["ingested"] = JsonValue(0);
    return jsonOk(std::move(reply));
}

HttpResponse processedReply(const IngestCounts& counts, const JsonValue& payload) {
    JsonObject reply;
    reply["accepted"] = JsonValue(true);
    reply["ingested"] = JsonValue(counts.ingested);
    reply["memories"] = JsonValue(counts.memories);
    reply["memorySessions"] = JsonValue(counts.memories);
    reply["removed"] = JsonValue(counts.removed);
    reply["memoryCleared"] = JsonValue(boolMember(payload, "memoryCleared", false));
    return jsonOk(std::move(reply));
}

}  // namespace

void registerIngestRoutes(ApiRouteTable& table) {
    table.add(DispatchStage::ingestRoutes, std::string(kContextIngestRoute), RouteCaller::client,
              ProjectKeyGate::required, handleIngest);
    table.add(DispatchStage::ingestRoutes, std::string(kReceiptIngestRoute), RouteCaller::client,
              ProjectKeyGate::required, handleIngest);
}

std::string ingestDigest(std::string_view route, std::string_view user, const JsonValue& payload) {
    std::string text(route);
    text += ':';
    // The user's digest, so that no user text can run into the payload's.
    text += sha256Hex(user);
    text += ':';
    appendJson(text, payload);
    return sha256Hex(text);
}

bool ingestMayReplace(const RouteCall& call, std::string_view kind, std::string_view id) {
    if (call.isOwner()) return true;
    RecordStore& store = call.store;
    {
        CachedStatement read(store.statements(), store.db, kRecordUserSql);
        bindText(read.handle, 1, kind);
        bindText(read.handle, 2, call.projectId());
        bindText(read.handle, 3, id);
        if (!read.step()) return true;
        if (columnText(read.handle, 0) != "text") return false;
        if (sqlite3_column_int64(read.handle, 2) == 0) return columnWholeView(read.handle, 1) == call.userId();
    }
    const JsonValue body = store.getRecord(kind, call.projectId(), id);
    const JsonValue& user = body.member("userId");
    return user.isString() && user.asString() == call.userId();
}

HttpResponse handleIngest(const RouteCall& call) {
    RecordStore& store = call.store;
    Transaction transaction(store.db);
    {
        Statement claim(store.db, kClaimDigestSql);
        bindText(claim.handle, 1, call.projectId());
        bindText(claim.handle, 2, ingestDigest(call.route(), call.userId(), call.payload()));
        sqlite3_bind_int64(claim.handle, 3, nowMillis());
        claim.step();
    }
    if (sqlite3_changes(store.db) == 0) {
        transaction.commit();
        return duplicateReply();
    }

    IngestCounts counts;
    if (call.route() == kReceiptIngestRoute) {
        ingestReceipts(call, counts);
    } else {
        ingestContextFiles(call, counts);
        // A refusal leaves the transaction uncommitted: it rolls back here.
        if (auto refusal = ingestSessionMemory(call, counts)) return std::move(*refusal);
    }
    transaction.commit();
    return processedReply(counts, call.payload());
}

void ingestContextFiles(const RouteCall& call, IngestCounts& counts) {
    RecordStore& store = call.store;
    const JsonValue& payload = call.payload();
    const std::string& project = call.projectId();
    const JsonValue& snapshot = payload.member("snapshot");
    const JsonValue& source = snapshot.isObject() ? snapshot : payload;
    const JsonArray& files = firstNonEmptyArray(source, "files", "contexts");
    if (files.size() > kContextPacketMaxFiles) throw ConfigError("Too many context records");

    const std::string workspace = stringMember(payload, "workspaceId", "");
    const std::string userId = call.isOwner() ? stringMember(payload, "userId", call.userId()) : call.userId();
    for (const JsonValue& entry : files) {
        if (!entry.isObject()) continue;
        const std::string filePath = firstStringMember(entry, {"filePath", "path"});
        std::string id = firstStringMember(entry, {"contextId", "id"});
        if (id.empty()) id = derivedId({project, workspace, filePath, serializeJson(entry.member("byteStart"))});
        // Another user's record (the owner's developer notes among them)
        // stays as it is.
        if (!ingestMayReplace(call, kContextKind, id)) continue;
        const bool deleted = entry.member("syncReason").asString() == kDeletedSyncReason;

        JsonObject record = entry.asObject();
        record["workspaceId"] = payload.member("workspaceId");
        record["userId"] = JsonValue(userId);
        record["scanId"] = payload.member("scanId");
        record["id"] = JsonValue(id);
        record["contextId"] = JsonValue(std::move(id));
        record["filePath"] = JsonValue(filePath);
        record["status"] = JsonValue(deleted ? "deleted" : "active");
        stripCallerProjectKey(record);
        store.putRecord(kContextKind, project, record, false);
        ++counts.ingested;
    }

    std::vector<std::string> removedPaths;
    for (const JsonValue& entry : payload.member("removedFiles").asArray()) {
        std::string path = firstStringMember(entry, {"filePath", "path"});
        if (!path.empty()) removedPaths.push_back(std::move(path));
    }
    if (!removedPaths.empty()) {
        TempRows listed(store.db, kRemovedPathsTable, {"path"});
        for (const std::string& path : removedPaths) listed.add({path});
        counts.removed += deleteContextRows(call, kRemovedFilesWhere, workspace, std::nullopt);
    }

    const std::string scanId = stringMember(payload, "scanId", "");
    if (boolMember(payload, "snapshotComplete", false) && !workspace.empty() && !scanId.empty()) {
        counts.removed += deleteContextRows(call, kOtherScansWhere, workspace, scanId);
    }
}

}  // namespace tarnwick::server
