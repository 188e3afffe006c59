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
constexpr const char* kDeleteRemovedFilesSql =
    "DELETE FROM records WHERE kind='context' AND project=? AND json_extract(body,'$.workspaceId')=? AND "
    "json_extract(body,'$.filePath') IN (SELECT path FROM temp.removed_paths)";
constexpr const char* kDeleteOtherScansSql =
    "DELETE FROM records WHERE kind='context' AND project=? AND json_extract(body,'$.workspaceId')=? AND "
    "coalesce(json_extract(body,'$.scanId'),'')!=?";

// The entries of the first of `source`'s `first` and `second` arrays that is
// not empty.
const JsonArray& firstNonEmptyArray(const JsonValue& source, std::string_view first, std::string_view second) {
    const JsonArray& entries = source.member(first).asArray();
    return entries.empty() ? source.member(second).asArray() : entries;
}

// Deletes with `sql` (binds: project, workspace and, when given, `third`)
// and counts the rows.
std::uint64_t deleteContextRows(RecordStore& store, const char* sql, std::string_view project,
                                std::string_view workspace, std::optional<std::string_view> third) {
    Statement remove(store.db, sql);
    bindText(remove.handle, 1, project);
    bindText(remove.handle, 2, workspace);
    if (third) bindText(remove.handle, 3, *third);
    remove.step();
    return static_cast<std::uint64_t>(sqlite3_changes(store.db));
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
    table.add(DispatchStage::ingestRoutes, std::string(kContextIngestRoute), handleIngest);
    table.add(DispatchStage::ingestRoutes, std::string(kReceiptIngestRoute), handleIngest);
}

std::string ingestDigest(std::string_view route, const JsonValue& payload) {
    std::string text(route);
    text += ':';
    appendJson(text, payload);
    return sha256Hex(text);
}

HttpResponse handleIngest(const RouteCall& call) {
    RecordStore& store = call.store;
    Transaction transaction(store.db);
    {
        Statement claim(store.db, kClaimDigestSql);
        bindText(claim.handle, 1, call.projectId());
        bindText(claim.handle, 2, ingestDigest(call.route(), call.payload()));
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
        counts.removed += deleteContextRows(store, kDeleteRemovedFilesSql, project, workspace, std::nullopt);
    }

    const std::string scanId = stringMember(payload, "scanId", "");
    if (boolMember(payload, "snapshotComplete", false) && !workspace.empty() && !scanId.empty()) {
        counts.removed += deleteContextRows(store, kDeleteOtherScansSql, project, workspace, scanId);
    }
}

}  // namespace tarnwick::server
