/*
 * Decides who sent a request and which checks it must still pass. The owner test tries the bearer
 * token, the key headers and the session cookie before it looks at the body, while
 * extractCredential separately picks the one credential that the CSRF rule and client admission
 * judge. The check functions return an empty optional to let the request go on, or a finished
 * error reply to stop it. Functions given a StoreHold rely on the caller's lock; the two
 * isRequestAuthorized forms take it themselves. One ApiKeyLookup can serve both the owner test and
 * admitClient.
 */
#include "server/api/credentials.h"

#include <mutex>

#include "server/core/config_error.h"
#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/text_helpers.h"
#include "server/core/timestamps.h"
#include "server/governance/api_key_records.h"
#include "server/governance/project_records.h"
#include "server/http/error_codes.h"
#include "server/http/request_helpers.h"
#include "server/store/statement.h"

namespace tarnwick::server {
namespace {

// A value that is a stored API key is never a live session, so the key
// lookup (which the client admission needs anyway) goes first and the
// session read runs only when no key matches. Values of any other length
// than a session's are no session and read nothing.
bool isOwnerOrLiveSession(RecordStore& store, const StoreHold& hold, std::string_view candidate, ApiKeyLookup& keys) {
    if (constantTimeEquals(candidate, store.ownerToken(hold))) return true;
    // A header that was not sent arrives here as empty text: 0 is not 64, so it costs neither a
    // hash nor a read.
    if (candidate.size() != kBrowserSessionTokenLength) return false;
    if (keys.find(candidate)) return false;
    return isBrowserSessionValid(store, candidate);
}

// The match is exact, so any other method, OPTIONS included, needs the CSRF pair when a cookie is
// the credential.
bool isSafeMethod(std::string_view method) noexcept { return method == "GET" || method == "HEAD"; }

// The owner test's rules before the body: decided (true or false) by the
// bearer token, an API-key header or a live session cookie; nothing when
// only the body's credential can still decide. `hold` is the caller's hold of
// the store's lock.
std::optional<bool> ownerByHeadersAndCookie(RecordStore& store, const StoreHold& hold, const HttpRequest& request,
                                            ApiKeyLookup& keys) {
    // Only a match ends the test at this step. A wrong bearer value falls through to the key
    // headers and then to the cookie.
    if (isOwnerOrLiveSession(store, hold, bearerToken(request), keys)) return true;
    for (std::string_view name : apiKeyHeaderNames) {
        if (isOwnerOrLiveSession(store, hold, headerValue(request, name), keys)) return true;
    }

    const std::string sessionCookie = cookieValue(request, kSessionCookieName);
    if (isBrowserSessionValid(store, sessionCookie)) {
        // From here a live session settles the verdict. A POST whose CSRF pair fails gives false,
        // not an empty result, so an owner token in its body is no longer considered. Only the
        // cookie's length is tested, since equality then holds the header to the same 64 bytes.
        if (isSafeMethod(request.method)) return true;
        const std::string csrfCookie = cookieValue(request, kCsrfCookieName);
        return csrfCookie.size() == kBrowserSessionTokenLength &&
               constantTimeEquals(csrfCookie, headerValue(request, kCsrfHeaderName));
    }
    return std::nullopt;
}

}  // namespace

const std::optional<std::string>& ApiKeyLookup::find(std::string_view presented) {
    // presented_ starts out empty, so without asked_ a first find("") would look like a remembered
    // answer. A miss is remembered too, as asked_ with an empty body_.
    if (asked_ && presented == presented_) return body_;
    body_.reset();
    presented_.assign(presented);
    // Cleared until the read succeeds: if the lookup throws, the next call for the same text reads
    // again instead of reporting that no key exists.
    asked_ = false;
    body_ = apiKeyBodyByHash(store_, sha256Hex(presented));
    asked_ = true;
    return body_;
}

JsonValue activeProject(RecordStore& store, std::string_view projectId) {
    if (projectId.empty()) return JsonValue();
    JsonValue project = readProjectRecord(store, projectId);
    if (isInactiveRecord(project)) return JsonValue();
    return project;
}

bool isBrowserSessionValid(RecordStore& store, std::string_view token) {
    if (token.size() != kBrowserSessionTokenLength) return false;
    const JsonValue session = store.getRecord("browserSessions", "", sha256Hex(token));
    // The comparison is strict: a session with expires 1000 is live at second 999 and over at
    // 1000. One without expires counts as 0 and is over.
    return nowSeconds() < unsignedMember(session, "expires", 0);
}

std::string payloadCredential(const JsonValue& payload) {
    // The names are passed by index, so a member added to payloadCredentialMembers is not read
    // until it is listed here as well.
    return firstStringMember(payload,
                             {payloadCredentialMembers[0], payloadCredentialMembers[1], payloadCredentialMembers[2]});
}

bool isRequestAuthorized(RecordStore& store, const HttpRequest& request) {
    {
        const StoreHold hold(store);
        ApiKeyLookup keys(store);
        // A verdict of false also returns here, leaving the body unparsed. The inner block ends
        // the first hold before parsing starts.
        if (const std::optional<bool> verdict = ownerByHeadersAndCookie(store, hold, request, keys)) return *verdict;
    }
    if (request.body.empty()) return false;
    // The body is parsed outside the store lock: a large body sent without
    // any credential must not hold up the API requests of everyone else.
    std::string presented;
    try {
        presented = payloadCredential(parseJson(request.body));
    } catch (const ConfigError&) {
        // Only ConfigError turns into a refusal; any other exception reaches the caller.
        return false;
    }
    const StoreHold hold(store);
    // The owner token is read under the second hold, so a token changed during parsing is compared
    // in its new form.
    return constantTimeEquals(presented, store.ownerToken(hold));
}

bool isRequestAuthorized(RecordStore& store, const HttpRequest& request, const JsonValue& payload) {
    const std::string presented = payloadCredential(payload);
    const StoreHold hold(store);
    return isRequestAuthorizedBy(store, hold, request, presented);
}

bool isRequestAuthorizedBy(RecordStore& store, const StoreHold& hold, const HttpRequest& request,
                           std::string_view payloadCredentialText) {
    ApiKeyLookup keys(store);
    return isRequestAuthorizedBy(store, hold, request, payloadCredentialText, keys);
}

bool isRequestAuthorizedBy(RecordStore& store, const StoreHold& hold, const HttpRequest& request,
                           std::string_view payloadCredentialText, ApiKeyLookup& keys) {
    if (const std::optional<bool> verdict = ownerByHeadersAndCookie(store, hold, request, keys)) return *verdict;
    // Body text is compared with the owner token alone; a session token or an API key sent there
    // does not make the caller the owner.
    return constantTimeEquals(payloadCredentialText, store.ownerToken(hold));
}

bool projectExists(RecordStore& store, std::string_view projectId) { return !activeProject(store, projectId).isNull(); }

// Takes the first non-empty value without testing it. With a bearer token "x" and a live session
// cookie, the source is bearer, so checkCsrf does not apply and admitClient looks up "x".
RequestCredential extractCredential(const HttpRequest& request, const JsonValue& mergedPayload) {
    RequestCredential credential;
    credential.text = bearerToken(request);
    if (!credential.text.empty()) {
        credential.source = CredentialSource::bearer;
        return credential;
    }
    for (std::string_view name : apiKeyHeaderNames) {
        credential.text = headerValue(request, name);
        if (!credential.text.empty()) {
            credential.source = CredentialSource::apiKeyHeader;
            return credential;
        }
    }
    // The payload is merged by now, so an apiKey inside "data" counts here, although the owner
    // test saw only the members as sent.
    credential.text = payloadCredential(mergedPayload);
    if (!credential.text.empty()) {
        credential.source = CredentialSource::payload;
        return credential;
    }
    credential.text = cookieValue(request, kSessionCookieName);
    credential.source = credential.text.empty() ? CredentialSource::none : CredentialSource::sessionCookie;
    return credential;
}

std::optional<HttpResponse> checkCsrf(const HttpRequest& request, const RequestCredential& credential) {
    if (!credential.fromCookie() || isSafeMethod(request.method)) return std::nullopt;
    // Whether the session is live plays no part: in the router, a POST with an expired session
    // cookie and no CSRF pair gets this 403 before admitClient could answer 401.
    if (constantTimeEquals(cookieValue(request, kCsrfCookieName), headerValue(request, kCsrfHeaderName))) {
        return std::nullopt;
    }
    return jsonError(403, kCsrfRequiredCode);
}

std::optional<HttpResponse> admitClient(RecordStore& store, RouteCaller caller, std::string_view credential,
                                        std::string& userId, ApiKeyLookup& keys) {
    // The reference points into `keys`, and a find for a different text would overwrite it.
    const std::optional<std::string>& keyBody = keys.find(credential);
    if (!keyBody) return jsonError(401, kLocalAuthorizationRequiredCode);
    const JsonValue key = parseJson(*keyBody);
    if (isInactiveRecord(key)) return jsonError(401, kLocalAuthorizationRequiredCode);

    // Written before the remaining checks, so a refused call can leave it set; use it only when
    // nothing is returned.
    userId = stringMember(key, "userId", "");
    if (userId.empty()) return jsonError(401, kClientUserRequiredCode);

    const JsonValue user = store.getRecord("users", "", userId);
    // Only an existing, inactive record refuses; a user id without a users record passes this
    // step.
    if (!user.isNull() && isInactiveRecord(user)) return jsonError(401, kClientUserDisabledCode);

    // Tested last, so a caller without a working key gets 401 and does not learn that the route is
    // the owner's.
    if (caller != RouteCaller::client) return jsonError(403, kServerOwnerRequiredCode);
    return std::nullopt;
}

std::optional<HttpResponse> checkOrigin(const HttpRequest& request) {
    const std::string origin = headerValue(request, "origin");
    if (origin.empty()) return std::nullopt;
    const std::string host = headerValue(request, "host");
    if (origin == "http://" + host || origin == "https://" + host) return std::nullopt;
    return jsonError(403, kOriginNotAllowedCode);
}

std::optional<HttpResponse> checkUserScope(const JsonValue& mergedPayload, std::string_view userId) {
    // After the merge, a userId inside "data" has replaced the top-level one, so that is the value
    // tested.
    const std::string named = stringMember(mergedPayload, "userId", "");
    if (!named.empty() && named != userId) return jsonError(403, kInvalidUserScopeCode);
    return std::nullopt;
}

std::string presentedProjectKey(const HttpRequest& request, const JsonValue& mergedPayload) {
    std::string key = headerValue(request, kProjectKeyHeaderName);
    // A header value wins even when it is wrong; the payload's key is then not tried.
    if (!key.empty()) return key;
    return firstStringMember(mergedPayload, {"projectKey", "project_key"});
}

std::optional<HttpResponse> checkProjectKey(RecordStore& store, ProjectKeyGate gate, const HttpRequest& request,
                                            const JsonValue& mergedPayload, std::string_view projectId, bool isOwner) {
    const JsonValue project = activeProject(store, projectId);
    if (project.isNull()) return jsonError(404, kProjectNotFoundCode);
    const std::string presented = presentedProjectKey(request, mergedPayload);
    // The record keeps only the key's hash; an empty key or a record without
    // a hash never matches (constantTimeEquals is false for an empty side).
    if (!presented.empty() &&
        constantTimeEquals(sha256Hex(presented), stringMember(project, kProjectKeyHashMember, ""))) {
        return std::nullopt;
    }
    // The owner may leave the key out, not send a wrong one: a non-empty key that fails the hash
    // comparison gets 403 even under ownerMayOmit.
    if (isOwner && presented.empty() && gate == ProjectKeyGate::ownerMayOmit) return std::nullopt;
    return jsonError(403, kInvalidProjectKeyCode);
}

}  // namespace tarnwick::server
