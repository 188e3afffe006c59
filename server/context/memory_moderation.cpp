/*
 * Shows one stored memory item or changes its status, depending on whether the request carries an
 * action. The item is searched by id first and by session key hash second, and a search that does
 * not end in exactly one usable record is answered before the action is even read. Without an
 * action the stored body goes out unchanged. With one, the action is mapped to a status, the
 * record is written back, and a pathway's full-text rows are rebuilt inside the same savepoint.
 */
#include "server/context/memory_moderation.h"

#include <array>
#include <utility>

#include "server/context/memory_index.h"
#include "server/core/json_parser.h"
#include "server/http/error_codes.h"
#include "server/http/request_helpers.h"
#include "server/store/record_kinds.h"
#include "server/store/statement.h"

namespace tarnwick::server {

namespace {

// Each plain ? is a parameter of its own, so the project is bound twice: once for the empty test,
// once for the comparison. LIMIT 2 is enough to tell a single match from several without reading
// the rest.
constexpr const char* kLookupBySessionSql =
    "SELECT kind,project,id,body FROM records WHERE kind='memory' AND (?='' OR project=?) AND "
    "json_extract(body,'$.sessionKeyHash')=? LIMIT 2";
constexpr const char* kLookupItemSql =
    "SELECT kind,project,id,body FROM records WHERE kind IN ('pathways','memory') AND (?='' OR project=?) AND "
    "id=? LIMIT 2";

// The pathway or memory record with `id`: one of the two kinds, in
// `projectId` (any project when empty); ambiguous when two rows match,
// across both kinds together.
RecordMatch findMemoryItem(const RecordStore& store, std::string_view projectId, std::string_view id) {
    Statement statement(store.connection(), kLookupItemSql);
    bindText(statement.handle, 1, projectId);
    bindText(statement.handle, 2, projectId);
    bindText(statement.handle, 3, id);
    return readRecordMatch(statement);
}

RecordMatch findMemoryBySession(const RecordStore& store, std::string_view projectId, std::string_view sessionKeyHash) {
    Statement statement(store.connection(), kLookupBySessionSql);
    bindText(statement.handle, 1, projectId);
    bindText(statement.handle, 2, projectId);
    bindText(statement.handle, 3, sessionKeyHash);
    return readRecordMatch(statement);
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

HttpResponse handleMemory(RecordStore& store, std::string_view projectId, const HttpRequest& request,
                          const JsonValue& payload) {
    const RequestParameters parameters(request, payload);
    const std::string id = parameters.firstNonEmpty({"memoryId", "pathwayId", "id", "recordId"});
    const std::string sessionKeyHash = parameters.get("sessionKeyHash");

    RecordMatch row;
    if (!id.empty()) {
        row = findMemoryItem(store, projectId, id);
    }
    // Only a search that found nothing falls back to the session. An ambiguous id skips this and
    // ends in the 409 below, so the hash never settles which of two records was meant.
    if (row.lookup == RecordLookup::none && !sessionKeyHash.empty()) {
        row = findMemoryBySession(store, projectId, sessionKeyHash);
    }
    if (row.lookup == RecordLookup::ambiguous) return jsonCodeWithStatus(409, kProjectRequiredCode);
    if (row.lookup == RecordLookup::none || row.body.isNull()) {
        return jsonCodeWithStatus(404, kMemoryNotFoundCode);
    }

    const std::string action = parameters.get("action");
    if (action.empty()) {
        JsonObject members;
        members["item"] = row.body;
        members["pathway"] = row.body;
        members["items"] = JsonValue(JsonArray{row.body});
        return jsonOkWithStatus(std::move(members), 200);
    }
    // Checked only once an action is present, so showing an item works with any method. An unknown
    // item gets its 404 before a wrong method gets its 405.
    if (request.method != "POST") return jsonCodeWithStatus(405, kMethodNotAllowedCode);
    const std::optional<std::string_view> status = memoryActionStatus(action);
    if (!status) return jsonCodeWithStatus(400, kInvalidMemoryActionCode);

    // Written back exactly where it was read: the row's own kind, project and
    // id, whatever members the body carries.
    const std::string& recordId = row.id;
    const bool isPathway = row.kind == kPathwayKind;
    // A copy is changed, so the members not set here are written back as they were read.
    JsonObject updated = row.body.asObject();
    updated["status"] = makeJsonString(*status);
    updated["id"] = makeJsonString(recordId);
    const std::string userId = stringMember(row.body, "userId");
    const std::string memoryText = stringMember(row.body, "memoryText");

    // The record write-back and its index rows form one unit.
    StoreSavepoint unit(store.connection(), "memory_moderation");
    store.putRecord(row.kind, row.project, updated, false);
    // For example, "reject" on a pathway stores "rejected", deletes its index rows and inserts
    // none, while "candidate" deletes them and inserts one.
    if (isPathway) {
        reindexModeratedPathway(store, row.project, userId, recordId, memoryText,
                                *status == "active" || *status == "candidate");
    }
    // Reached only when both writes succeeded; an exception from either leaves the function before
    // the release.
    unit.release();

    JsonObject members;
    members["updated"] = JsonValue(true);
    members["status"] = makeJsonString(*status);
    members["statusLabel"] = makeJsonString(*status);
    members["projectId"] = makeJsonString(row.project);
    return jsonOkWithStatus(std::move(members), 200);
}

}  // namespace tarnwick::server
