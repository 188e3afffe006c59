#pragma once

// Who is calling: the owner test, browser sessions, the request credential,
// the CSRF rule, admission of API-key clients, the origin rule, the
// user-scope rule and the project-key gate.
//
// Secrets read here (owner token, API keys, session tokens, CSRF pair,
// project keys) are compared with constantTimeEquals and never logged or put
// into an error message.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "server/api/route_rules.h"
#include "server/core/json_value.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// Headers that may carry an API key (or the owner token), in the order they
// are tried.
inline constexpr std::array<std::string_view, 3> apiKeyHeaderNames = {"x-tarnwick-api-key", "x-api-key",
                                                                      "x-account-api-key"};

// Payload members that may carry a credential, in the order they are tried.
inline constexpr std::array<std::string_view, 3> payloadCredentialMembers = {"apiKey", "accountApiKey", "accessToken"};

inline constexpr std::string_view kSessionCookieName = "tarnwick_session";
inline constexpr std::string_view kCsrfCookieName = "tarnwick_csrf";
inline constexpr std::string_view kCsrfHeaderName = "x-tarnwick-csrf";
inline constexpr std::string_view kProjectKeyHeaderName = "x-tarnwick-project-key";

// Browser session tokens are exactly this long (64 hex); the owner test's
// CSRF cookie must be this long too.
inline constexpr std::size_t kBrowserSessionTokenLength = 64;

// Where the request credential was found.
enum class CredentialSource { none, bearer, apiKeyHeader, payload, sessionCookie };

struct RequestCredential {
    std::string text;  // secret; may be empty
    CredentialSource source = CredentialSource::none;

    bool fromCookie() const noexcept { return source == CredentialSource::sessionCookie; }
};

// The API-key lookup of one request: the apiKeys record (project "") whose
// keyHash is sha256Hex of a presented text, through the store's kept
// statement, remembered for the last text asked, so the owner test and the
// client admission of one request share one SHA-256 and one read. Lives for
// one request, used under the store's lock; holds the presented secret while it
// lives.
class ApiKeyLookup {
public:
    explicit ApiKeyLookup(RecordStore& store) : store_(store) {}

    ApiKeyLookup(const ApiKeyLookup&) = delete;
    ApiKeyLookup& operator=(const ApiKeyLookup&) = delete;

    // The stored body text of the key whose secret is `presented`, whatever
    // its status; nothing when no key has that hash. Throws
    // std::runtime_error on a storage failure.
    const std::optional<std::string>& find(std::string_view presented);

private:
    RecordStore& store_;
    bool asked_ = false;
    std::string presented_;
    std::optional<std::string> body_;
};

// True when `token` is exactly 64 bytes and the browserSessions record of
// project "" with id sha256Hex(token) has an `expires` (seconds since 1970,
// unsignedMember, default 0) later than the current second. A token of any
// other length reads nothing. Caller holds a StoreHold. Throws what
// RecordStore::getRecord throws (std::runtime_error, ConfigError).
bool isBrowserSessionValid(RecordStore& store, std::string_view token);

// The owner test: true when the request carries the owner token or a live
// browser session (bearer; each API-key header; the session cookie with the
// strict 64-character CSRF pair on methods other than GET/HEAD; else the
// top-level apiKey/accountApiKey/accessToken of the body equal to the owner
// token). Takes the store's lock itself (a StoreHold). This
// form parses the body for the last rule (the front's owner routes, whose
// body is no payload); an unparsable body gives false. Storage failures
// throw std::runtime_error.
bool isRequestAuthorized(RecordStore& store, const HttpRequest& request);

// The same test with the body already parsed: `payload` is the front's
// payload as sent (its top-level members; "data" is not merged), which an
// empty body gives as an empty object. Never parses the body. Takes the
// store's lock itself.
bool isRequestAuthorized(RecordStore& store, const HttpRequest& request, const JsonValue& payload);

// What the owner test reads of a payload as sent: the first non-empty of its
// top-level apiKey, accountApiKey, accessToken ("" when none).
std::string payloadCredential(const JsonValue& payload);

// The owner test with that text already taken from the payload, so that the
// payload itself may be merged (or freed) before the test runs. `hold` is
// the caller's hold of the store's lock.
bool isRequestAuthorizedBy(RecordStore& store, const StoreHold& hold, const HttpRequest& request,
                           std::string_view payloadCredentialText);

// The same, with the request's API-key lookup: a bearer or key-header value
// that is a stored API key is never a live browser session (the two are
// distinct random secrets), so its session read is skipped; any other value
// of session length is still tried as a session. Same verdicts.
bool isRequestAuthorizedBy(RecordStore& store, const StoreHold& hold, const HttpRequest& request,
                           std::string_view payloadCredentialText, ApiKeyLookup& keys);

// The projects record (project "") of `projectId` when it exists and is
// active; null for an empty id, a missing record or an inactive one. Caller
// holds the store's lock.
JsonValue activeProject(RecordStore& store, std::string_view projectId);

// False for an empty id, a missing projects record (project "") or an
// inactive one; true otherwise. Caller holds a StoreHold.
bool projectExists(RecordStore& store, std::string_view projectId);

// The router's credential: the first non-empty of the bearer token, the
// API-key headers in order, the merged payload's credential members, the
// session cookie. Pure; no store access.
RequestCredential extractCredential(const HttpRequest& request, const JsonValue& mergedPayload);

// The router's CSRF rule: for a cookie credential on a method other than GET
// and HEAD, the CSRF cookie must equal the CSRF header (both non-empty, any
// length). Returns the 403 csrf_required reply when refused.
[[nodiscard]] std::optional<HttpResponse> checkCsrf(const HttpRequest& request, const RequestCredential& credential);

// Admission of a caller that is not the owner. On success returns nothing
// and sets `userId` to the API key's user; otherwise returns the refusal:
// 401 local_authorization_required (no key with that hash, or an inactive
// one), 401 client_user_required (key without userId), 401
// client_user_disabled (the user's record is inactive), 403
// server_owner_required (a route whose `caller` is the owner only), in that
// order. `keys` is the request's API-key lookup, shared with the owner test.
// Caller holds a StoreHold. Storage failures throw std::runtime_error; a
// stored body that is not JSON throws ConfigError.
[[nodiscard]] std::optional<HttpResponse> admitClient(RecordStore& store, RouteCaller caller,
                                                      std::string_view credential, std::string& userId,
                                                      ApiKeyLookup& keys);

// The origin rule: a non-empty "origin" header must be "http://" or
// "https://" followed by the "host" header, byte for byte; otherwise the 403
// origin_not_allowed reply.
[[nodiscard]] std::optional<HttpResponse> checkOrigin(const HttpRequest& request);

// The user-scope rule for clients: a non-empty payload userId (as text) that
// differs from `userId` gives the 403 invalid_user_scope reply.
[[nodiscard]] std::optional<HttpResponse> checkUserScope(const JsonValue& mergedPayload, std::string_view userId);

// The project key presented: the x-tarnwick-project-key header when not
// empty, else the first non-empty of the payload's projectKey, project_key.
std::string presentedProjectKey(const HttpRequest& request, const JsonValue& mergedPayload);

// The project-key gate of a route whose `gate` is not none: 404
// project_not_found when projectExists fails; passes when the presented key
// is not empty and its sha256Hex equals the project's projectKeyHash
// (constant time), or when the owner presents no key and the gate is
// ownerMayOmit; else 403 invalid_project_key. Caller holds a StoreHold.
[[nodiscard]] std::optional<HttpResponse> checkProjectKey(RecordStore& store, ProjectKeyGate gate,
                                                          const HttpRequest& request, const JsonValue& mergedPayload,
                                                          std::string_view projectId, bool isOwner);

}  // namespace tarnwick::server
