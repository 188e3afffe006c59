#include "server/api/project_key_routes.h"

#include <string>
#include <utility>
#include <vector>

#include "server/api/credentials.h"
#include "server/api/route_support.h"
#include "server/core/timestamps.h"
#include "server/governance/developer_overrides.h"
#include "server/governance/project_records.h"

namespace tarnwick::server {
namespace {

JsonValue readProject(const RouteCall& call) { return readProjectRecord(call.store, call.projectId()); }

HttpResponse projectInstallationValidate(const RouteCall& call) {
    JsonObject members;
    // No check is made here: a request that fails the gate does not reach this line.
    members["valid"] = JsonValue(true);
    members["project"] = projectRecordForReply(readProject(call));
    return jsonOk(std::move(members));
}

HttpResponse localConfigSync(const RouteCall& call) {
    JsonValue project = readProject(call);
    const JsonValue& allowedPaths = call.payload().member("allowedPaths");
    if (allowedPaths.isArray()) {
        project.mutableObject()["allowedPaths"] = allowedPaths;
        JsonObject written = project.asObject();
        call.store.putRecord(kProjectRecordKind, "", written, false);
    }

    JsonObject members;
    members["syncedAt"] = JsonValue(isoTimestampNow());
    // A session cookie is HttpOnly: its value is never sent back to script.
    members["apiKey"] = JsonValue(call.context.credentialFromCookie ? std::string() : call.context.credential);
    // The gate has just matched this key against the project's hash.
    members["projectKey"] = JsonValue(presentedProjectKey(call.request, call.payload()));
    members["project"] = projectRecordForReply(std::move(project));
    const auto account = call.context.identity.find("account");
    members["account"] = account != call.context.identity.end() ? account->second : JsonValue(JsonObject{});
    members["memoryReset"] = JsonValue();
    return jsonOk(std::move(members));
}

HttpResponse decisionTree(const RouteCall& call) {
    RecordStore& store = call.store;
    const std::string& projectId = call.projectId();

    std::vector<JsonValue> guidance = store.listRecords("guidance", projectId, kDecisionTreeGuidanceLimit, 0);
    for (JsonValue& note : activeDeveloperOverrides(store, projectId)) guidance.push_back(std::move(note));

    JsonObject members;
    members["decisions"] = JsonValue(store.listRecords("decisions", projectId, kDecisionTreeDecisionLimit, 0));
    members["receiptRules"] = JsonValue(store.listRecords("receiptRules", projectId, kDecisionTreeReceiptRuleLimit, 0));
    members["responses"] = JsonValue(store.listRecords("responses", projectId, kDecisionTreeResponseLimit, 0));
    members["guidance"] = JsonValue(std::move(guidance));
    return jsonOk(std::move(members));
}

}  // namespace

void registerProjectKeyRoutes(ApiRouteTable& table) {
    table.add(DispatchStage::projectKeyClientRoutes, "projectInstallationValidate", RouteCaller::client,
              ProjectKeyGate::required, projectInstallationValidate);
    table.add(DispatchStage::projectKeyClientRoutes, "localConfigSync", RouteCaller::client, ProjectKeyGate::required,
              localConfigSync);
    table.add(DispatchStage::projectKeyClientRoutes, "decisionTree", RouteCaller::client, ProjectKeyGate::required,
              decisionTree);
}

}  // namespace tarnwick::server
