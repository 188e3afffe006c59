#include "server/context/context_files.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/context/context_ingest_codec.h"
#include "server/core/config_error.h"
#include "server/core/digest.h"
#include "server/core/json_serializer.h"
#include "server/store/ingestion.h"
#include "server/store/record_kinds.h"
#include "server/store/statement.h"
#include "server/store/temp_rows.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kDeletedSyncReason = "deleted";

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
// check of its whole `userId` (userMayReplaceRecord) instead.
constexpr std::string_view kOwnUserRows = " AND instr(body,'\\u0000')=0 AND json_extract(body,'$.userId')=?4";
constexpr std::string_view kNulRows = " AND instr(body,'\\u0000')>0";

bool mayReplace(RecordStore& store, const ContextFileCaller& caller, std::string_view id) {
    return caller.owner || userMayReplaceRecord(store, kContextKind, caller.project, id, caller.user);
}

// The entries of the first of `source`'s `first` and `second` arrays that is
// not empty.
const JsonArray& firstNonEmptyArray(const JsonValue& source, std::string_view first, std::string_view second) {
    const JsonArray& entries = source.member(first).asArray();
    return entries.empty() ? source.member(second).asArray() : entries;
}

void bindRemoval(sqlite3_stmt* statement, const ContextFileCaller& caller, std::string_view workspace,
                 std::optional<std::string_view> scan) {
    bindText(statement, 1, caller.project);
    bindText(statement, 2, workspace);
    const int parameters = sqlite3_bind_parameter_count(statement);
    if (scan && parameters >= 3) bindText(statement, 3, *scan);
    if (parameters >= 4) bindText(statement, 4, caller.user);
}

// Deletes the context records `where` selects that the caller may remove
// (the owner: all; a client: its own user's) and counts them.
std::uint64_t deleteContextRows(RecordStore& store, const ContextFileCaller& caller, std::string_view where,
                                std::string_view workspace, std::optional<std::string_view> scan) {
    const std::string selection(where);
    std::uint64_t removed = 0;
    {
        Statement remove(store.connection(),
                         ("DELETE FROM records" + selection + (caller.owner ? "" : std::string(kOwnUserRows))).c_str());
        bindRemoval(remove.handle, caller, workspace, scan);
        remove.step();
        removed = static_cast<std::uint64_t>(sqlite3_changes(store.connection()));
    }
    if (caller.owner) return removed;
    std::vector<std::string> ids;
    {
        Statement candidates(store.connection(),
                             ("SELECT id FROM records" + selection + std::string(kNulRows)).c_str());
        bindRemoval(candidates.handle, caller, workspace, scan);
        while (candidates.step()) ids.push_back(columnWholeText(candidates.handle, 0));
    }
    for (const std::string& id : ids) {
        if (!mayReplace(store, caller, id)) continue;
        store.deleteRecord(kContextKind, caller.project, id);
        ++removed;
    }
    return removed;
}

}  // namespace

ContextFileCounts storeContextFiles(RecordStore& store, const JsonValue& payload, const ContextFileCaller& caller) {
    ContextFileCounts counts;
    const std::string project(caller.project);
    const JsonValue& snapshot = payload.member("snapshot");
    const JsonValue& source = snapshot.isObject() ? snapshot : payload;
    const JsonArray& files = firstNonEmptyArray(source, "files", "contexts");
    if (files.size() > kContextPacketMaxFiles) throw ConfigError("Too many context records");

    const std::string workspace = stringMember(payload, "workspaceId", "");
    const std::string userId =
        caller.owner ? stringMember(payload, "userId", std::string(caller.user)) : std::string(caller.user);
    for (const JsonValue& entry : files) {
        if (!entry.isObject()) continue;
        const std::string filePath = firstStringMember(entry, {"filePath", "path"});
        std::string id = firstStringMember(entry, {"contextId", "id"});
        if (id.empty()) id = derivedId({project, workspace, filePath, serializeJson(entry.member("byteStart"))});
        // Another user's record (the owner's developer notes among them)
        // stays as it is.
        if (!mayReplace(store, caller, id)) continue;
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
        ++counts.stored;
    }

    std::vector<std::string> removedPaths;
    for (const JsonValue& entry : payload.member("removedFiles").asArray()) {
        std::string path = firstStringMember(entry, {"filePath", "path"});
        if (!path.empty()) removedPaths.push_back(std::move(path));
    }
    if (!removedPaths.empty()) {
        TempRows listed(store.connection(), kRemovedPathsTable, {"path"});
        for (const std::string& path : removedPaths) listed.add({path});
        counts.removed += deleteContextRows(store, caller, kRemovedFilesWhere, workspace, std::nullopt);
    }

    const std::string scanId = stringMember(payload, "scanId", "");
    if (boolMember(payload, "snapshotComplete", false) && !workspace.empty() && !scanId.empty()) {
        counts.removed += deleteContextRows(store, caller, kOtherScansWhere, workspace, scanId);
    }
    return counts;
}

}  // namespace tarnwick::server
