#include "server/api/project_routes.h"

#include <string>
#include <utility>

#include "server/api/route_support.h"
#include "server/core/digest.h"
#include "server/core/text_helpers.h"
#include "server/governance/guardrail_seeding.h"
#include "server/governance/project_records.h"
#include "server/store/statement.h"

namespace tarnwick::server {
namespace {

// Members of a create request that say what to restore; never stored in the
// project record.
constexpr std::string_view kRestoreProjectIdMember = "restoreProjectId";
constexpr std::string_view kRestoredDecisionsMember = "restoredDecisions";
constexpr std::string_view kRestoredReceiptRulesMember = "restoredReceiptRules";

bool isRestoreIdCharacter(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void writeProject(RecordStore& store, JsonObject body) { store.putRecord(kProjectRecordKind, "", body, false); }

// `project` and `item`, both the record as the reply shows it.
JsonObject projectMembers(const JsonValue& shown) { return sameValueUnder(shown, {"project", "item"}); }

// The members of a reply that shows the stored record of `projectId`
// without its key.
JsonObject storedProjectMembers(const RecordStore& store, std::string_view projectId) {
    return projectMembers(projectRecordForReply(readProjectRecord(store, projectId)));
}

// The project a get, update, delete or defaults restore names: projectId,
// else id.
std::string namedProjectId(const RouteCall& call) { return call.firstParameter({"projectId", "id"}); }

// The owner token is the installation's account key, which the creation
// wizard shows; only a caller that presented it gets it back, never a
// browser session (nor any other secret its script could read).
std::string accountKeyFor(const RouteCall& call) {
    return call.presentedOwnerToken() ? call.store.ownerToken(call.hold) : std::string();
}

// The reply of projectCreate. `shown` is the record as the reply shows it;
// `key` the new key as a JSON string, or null for an existing project.
HttpResponse createReply(const RouteCall& call, const std::string& projectId, const JsonValue& shown, JsonValue key) {
    JsonObject members = projectMembers(shown);
    members["id"] = JsonValue(projectId);
    members["projectId"] = JsonValue(projectId);
    members["projectKey"] = std::move(key);
    members["apiKey"] = JsonValue(accountKeyFor(call));
    members["accountId"] = JsonValue(call.store.accountId);
    members["userId"] = JsonValue(call.store.userId);
    return jsonOk(std::move(members));
}

// A project record built from the create request's payload. The payload's
// own key members never reach it; the id, status and key are set here.
JsonObject newProjectBody(const JsonValue& payload, const std::string& projectId, std::string_view key) {
    JsonObject body = payload.asObject();
    body.erase(std::string(kRestoreProjectIdMember));
    body.erase(std::string(kRestoredDecisionsMember));
    body.erase(std::string(kRestoredReceiptRulesMember));
    stripCallerProjectKey(body);
    stripProjectKeyMembers(body);
    body["id"] = JsonValue(projectId);
    body["projectId"] = JsonValue(projectId);
    setProjectKey(body, key);
    body["status"] = JsonValue("active");
    for (const char* list : {"languagePacks", "excludedPaths", "restrictedReadPaths", "cleanupArchivePaths"}) {
        if (body.find(list) == body.end()) body[list] = JsonValue(JsonArray{});
    }
    if (body.find("allowedPaths") == body.end()) body["allowedPaths"] = JsonValue(JsonArray{JsonValue("**/*")});
    body["enforcementMode"] = JsonValue(stringMember(payload, "enforcementMode", "enforce"));
    body["strictness"] = JsonValue(stringMember(payload, "strictness", "normal"));
    body["contextSyncPolicy"] = JsonValue("incremental");
    return body;
}

// Writes each object of the payload's `member` array as a `kind` record of
// the new project. An element without `id` takes its `decisionId` (the one
// member both kinds are restored by), else a fresh id.
void restoreRecords(RecordStore& store, const JsonValue& payload, std::string_view member, std::string_view kind,
                    const std::string& projectId) {
    for (const JsonValue& element : payload.member(member).asArray()) {
        if (!element.isObject()) continue;
        JsonObject body = element.asObject();
        stripCallerProjectKey(body);
        if (body.find("id") == body.end()) {
            const std::string decisionId = stringMember(element, "decisionId", "");
            body["id"] = JsonValue(decisionId.empty() ? randomToken16() : decisionId);
        }
        body["projectId"] = JsonValue(projectId);
        store.putRecord(kind, projectId, body, false);
    }
}

HttpResponse projectsList(const RouteCall& call) {
    std::vector<JsonValue> projects = call.store.listRecords(kProjectRecordKind, "", kProjectsListLimit, 0);
    for (JsonValue& project : projects) project = projectRecordForReply(std::move(project));
    return listReply("projects", std::move(projects));
}

HttpResponse projectCreate(const RouteCall& call) {
    const JsonValue& payload = call.payload();
    if (collapseWhitespace(stringMember(payload, "name", ""), kProjectNameTestBytes).empty()) {
        return jsonError(400, kProjectNameRequiredCode);
    }

    std::string projectId = stringMember(payload, kRestoreProjectIdMember, "");
    if (!projectId.empty()) {
        if (!isValidRestoreProjectId(projectId)) return jsonError(400, kInvalidRestoreProjectIdCode);
        // A project that already has this id, whatever its status, is
        // answered as it is: nothing is written and nothing seeded.
        JsonValue existing = readProjectRecord(call.store, projectId);
        if (!existing.isNull()) {
            return createReply(call, projectId, projectRecordForReply(std::move(existing)), JsonValue());
        }
    } else {
        projectId = randomToken16();
    }

    const std::string key = randomToken32();
    {
        Transaction transaction(call.store.connection());
        writeProject(call.store, newProjectBody(payload, projectId, key));
        seedDefaultDecisions(call.store, projectId, false);
        restoreRecords(call.store, payload, kRestoredDecisionsMember, "decisions", projectId);
        restoreRecords(call.store, payload, kRestoredReceiptRulesMember, "receiptRules", projectId);
        transaction.commit();
    }
    return createReply(call, projectId, projectRecordWithKey(readProjectRecord(call.store, projectId), key),
                       JsonValue(key));
}

// The reply of update and delete: the id and the record read back.
HttpResponse writtenReply(const RouteCall& call, const std::string& projectId) {
    JsonObject members = storedProjectMembers(call.store, projectId);
    members["id"] = JsonValue(projectId);
    return jsonOk(std::move(members));
}

HttpResponse projectGet(const RouteCall& call) {
    JsonValue record;
    if (auto refusal = call.checkProjectExists(namedProjectId(call), record)) return std::move(*refusal);
    return jsonOk(projectMembers(projectRecordForReply(record)));
}

HttpResponse projectUpdate(const RouteCall& call) {
    const std::string projectId = namedProjectId(call);
    JsonValue stored;
    if (auto refusal = call.checkProjectExists(projectId, stored)) return std::move(*refusal);
    JsonObject record = std::move(stored.mutableObject());

    // Every member of the request but those that name the record, its
    // account or its key.
    JsonObject changes = call.payload().asObject();
    stripCallerProjectKey(changes);
    stripProjectKeyMembers(changes);
    for (const char* fixed : {"id", "projectId", "accountId"}) changes.erase(fixed);
    for (auto& [name, value] : changes) record[name] = std::move(value);

    writeProject(call.store, std::move(record));
    return writtenReply(call, projectId);
}

HttpResponse projectDelete(const RouteCall& call) {
    const std::string projectId = namedProjectId(call);
    JsonValue record;
    if (auto refusal = call.checkProjectExists(projectId, record)) return std::move(*refusal);
    if (stringMember(call.payload(), "confirmName", "") != stringMember(record, "name", "")) {
        return jsonError(400, kProjectNameConfirmationRequiredCode);
    }
    record.mutableObject()["status"] = JsonValue("deleted");
    writeProject(call.store, std::move(record.mutableObject()));
    return writtenReply(call, projectId);
}

HttpResponse projectDefaultsRestore(const RouteCall& call) {
    const std::string projectId = namedProjectId(call);
    if (auto refusal = call.checkProjectExists(projectId)) return std::move(*refusal);
    Transaction transaction(call.store.connection());
    seedDefaultDecisions(call.store, projectId, true);
    transaction.commit();
    return flagReply("restored");
}

HttpResponse adminProjectKeyRotate(const RouteCall& call) {
    const std::string& projectId = call.projectId();
    JsonValue stored;
    if (auto refusal = call.checkProjectExists(projectId, stored)) return std::move(*refusal);
    JsonObject record = std::move(stored.mutableObject());
    const std::string key = randomToken32();
    setProjectKey(record, key);
    writeProject(call.store, std::move(record));

    JsonObject members = projectMembers(projectRecordWithKey(readProjectRecord(call.store, projectId), key));
    members["projectKey"] = JsonValue(key);
    return jsonOk(std::move(members));
}

}  // namespace

bool isValidRestoreProjectId(std::string_view id) noexcept {
    if (id.empty() || id.size() > kMaxRestoreProjectIdLength) return false;
    for (char c : id) {
        if (!isRestoreIdCharacter(c)) return false;
    }
    return true;
}

void registerProjectRoutes(ApiRouteTable& table) {
    table.add(DispatchStage::projectRoutes, "projectsList", RouteCaller::client, ProjectKeyGate::none, projectsList);
    table.add(DispatchStage::projectRoutes, "projectCreate", RouteCaller::owner, ProjectKeyGate::none, projectCreate);
    table.add(DispatchStage::projectRoutes, "projectGet", RouteCaller::owner, ProjectKeyGate::none, projectGet);
    table.add(DispatchStage::projectRoutes, "projectUpdate", RouteCaller::owner, ProjectKeyGate::none, projectUpdate);
    table.add(DispatchStage::projectRoutes, "projectDelete", RouteCaller::owner, ProjectKeyGate::none, projectDelete);
    table.add(DispatchStage::projectRoutes, "projectDefaultsRestore", RouteCaller::owner, ProjectKeyGate::none,
              projectDefaultsRestore);
    table.add(DispatchStage::projectKeyRotation, "adminProjectKeyRotate", RouteCaller::owner, ProjectKeyGate::none,
              adminProjectKeyRotate);
}

}  // namespace tarnwick::server
