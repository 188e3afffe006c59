/*
 * Answers the sign-in, identity and logout routes and builds the Set-Cookie lines for the session
 * and CSRF cookies, which the dashboard password sign-in also sends. buildIdentity composes an
 * identity object from the account summary and the caller; answerIdentityRoute composes none
 * itself and serialises context.identity as it finds it, so that must be filled before a handler
 * runs. Server-side state is touched only at logout, which deletes a browser session record.
 */
#include "server/api/identity_routes.h"

#include <algorithm>
#include <array>
#include <utility>

#include "server/api/credentials.h"
#include "server/api/route_support.h"
#include "server/core/digest.h"
#include "server/core/json_serializer.h"
#include "server/governance/account_summary.h"

namespace tarnwick::server {
namespace {

// Each name here needs a branch in answerIdentityRoute, because the registered handler
// dereferences its result unchecked.
constexpr std::array<std::string_view, 5> kIdentityRouteNames = {"localSession", "login", "me", "auth/session",
                                                                 "logout"};
constexpr std::string_view kSecureAttribute = "; Secure";
constexpr std::string_view kMaxAgeAttribute = "; Max-Age=";

JsonObject clientUser(RecordStore& store, std::string_view userId) {
    const JsonValue record = store.getRecord("users", "", userId);
    JsonObject user = record.asObject();
    // Set after the stored members are copied, so a stored accountId, id or role cannot override
    // the server's own values.
    user["accountId"] = JsonValue(store.accountId);
    const std::string name = stringMember(record, "name", "Client");
    // The display name falls back from firstName to name to "Client".
    user["displayName"] = JsonValue(stringMember(record, "firstName", name));
    user["id"] = JsonValue(userId);
    user["userId"] = JsonValue(userId);
    user["role"] = JsonValue("developer");
    user["accountRole"] = JsonValue("developer");
    return user;
}

// name=value, the fixed attributes, the lifetime when given, "; Secure" under TLS.
std::string cookieLine(std::string_view name, std::string_view value, std::string_view attributes, bool secure,
                       std::optional<std::uint32_t> maxAgeSeconds) {
    std::string line(name);
    line.push_back('=');
    line.append(value);
    line.append(attributes);
    // Without a Max-Age the browser drops the cookie when its session ends. With 28800 and TLS the
    // line ends in "; Max-Age=28800; Secure".
    if (maxAgeSeconds) {
        line.append(kMaxAgeAttribute);
        line.append(std::to_string(*maxAgeSeconds));
    }
    if (secure) line.append(kSecureAttribute);
    return line;
}

HttpResponse identityReply(const JsonObject& identity) { return jsonResponse(200, serializeJson(JsonValue(identity))); }

}  // namespace

JsonObject buildIdentity(RecordStore& store, const StoreHold& hold, std::string_view credential,
                         bool credentialFromCookie, bool isOwner, std::string_view userId) {
    JsonValue summary = accountSummary(store, hold);
    JsonObject identity = std::move(summary.mutableObject());
    // A cookie credential is HttpOnly: it is never echoed to page script.
    const std::string shown = credentialFromCookie ? std::string() : std::string(credential);

    identity["token"] = JsonValue(shown);
    // Changed in a copy and put back, so the account's other members survive.
    JsonObject account = identity["account"].asObject();
    account["apiKey"] = JsonValue(shown);
    identity["account"] = JsonValue(std::move(account));

    if (!isOwner) identity["user"] = JsonValue(clientUser(store, userId));
    return identity;
}

// Either certificate setting counts as TLS. The answer decides the cookies' Secure attribute and
// the scheme the password routes demand in Origin.
bool servesTls(const RecordStore& store) noexcept {
    return !store.config.server.certificateFile.empty() || !store.config.certificatePath.empty();
}

std::string sessionCookieLine(std::string_view value, bool secure, std::optional<std::uint32_t> maxAgeSeconds) {
    return cookieLine(kSessionCookieName, value, "; Path=/; HttpOnly; SameSite=Strict", secure, maxAgeSeconds);
}

// No HttpOnly here, unlike the session cookie: page script has to be able to read this value.
std::string csrfCookieLine(std::string_view csrfToken, bool secure, std::optional<std::uint32_t> maxAgeSeconds) {
    return cookieLine(kCsrfCookieName, csrfToken, "; Path=/; SameSite=Strict", secure, maxAgeSeconds);
}

void addSessionCookies(HttpResponse& reply, std::string_view sessionValue, std::string_view csrfToken, bool secure,
                       std::optional<std::uint32_t> maxAgeSeconds) {
    // Appended as two separate entries, since Set-Cookie lines cannot be joined into one header.
    reply.extraHeaders.emplace_back("Set-Cookie", sessionCookieLine(sessionValue, secure, maxAgeSeconds));
    reply.extraHeaders.emplace_back("Set-Cookie", csrfCookieLine(csrfToken, secure, maxAgeSeconds));
}

// Compares the whole route, so "dashboard/password/login" does not match "login".
bool isIdentityRoute(std::string_view route) noexcept {
    return std::find(kIdentityRouteNames.begin(), kIdentityRouteNames.end(), route) != kIdentityRouteNames.end();
}

std::optional<HttpResponse> answerIdentityRoute(RecordStore& store, const HttpRequest&,
                                                const ApiRequestContext& context) {
    const std::string& route = context.route;
    if (route == "login" || route == "me" || route == "auth/session") return identityReply(context.identity);

    if (route == "localSession") {
        HttpResponse reply = identityReply(context.identity);
        // The caller's own credential becomes the cookie value, and no lifetime is passed, so
        // these cookies carry no Max-Age.
        addSessionCookies(reply, context.credential, randomToken32(), servesTls(store));
        return reply;
    }

    if (route == "logout") {
        // Session records are keyed by the token's SHA-256, as the password sign-in stores them.
        // Any other credential deletes nothing, yet both cookies are still cleared.
        if (isBrowserSessionValid(store, context.credential)) {
            store.deleteRecord("browserSessions", "", sha256Hex(context.credential));
        }
        HttpResponse reply = jsonOk(JsonObject{});
        reply.extraHeaders.emplace_back("Set-Cookie", std::string(kSessionCookieClearLine));
        reply.extraHeaders.emplace_back("Set-Cookie", std::string(kCsrfCookieClearLine));
        return reply;
    }
    return std::nullopt;
}

void registerIdentityRoutes(ApiRouteTable& table) {
    for (std::string_view route : kIdentityRouteNames) {
        table.add(DispatchStage::identityRoutes, std::string(route), RouteCaller::client, ProjectKeyGate::none,
                  [](const RouteCall& call) { return *answerIdentityRoute(call.store, call.request, call.context); });
    }
}

}  // namespace tarnwick::server
