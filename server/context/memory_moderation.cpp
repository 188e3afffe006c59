#include "server/context/memory_moderation.h"

#include <array>
#include <utility>

#include "server/context/store_savepoint.h"
#include "server/core/json_parser.h"
#include "server/http/request_helpers.h"
#include "server/store/statement.h"

namespace tarnwick::server {

namespace {

constexpr std::string_view kPathwayKind = "pathways";

constexpr const char* kLookupByIdSql =
    "SELECT kind,project,id,body FROM records WHERE kind IN ('pathways','memory') AND "
    "(?='' OR project=?) AND id=? LIMIT 2";
constexpr const char* kLookupBySessionSql =
    "SELECT kind,project,id,body FROM records WHERE kind='memory' AND (?='' OR project=?) AND "
    "json_extract(body,'$.sessionKeyHash')=? LIMIT 2";

struct MemoryRow {
    std::string kind;
    std::string project;
    std::string id;
    JsonValue body;
};

enum class Lookup { NotFound, Found, Ambiguous };

Lookup lookup(const RecordStore& store, const char* sql, std::string_view projectId,
              std::string_view key, MemoryRow& row) {
    Statement statement(store.db, sql);
    bindText(statement.handle, 1, projectId);
    bindText(statement.handle, 2, projectId);
    bindText(statement.handle, 3, key);
    if (!statement.step()) return Lookup::NotFound;
    // Ids and projects are byte strings that may hold a NUL: read them whole,
    // so the write-back and the index rows use the row's own key.
    row.kind = columnWholeText(statement.handle, 0);
    row.project = columnWholeText(statement.handle, 1);
    row.id = columnWholeText(statement.handle, 2);
    row.body = parseJson(columnWholeText(statement.handle, 3));
    if (statement.step()) return Lookup::Ambiguous;
    return Lookup::Found;
}

}  // namespace

std::optional<std::string_view> memoryActionStatus(std::string_view action) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kActions{{
        {"trust", "active"},
        {"candidate", "candidate"},
        {"quarantine", "quarantined"},
        {"reject", "rejected"},
    }};
    for (const auto& [name, status] : kActions) {
        if (name == action) return status;
    }
    return std::nullopt;
}

HttpResponse handleMemory(RecordStore& store, std::string_view projectId,
                          const HttpRequest& request, const JsonValue& payload) {
    std::string id;
    for (std::string_view name : {"memoryId", "pathwayId", "id", "recordId"}) {
        id = requestParameter(request, payload, name);
        if (!id.empty()) break;
    }
    const std::string sessionKeyHash = requestParameter(request, payload, "sessionKeyHash");

    MemoryRow row;
    Lookup found = Lookup::NotFound;
    if (!id.empty()) {
        found = lookup(store, kLookupByIdSql, projectId, id, row);
    }
    if (found == Lookup::NotFound && !sessionKeyHash.empty()) {
        found = lookup(store, kLookupBySessionSql, projectId, sessionKeyHash, row);
    }
    if (found == Lookup::Ambiguous) return jsonCodeWithStatus(409, "project_required");
    if (found == Lookup::NotFound || row.body.isNull()) return jsonCodeWithStatus(404, "memory_not_found");

    const std::string action = requestParameter(request, payload, "action");
    if (action.empty()) {
        JsonObject members;
        members["item"] = row.body;
        members["pathway"] = row.body;
        members["items"] = JsonValue(JsonArray{row.body});
        return jsonOkWithStatus(std::move(members), 200);
    }
    if (request.method != "POST") return jsonCodeWithStatus(405, "method_not_allowed");
    const std::optional<std::string_view> status = memoryActionStatus(action);
    if (!status) return jsonCodeWithStatus(400, "invalid_memory_action");

    // Written back exactly where it was read: the row's own kind, project and
    // id, whatever members the body carries.
    const std::string& recordId = row.id;
    const bool isPathway = row.kind == kPathwayKind;
    JsonObject updated = row.body.asObject();
    updated["status"] = makeJsonString(*status);
    updated["id"] = makeJsonString(recordId);
    const std::string userId = stringMember(row.body, "userId");
    const std::string memoryText = stringMember(row.body, "memoryText");

    // The record write-back and its index rows form one unit.
    StoreSavepoint unit(store.db, "memory_moderation");
    store.putRecord(row.kind, row.project, updated, false);
    if (isPathway) {
        {
            Statement drop(store.db, "DELETE FROM recall_index WHERE project=? AND id=?");
            bindText(drop.handle, 1, row.project);
            bindText(drop.handle, 2, recordId);
            drop.step();
        }
        if (*status == "active" || *status == "candidate") {
            Statement insert(store.db,
                             "INSERT INTO recall_index(project,user,id,text) VALUES(?,?,?,?)");
            bindText(insert.handle, 1, row.project);
            bindText(insert.handle, 2, userId);
            bindText(insert.handle, 3, recordId);
            bindText(insert.handle, 4, memoryText);
            insert.step();
        }
    }
    unit.release();

    JsonObject members;
    members["updated"] = JsonValue(true);
    members["status"] = makeJsonString(*status);
    members["statusLabel"] = makeJsonString(*status);
    members["projectId"] = makeJsonString(row.project);
    return jsonOkWithStatus(std::move(members), 200);
}

}  // namespace tarnwick::server
