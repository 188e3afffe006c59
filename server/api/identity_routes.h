#pragma once

// The caller's identity object and the identity and session routes
// "localSession", "login", "me", "auth/session" and "logout".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/api/route_table.h"
#include "server/core/json_value.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// Builds the identity of an admitted caller from the account summary: `token`
// and account.apiKey become the request's credential (both "" when the
// credential came from the session cookie, so an HttpOnly token never
// reaches page script); for a client (not `isOwner`) `user` is rebuilt from
// the client's users record with role "developer". The owner token never
// enters a client's identity. Caller holds a StoreHold. Throws what the
// record reads throw.
JsonObject buildIdentity(RecordStore& store, const StoreHold& hold, std::string_view credential,
                         bool credentialFromCookie, bool isOwner, std::string_view userId);

// True when the configuration names a TLS certificate, so the server speaks
// HTTPS: cookies then carry "; Secure" and browser origins are "https://".
bool servesTls(const RecordStore& store) noexcept;

// Cookie lines (values of "Set-Cookie"): name=value, the fixed attributes,
// then "; Max-Age=<seconds>" when `maxAgeSeconds` is given, then "; Secure"
// when `secure`.
std::string sessionCookieLine(std::string_view value, bool secure,
                              std::optional<std::uint32_t> maxAgeSeconds = std::nullopt);
std::string csrfCookieLine(std::string_view csrfToken, bool secure,
                           std::optional<std::uint32_t> maxAgeSeconds = std::nullopt);
// Appends the two "Set-Cookie" lines of a browser sign-in to the reply's
// extra header lines, session cookie first.
void addSessionCookies(HttpResponse& reply, std::string_view sessionValue, std::string_view csrfToken, bool secure,
                       std::optional<std::uint32_t> maxAgeSeconds = std::nullopt);
inline constexpr std::string_view kSessionCookieClearLine =
    "tarnwick_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0";
inline constexpr std::string_view kCsrfCookieClearLine = "tarnwick_csrf=; Path=/; SameSite=Strict; Max-Age=0";

// True for the five routes answered by answerIdentityRoute.
bool isIdentityRoute(std::string_view route) noexcept;

// Answers an identity or session route (route of `context`), or returns
// nothing for any other route. "logout" deletes a live browser session of
// the credential. Caller holds a StoreHold. Throws std::runtime_error on
// storage or random-source failure.
[[nodiscard]] std::optional<HttpResponse> answerIdentityRoute(RecordStore& store, const HttpRequest& request,
                                                              const ApiRequestContext& context);

// Adds the five identity and session routes, each open to clients and
// without a project-key gate, at DispatchStage::identityRoutes. The frame
// keeps them in a table of its own, so every table it is given answers them.
void registerIdentityRoutes(ApiRouteTable& table);

}  // namespace tarnwick::server
