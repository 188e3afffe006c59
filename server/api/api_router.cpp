#include "server/api/api_router.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "server/api/credentials.h"
#include "server/api/identity_routes.h"
#include "server/api/route_support.h"
#include "server/http/error_codes.h"
#include "server/http/request_helpers.h"
#include "server/store/statement.h"

namespace tarnwick::server {
namespace {

constexpr std::array<std::string_view, 5> kMutationSuffixes = {"Create", "Update", "Delete", "Rotate", "Revoke"};
constexpr std::array<std::string_view, 7> kMutationNames = {
    "projectDefaultsRestore", "contextIngest", "receiptIngest", "localConfigSync",
    "memorySessionToggle",    "logout",        "localSession"};
constexpr std::array<std::string_view, 3> kAdminRewriteSuffixes = {"Create", "Update", "Delete"};
constexpr std::string_view kAdminPrefix = "admin";
constexpr std::string_view kAdminApiKeyPrefix = "adminApiKey";
constexpr std::string_view kDataMember = "data";

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view route) noexcept {
    return std::find(names.begin(), names.end(), route) != names.end();
}

template <std::size_t N>
bool endsWithAny(std::string_view route, const std::array<std::string_view, N>& suffixes) noexcept {
    return std::any_of(suffixes.begin(), suffixes.end(),
                       [route](std::string_view suffix) { return route.ends_with(suffix); });
}

// One read snapshot over the credential checks and the identity: their few
// record reads then share one hold of the database file's read lock instead
// of taking and dropping it once each (the lock calls cost more than the
// reads). Nests inside a transaction where one is open; reads only, so its
// end never loses work. Its two statements are kept prepared.
class CredentialSnapshot {
public:
    explicit CredentialSnapshot(RecordStore& store) : store_(store) {
        CachedStatement begin(store_.statements(), store_.db, "SAVEPOINT request_credentials");
        begin.step();
        open_ = true;
    }
    ~CredentialSnapshot() { end(); }
    CredentialSnapshot(const CredentialSnapshot&) = delete;
    CredentialSnapshot& operator=(const CredentialSnapshot&) = delete;

    void end() noexcept {
        if (!open_) return;
        open_ = false;
        try {
            CachedStatement release(store_.statements(), store_.db, "RELEASE request_credentials");
            release.step();
        } catch (const std::exception&) {
            sqlite3_exec(store_.db, "ROLLBACK TO request_credentials; RELEASE request_credentials", nullptr, nullptr,
                         nullptr);
        }
    }

private:
    RecordStore& store_;
    bool open_ = false;
};

bool isMutationMethod(std::string_view method) noexcept {
    return method == "POST" || method == "PATCH" || method == "DELETE";
}

}  // namespace

void ApiRouteTable::add(DispatchStage stage, std::string name, RouteHandler handler, std::string method) {
    entries_.push_back(Entry{stage, std::move(name), std::move(method), std::move(handler)});
}

const ApiRouteTable::Entry* ApiRouteTable::find(std::string_view route, std::string_view method) const {
    const Entry* best = nullptr;
    for (const Entry& entry : entries_) {
        if (entry.name != route) continue;
        if (!entry.method.empty() && entry.method != method) continue;
        if (best == nullptr || static_cast<int>(entry.stage) < static_cast<int>(best->stage)) best = &entry;
    }
    return best;
}

void ApiRouteTable::setDashboardPasswordHandler(DashboardPasswordHandler handler) {
    passwordHandler_ = std::move(handler);
}

const ApiRouteTable& apiRouteTable() {
    static const ApiRouteTable table = [] {
        ApiRouteTable built;
        registerBuiltinApiRoutes(built);
        return built;
    }();
    return table;
}

bool isMutationRoute(std::string_view route) noexcept {
    return endsWithAny(route, kMutationSuffixes) || contains(kMutationNames, route);
}

bool isClientRoute(std::string_view route) noexcept { return contains(clientRoutes, route); }

bool isProjectKeyRoute(std::string_view route) noexcept {
    return contains(projectKeyRoutes, route) || route.starts_with(kProjectKeyRoutePrefix);
}

std::string rewriteAdminRoute(std::string_view route) {
    if (!route.starts_with(kAdminPrefix) || route.starts_with(kAdminApiKeyPrefix) ||
        !endsWithAny(route, kAdminRewriteSuffixes)) {
        return std::string(route);
    }
    std::string rewritten(route.substr(kAdminPrefix.size()));
    // ASCII only: the rewrite never depends on the locale.
    if (!rewritten.empty() && rewritten[0] >= 'A' && rewritten[0] <= 'Z') {
        rewritten[0] = static_cast<char>(rewritten[0] - 'A' + 'a');
    }
    return rewritten;
}

bool mergePayloadData(JsonValue& payload) {
    if (!payload.isObject()) {
        payload = JsonValue(JsonObject{});
        return false;
    }
    JsonObject& members = payload.mutableObject();
    const auto found = members.find(kDataMember);
    if (found == members.end() || !found->second.isObject()) return false;

    // The "data" object is taken out while its members are copied over the
    // top level, then put back (or replaced by its own "data" member, as an
    // assignment by key would do).
    JsonValue data = std::move(found->second);
    JsonValue* inner = nullptr;
    for (auto& [key, value] : data.mutableObject()) {
        if (key == kDataMember) {
            inner = &value;
        } else {
            members.insert_or_assign(key, value);
        }
    }
    members.insert_or_assign(std::string(kDataMember), inner != nullptr ? std::move(*inner) : std::move(data));
    return true;
}

HttpResponse handleApiRequest(RecordStore& store, std::string_view route, const HttpRequest& request,
                              JsonValue payload) {
    return handleApiRequest(store, route, request, std::move(payload), apiRouteTable());
}

HttpResponse handleApiRequest(RecordStore& store, std::string_view route, const HttpRequest& request, JsonValue payload,
                              const ApiRouteTable& table) {
    // The owner test reads the payload's own top-level members as sent, so
    // they are taken before the merge. The merge and, after the reply, the
    // release of the payload touch no store state and run outside the store
    // lock (the context outlives the hold), so a large body never holds up
    // the other API requests while it is copied or freed.
    const std::string ownerCandidate = payloadCredential(payload);
    ApiRequestContext context;
    context.dataObjectSent = mergePayloadData(payload);
    context.payload = std::move(payload);

    std::lock_guard<std::recursive_mutex> hold(store.mutex);
    if (route.starts_with(kDashboardPasswordPrefix)) {
        const DashboardPasswordHandler& password = table.dashboardPasswordHandler();
        if (!password) return jsonError(404, kRouteNotFoundCode);
        const bool isOwner = isRequestAuthorizedBy(store, request, ownerCandidate);
        return password(store, route, request, context.payload, isOwner);
    }

    context.route = rewriteAdminRoute(route);
    if (isMutationRoute(context.route) && !isMutationMethod(request.method)) {
        return jsonError(405, kMethodNotAllowedCode);
    }

    CredentialSnapshot snapshot(store);
    // One key lookup for the owner test and the admission (the credential is
    // the first of the values the owner test tries).
    ApiKeyLookup keys(store);
    context.isOwner = isRequestAuthorizedBy(store, request, ownerCandidate, keys);
    const RequestCredential credential = extractCredential(request, context.payload);
    context.credential = credential.text;
    context.credentialFromCookie = credential.fromCookie();
    if (auto refusal = checkCsrf(request, credential)) return std::move(*refusal);

    if (context.isOwner) {
        context.userId = store.userId;
    } else if (auto refusal = admitClient(store, context.route, context.credential, context.userId, keys)) {
        return std::move(*refusal);
    }

    context.identity =
        buildIdentity(store, context.credential, context.credentialFromCookie, context.isOwner, context.userId);
    snapshot.end();
    if (auto refusal = checkOrigin(request)) return std::move(*refusal);
    if (auto reply = answerIdentityRoute(store, request, context)) return std::move(*reply);

    store.sweepRetention();

    if (!context.isOwner) {
        if (auto refusal = checkUserScope(context.payload, context.userId)) return std::move(*refusal);
    }
    const RouteCall call(store, request, context);
    context.projectId = call.parameter("projectId");

    const ApiRouteTable::Entry* entry = table.find(context.route, request.method);
    const bool projectRoute = entry != nullptr && entry->stage == DispatchStage::projectRoutes;
    if (!projectRoute && isProjectKeyRoute(context.route)) {
        if (auto refusal =
                checkProjectKey(store, context.route, request, context.payload, context.projectId, context.isOwner)) {
            return std::move(*refusal);
        }
    }
    if (entry == nullptr) return jsonError(404, kRouteNotFoundCode);
    return entry->handler(call);
}

}  // namespace tarnwick::server
