#include "server/api/memory_routes.h"

#include <optional>
#include <string>
#include <utility>

#include "server/api/route_support.h"
#include "server/context/context_tree.h"
#include "server/context/memory_moderation.h"
#include "server/context/memory_recall.h"
#include "server/context/memory_wipe.h"
#include "server/governance/recall_insights.h"
#include "server/store/statement.h"

namespace tarnwick::server {
namespace {

// The owner's memory wipe of one user and/or one session (both empty: the
// whole project's memory; see wipeProjectMemory). One transaction: all of it
// or nothing.
HttpResponse handleMemoryWipe(const RouteCall& call) {
    if (!call.isOwner()) return jsonError(403, kServerOwnerRequiredCode);
    if (auto refusal = call.checkProjectExists(call.projectId())) return std::move(*refusal);
    const std::string user = call.parameter("userId");
    const std::string session = call.parameter("sessionKeyHash");

    Transaction transaction(call.store.connection());
    wipeProjectMemory(call.store, call.projectId(), user, session);
    transaction.commit();
    return flagReply("deleted");
}

// Sets the wide flag of one of the caller's own memory sessions to what the
// payload says (absent: false); it never flips the stored value.
HttpResponse handleSessionToggle(const RouteCall& call) {
    const std::string session = stringMember(call.payload(), "sessionKeyHash", "");
    if (session.empty()) return jsonError(400, kSessionRequiredCode);

    const std::optional<JsonValue> memory = findOwnMemorySession(call.store, call.projectId(), call.userId(), session);
    if (!memory) return jsonError(404, kSessionNotFoundCode);
    JsonObject body = memory->asObject();
    body["wide"] = JsonValue(boolMember(call.payload(), "wide", false));
    call.store.putRecord("memory", call.projectId(), body, false);
    return flagReply("updated");
}

// The recall settings when the project has none stored.
JsonObject defaultRecallConfig() {
    JsonObject config;
    config["id"] = JsonValue(kRecallConfigId);
    config["enabled"] = JsonValue(true);
    config["scope"] = JsonValue(kRecallDefaultScope);
    config["tokenBudget"] = JsonValue(kRecallDefaultTokenBudget);
    return config;
}

// An update is the Update route, or a POST of the read route whose payload,
// as sent, held a "data" object.
bool isRecallConfigUpdate(const RouteCall& call) {
    if (call.route() == "memoryRecallConfigUpdate") return true;
    return call.request.method == "POST" && call.context.dataObjectSent;
}

HttpResponse handleRecallConfig(const RouteCall& call) {
    const JsonValue stored = call.store.getRecord(kRecallConfigKind, call.projectId(), kRecallConfigId);
    JsonObject config = stored.isNull() ? defaultRecallConfig() : stored.asObject();

    if (isRecallConfigUpdate(call)) {
        if (!call.isOwner()) return jsonError(403, kServerOwnerRequiredCode);
        const JsonObject& sent = call.payload().asObject();
        for (const std::string_view name : kRecallSettingMembers) {
            const auto found = sent.find(name);
            if (found != sent.end()) config.insert_or_assign(std::string(name), found->second);
        }
        // The reply shows what was written, without this write's stamps.
        JsonObject written = config;
        call.store.putRecord(kRecallConfigKind, call.projectId(), written, false);
    }

    JsonObject members;
    members["enabled"] = config.contains("enabled") ? config.at("enabled") : JsonValue();
    members["scope"] = config.contains("scope") ? config.at("scope") : JsonValue();
    members["teamScopeAllowed"] = JsonValue(true);
    members["canManage"] = JsonValue(call.isOwner());
    members["config"] = JsonValue(std::move(config));
    return jsonOk(std::move(members));
}

// Recall for the caller: its own user unless the payload names one (the
// frame has refused a client naming another), and the query string's
// `query` over the payload's.
HttpResponse handlePreview(const RouteCall& call) {
    JsonValue request = call.payload();
    if (stringMember(request, "userId", "").empty()) request.mutableObject()["userId"] = JsonValue(call.userId());
    const std::string query = call.parameter("query");
    if (!query.empty()) request.mutableObject()["query"] = JsonValue(query);
    return handleRecallPreview(call.store, call.projectId(), request);
}

// The newest pathways, and what recall did over the asked range.
HttpResponse handleInsights(const RouteCall& call) {
    JsonObject members = recallInsightFigures(call.store, call.projectId(), call.request, call.payload());
    members["pathways"] =
        makeJsonArray(call.store.listRecords("pathways", call.projectId(), kRecallInsightPathways, 0));
    return jsonOk(std::move(members));
}

}  // namespace

void registerMemoryRoutes(ApiRouteTable& table) {
    table.add(DispatchStage::memoryDeletion, "adminProjectMemory", RouteCaller::owner, ProjectKeyGate::none,
              handleMemoryWipe, "DELETE");
    table.add(DispatchStage::memoryRoutes, "memoryRecallPreview", RouteCaller::client, ProjectKeyGate::ownerMayOmit,
              handlePreview);
    table.add(DispatchStage::memoryRoutes, "memorySessionToggle", RouteCaller::client, ProjectKeyGate::ownerMayOmit,
              handleSessionToggle);
    table.add(DispatchStage::memoryRoutes, "memoryRecallConfig", RouteCaller::client, ProjectKeyGate::ownerMayOmit,
              handleRecallConfig);
    table.add(DispatchStage::memoryRoutes, "memoryRecallConfigUpdate", RouteCaller::owner, ProjectKeyGate::ownerMayOmit,
              handleRecallConfig);
    table.add(
        DispatchStage::memoryDetail, "adminProjectMemoryDetail", RouteCaller::owner, ProjectKeyGate::none,
        [](const RouteCall& call) { return handleMemory(call.store, call.projectId(), call.request, call.payload()); });
    table.add(DispatchStage::contextTree, "adminContextTree", RouteCaller::owner, ProjectKeyGate::none,
              [](const RouteCall& call) {
                  return handleContextFiles(call.store, call.projectId(), call.request, call.payload());
              });
    table.add(DispatchStage::recallInsights, "memoryRecallInsights", RouteCaller::owner, ProjectKeyGate::ownerMayOmit,
              handleInsights);
}

}  // namespace tarnwick::server
