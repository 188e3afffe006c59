#include "server/api/generic_record_routes.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "server/api/route_rules.h"
#include "server/api/route_support.h"
#include "server/core/digest.h"

namespace tarnwick::server {
namespace {

// The five routes of a row, in the order of genericRouteSuffixes.
enum class RecordForm { create, update, remove, get, list };
constexpr std::array<RecordForm, genericRouteSuffixes.size()> kForms = {
    RecordForm::create, RecordForm::update, RecordForm::remove, RecordForm::get, RecordForm::list};

// The row the project routes answer.
constexpr std::string_view kProjectRow = "project";
// The detail row the memory routes answer.
constexpr std::string_view kMemoryDetailRoute = "adminProjectMemoryDetail";
// The team row also keeps the caller's `users` array as its `members`.
constexpr std::string_view kTeamRow = "team";

// The composed body of a create or update: the stored members, then the
// caller's, then the record's own ids and its default status. The caller's
// project key never reaches the store, at the top level or inside `data`
// (putRecord drops the credential members itself).
JsonObject composeBody(const ApiRoute& row, const JsonValue& existing, const JsonValue& payload,
                       const std::string& recordId) {
    JsonObject body = bodyOverRecord(existing, payload, {"accountId", "projectId", "apiKey", "projectKey"});
    body.insert_or_assign("id", JsonValue(recordId));
    setStatusWhenAbsent(body);
    body.insert_or_assign(std::string(row.name) + "Id", JsonValue(recordId));
    if (row.name == kTeamRow) {
        const JsonValue& users = payload.member("users");
        if (users.isArray()) body.insert_or_assign("members", users);
    }
    stripCallerProjectKey(body);
    return body;
}

HttpResponse handleRecordRoute(const RouteCall& call, const ApiRoute& row, RecordForm form) {
    const std::string idParameter = std::string(row.name) + "Id";
    std::string recordId = call.firstParameter({"id", idParameter});

    std::string project;
    if (auto refusal = call.resolveRecordProject(row.kind, recordId, project)) return std::move(*refusal);
    if (auto refusal = call.checkProjectExists(project)) return std::move(*refusal);
    if (form == RecordForm::list) return call.searchRecords(row.kind, row.listKey, project);

    RecordStore& store = call.store;
    const JsonValue existing = store.getRecord(row.kind, project, recordId);
    if (existing.isNull() && form != RecordForm::create) return jsonError(404, kRecordNotFoundCode);
    switch (form) {
        case RecordForm::get: return recordReply(existing, row.name);
        case RecordForm::remove: store.deleteRecord(row.kind, project, recordId); return flagReply("deleted");
        default: break;
    }

    // A create that names an existing record works on that record.
    if (recordId.empty()) recordId = randomToken16();
    const JsonValue stored =
        putAndReadBack(store, row.kind, project, composeBody(row, existing, call.payload(), recordId));
    return recordReplyWithId(stored, row.name, recordId);
}

HttpResponse handleAdminList(const RouteCall& call, const AdminListRoute& row) {
    // No existence test: an empty project lists the kind across all projects.
    return call.searchRecords(row.kind, row.listKey, call.projectId());
}

HttpResponse handleAdminDetail(const RouteCall& call, const AdminDetailRoute& row) {
    const std::string recordId = call.firstParameter({"id", "recordId"});
    JsonValue record;
    if (auto refusal = call.findRecord(row.kind, recordId, record)) return std::move(*refusal);
    if (record.isNull()) return jsonError(404, kRecordNotFoundCode);
    return recordReply(record);
}

// True for the admin list rows that a generic row answers first
// ("responsesList", "teamsList").
bool isGenericListName(std::string_view route) {
    for (const ApiRoute& row : genericRecordRoutes) {
        if (route == std::string(row.name) + "sList") return true;
    }
    return false;
}

}  // namespace

void registerGenericRecordRoutes(ApiRouteTable& table) {
    for (const ApiRoute& row : genericRecordRoutes) {
        if (row.name == kProjectRow) continue;
        for (std::size_t i = 0; i < kForms.size(); ++i) {
            const RecordForm form = kForms[i];
            table.add(DispatchStage::genericRecords, std::string(row.name) + std::string(genericRouteSuffixes[i]),
                      RouteCaller::owner, ProjectKeyGate::none,
                      [&row, form](const RouteCall& call) { return handleRecordRoute(call, row, form); });
        }
    }
    for (const AdminListRoute& row : adminListRoutes) {
        if (isGenericListName(row.route)) continue;
        table.add(DispatchStage::adminLists, std::string(row.route), row.caller, ProjectKeyGate::none,
                  [&row](const RouteCall& call) { return handleAdminList(call, row); });
    }
    for (const AdminDetailRoute& row : adminDetailRoutes) {
        if (row.route == kMemoryDetailRoute) continue;
        table.add(DispatchStage::adminDetails, std::string(row.route), RouteCaller::owner, ProjectKeyGate::none,
                  [&row](const RouteCall& call) { return handleAdminDetail(call, row); });
    }
}

}  // namespace tarnwick::server
