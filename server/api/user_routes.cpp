#include "server/api/user_routes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/api/route_support.h"
#include "server/core/digest.h"
#include "server/governance/project_records.h"
#include "server/store/record_kinds.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kAccountSettingsId = "account";

// How many records of each installation-wide kind the overview reads, and
// how many teams and responses.
constexpr std::uint64_t kOverviewListLimit = 1000;
constexpr std::uint64_t kOverviewProjectListLimit = 100;

// The listener address under which only this machine can reach the server.
constexpr std::string_view kLoopbackListenHost = "127.0.0.1";

constexpr std::string_view kEventTrackingReason = "hosted_analytics_removed";

// One upsert of the record (kind, project "", id): the stored members, the
// caller's laid over them (never a key or the `data` object), the id, and
// "active" when no status is present.
HttpResponse writeInstallationRecord(const RouteCall& call, std::string_view kind, const std::string& id) {
    RecordStore& store = call.store;
    JsonObject body =
        bodyOverRecord(store.getRecord(kind, "", id), call.payload(), {"apiKey", "projectKey", "project_key", "data"});
    body.insert_or_assign("id", JsonValue(id));
    setStatusWhenAbsent(body);
    JsonObject members;
    members["id"] = JsonValue(id);
    members["item"] = putAndReadBack(store, kind, "", std::move(body));
    return jsonOk(std::move(members));
}

HttpResponse handleUserWrite(const RouteCall& call) {
    std::string id = call.firstParameter({"id", "userId"});
    if (id.empty()) id = randomToken16();
    return writeInstallationRecord(call, kUsersKind, id);
}

HttpResponse handleAccountUpdate(const RouteCall& call) {
    return writeInstallationRecord(call, kSettingsKind, std::string(kAccountSettingsId));
}

// `users` without every body whose `id`, as text, is the owner's user id.
std::vector<JsonValue> removeOwnerUser(std::vector<JsonValue> users, const RecordStore& store) {
    std::erase_if(users, [&store](const JsonValue& user) { return stringMember(user, "id", "") == store.userId; });
    return users;
}

const JsonValue& identityMember(const RouteCall& call, std::string_view key) {
    const auto found = call.context.identity.find(key);
    return found == call.context.identity.end() ? sharedNullValue : found->second;
}

JsonValue asArray(std::vector<JsonValue> items) { return makeJsonArray(std::move(items)); }

HttpResponse handleSettingsOverview(const RouteCall& call) {
    RecordStore& store = call.store;

    // The account of the caller's identity, named as the owner stored it (a
    // number stays a number).
    const JsonValue settings = store.getRecord(kSettingsKind, "", kAccountSettingsId);
    JsonObject account = identityMember(call, "account").asObject();
    if (!stringMember(settings, "name", "").empty()) account["name"] = settings.member("name");

    // The owner's stored record, whatever its status, else the identity's
    // user; listed once, first.
    JsonValue owner = store.getRecord(kUsersKind, "", store.userId);
    if (owner.isNull()) owner = identityMember(call, "user");
    std::vector<JsonValue> users{owner};
    for (JsonValue& user : removeOwnerUser(store.listRecords(kUsersKind, "", kOverviewListLimit, 0), store)) {
        users.push_back(std::move(user));
    }

    std::vector<JsonValue> apiKeys = store.listRecords("apiKeys", "", kOverviewListLimit, 0);
    for (JsonValue& key : apiKeys) key = withoutMembers(key, {"keyHash"});
    std::vector<JsonValue> projects = store.listRecords("projects", "", kOverviewListLimit, 0);
    for (JsonValue& project : projects) project = projectRecordForReply(std::move(project));

    JsonObject members;
    members["account"] = JsonValue(std::move(account));
    members["user"] = std::move(owner);
    members["users"] = asArray(std::move(users));
    members["projects"] = asArray(std::move(projects));
    members["apiKeys"] = asArray(std::move(apiKeys));
    members["remoteAccessEnabled"] = JsonValue(store.config.server.listenHost != kLoopbackListenHost);
    members["teams"] = asArray(store.listRecords("teams", call.projectId(), kOverviewProjectListLimit, 0));
    members["responses"] = asArray(store.listRecords("responses", call.projectId(), kOverviewProjectListLimit, 0));
    return jsonOk(std::move(members));
}

// Usage events were sent to a hosted service that this server does not
// have: nothing is read or written.
HttpResponse handleEventTracking(const RouteCall&) {
    JsonObject members;
    members["stored"] = JsonValue(false);
    members["reason"] = JsonValue(kEventTrackingReason);
    return jsonOk(std::move(members));
}

}  // namespace

void registerUserRoutes(ApiRouteTable& table) {
    table.add(DispatchStage::usersAndAccount, "userCreate", RouteCaller::owner, ProjectKeyGate::none, handleUserWrite);
    table.add(DispatchStage::usersAndAccount, "userUpdate", RouteCaller::owner, ProjectKeyGate::none, handleUserWrite);
    table.add(DispatchStage::usersAndAccount, "accountUpdate", RouteCaller::owner, ProjectKeyGate::none,
              handleAccountUpdate);
    table.add(DispatchStage::settings, "adminSettings", RouteCaller::owner, ProjectKeyGate::none,
              handleSettingsOverview);
    table.add(DispatchStage::settings, "eventTracking", RouteCaller::owner, ProjectKeyGate::none, handleEventTracking);
}

}  // namespace tarnwick::server
