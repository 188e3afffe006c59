#include "server/api/dashboard_password_routes.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "server/api/credentials.h"
#include "server/api/dashboard_setup_code.h"
#include "server/api/identity_routes.h"
#include "server/api/route_rules.h"
#include "server/api/route_support.h"
#include "server/core/digest.h"
#include "server/core/json_serializer.h"
#include "server/core/text_helpers.h"
#include "server/core/timestamps.h"
#include "server/http/error_codes.h"
#include "server/http/request_helpers.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kStatusName = "status";
constexpr std::string_view kSetupName = "setup";
constexpr std::string_view kLoginName = "login";
constexpr std::string_view kResetName = "reset";
constexpr std::string_view kJsonMediaType = "application/json";

HttpResponse okReply(JsonObject members = {}) {
    members["ok"] = JsonValue(true);
    return jsonNoStore(200, std::move(members));
}

// Origin, Sec-Fetch-Site and Content-Type of a browser POST. The Origin's
// scheme is the one this server speaks.
bool passesBrowserChecks(const RecordStore& store, const HttpRequest& request) {
    const std::string host = headerValue(request, "host");
    // Without a Host there is nothing to compare the Origin with; the expected value would shrink
    // to the bare scheme.
    if (host.empty()) return false;
    const std::string_view scheme = servesTls(store) ? "https://" : "http://";
    if (headerValue(request, "origin") != std::string(scheme) + host) return false;
    // Refuses just the value "cross-site"; a request with another value, or without the header, is
    // decided by the Origin test above.
    if (headerValue(request, "sec-fetch-site") == "cross-site") return false;
    // A prefix test, so "application/json; charset=utf-8" passes too.
    return headerValue(request, "content-type").starts_with(kJsonMediaType);
}

// Deletes every browser session among the first kSessionReadLimit (most
// recently updated first).
void deleteBrowserSessions(RecordStore& store) {
    for (const JsonValue& session : store.listRecords(kBrowserSessionKind, "", kSessionReadLimit, 0)) {
        store.deleteRecord(kBrowserSessionKind, "", stringMember(session, "id"));
    }
}

// Prunes the sessions (expired ones, and all but the kKeptEarlierSessions
// most recent), opens a new one and replies with its two cookies.
HttpResponse startBrowserSession(RecordStore& store, std::uint64_t now) {
    const std::vector<JsonValue> sessions = store.listRecords(kBrowserSessionKind, "", kSessionReadLimit, 0);
    for (std::size_t position = 0; position < sessions.size(); ++position) {
        const JsonValue& session = sessions[position];
        // Positions count from the most recently updated session. With 70 live ones, positions 63
        // to 69 go and 63 stay, 64 with the new one. A session whose expiry equals now is already
        // over, and a missing expiry falls back to 0, so that record is deleted as well.
        if (position >= kKeptEarlierSessions || now >= unsignedMember(session, "expires", 0)) {
            store.deleteRecord(kBrowserSessionKind, "", stringMember(session, "id"));
        }
    }

    const std::string token = randomToken32();
    JsonObject record;
    // The record is keyed by the token's hash, so logout can find it again by hashing the cookie's
    // value.
    record["id"] = JsonValue(sha256Hex(token));
    record["expires"] = JsonValue(std::to_string(now + kSessionLifetimeSeconds));
    store.putRecord(kBrowserSessionKind, "", record, false);

    HttpResponse reply = okReply();
    // The CSRF value is a second random token, independent of the session's. The cookies get the
    // same lifetime as the record, so browser and store let the session lapse together.
    addSessionCookies(reply, token, randomToken32(), servesTls(store), kSessionLifetimeSeconds);
    return reply;
}

// Whether the caller proved that it owns this installation: the owner
// credential, or the setup code that only the owner's files hold. Where the
// request comes from proves nothing: every local process, whatever user or
// sandbox it runs in, reaches the loopback port.
bool mayChooseThePassword(const RecordStore& store, const HttpRequest& request, bool isOwner) {
    return isOwner || isCurrentDashboardSetupCode(store.config.dataRoot, headerValue(request, kSetupCodeHeader));
}

HttpResponse setup(RecordStore& store, const HttpRequest& request, bool isOwner, bool passwordSet,
                   const std::string& password, std::uint64_t now) {
    if (passwordSet) return jsonAuthError(409, kPasswordAlreadySetCode);
    if (!mayChooseThePassword(store, request, isOwner)) {
        return jsonAuthError(403, kSetupOnServerMachineCode);
    }
    const std::string salt = randomToken32();
    JsonObject record;
    record["id"] = JsonValue(kPasswordRecordId);
    record["salt"] = JsonValue(salt);
    record["hash"] = JsonValue(verifierFor(password, salt));
    record["algorithm"] = JsonValue(kPasswordScheme);
    // Insert only: a password that exists is never overwritten.
    if (!store.putRecord(kPasswordRecordKind, "", record, true)) {
        return jsonAuthError(409, kPasswordAlreadySetCode);
    }
    // The code has done its one job.
    removeDashboardSetupCode(store.config.dataRoot);
    return startBrowserSession(store, now);
}

// Runs throttle, count, check, then session. The attempts record is shared by all callers, so
// wrong passwords from one browser also use up the attempts of another.
HttpResponse login(RecordStore& store, const JsonValue& passwordRecord, const std::string& password,
                   std::uint64_t now) {
    if (passwordRecord.isNull()) return jsonAuthError(409, kPasswordSetupRequiredCode);

    const JsonValue attempts = store.getRecord(kPasswordRecordKind, "", kLoginAttemptsRecordId);
    // No expiry reads as 0, a closed window. In the test below, `now < expires` must come first,
    // because the unsigned subtraction would wrap otherwise. At now 1000, expiry 1045 is open with
    // 45 seconds left, while 1100 lies 100 ahead and counts as closed.
    const std::uint64_t expires = unsignedMember(attempts, "expires", 0);
    // A window ending further ahead than one window length was opened by a
    // clock that has since been set back: it counts as closed, so the wait
    // never exceeds one window.
    const bool windowOpen = now < expires && expires - now <= kLoginWindowSeconds;
    const std::uint64_t count = windowOpen ? unsignedMember(attempts, "count", 0) : 0;
    // Stored counts 0 to 4 let the call through, so the fifth attempt is still checked and the
    // sixth is refused. A refusal writes nothing and so does not lengthen the wait.
    if (count >= kMaxLoginAttempts) {
        HttpResponse refusal = jsonAuthError(429, kTryAgainLaterCode);
        // A count this high implies an open window, so the difference lies between 1 and 60.
        refusal.headers["Retry-After"] = std::to_string(expires - now);
        return refusal;
    }

    // Counted before the check, so a failing verifier still uses up an attempt.
    JsonObject counted;
    counted["id"] = JsonValue(kLoginAttemptsRecordId);
    counted["count"] = JsonValue(count + 1);
    // An open window keeps its first end, so repeated attempts do not push it back; a new one
    // opened at 1000 ends at 1060.
    counted["expires"] = JsonValue(std::to_string(windowOpen ? expires : now + kLoginWindowSeconds));
    store.putRecord(kPasswordRecordKind, "", counted, false);

    // A different scheme name short-circuits before scrypt runs; the attempt has been counted all
    // the same.
    const bool right = stringMember(passwordRecord, "algorithm") == kPasswordScheme &&
                       constantTimeEquals(verifierFor(password, stringMember(passwordRecord, "salt")),
                                          stringMember(passwordRecord, "hash"));
    if (!right) return jsonAuthError(401, kIncorrectPasswordCode);

    // A correct password clears the counter, so four wrong tries followed by a right one leave the
    // next login with a full allowance.
    store.deleteRecord(kPasswordRecordKind, "", kLoginAttemptsRecordId);
    return startBrowserSession(store, now);
}

}  // namespace

std::string verifierFor(std::string_view password, std::string_view salt) {
    std::array<unsigned char, kVerifierBytes> key{};
    // These parameters need slightly over 128 * 32768 * 8 bytes, that is 32 MiB. OpenSSL's default
    // limit is 32 MiB, so the larger bound has to be passed explicitly or the call fails.
    const int done =
        EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                       salt.size(), kScryptN, kScryptR, kScryptP, kScryptMaxMemoryBytes, key.data(), key.size());
    // On failure `key` holds no derived value; throwing keeps it from being stored or compared as
    // a verifier.
    if (done != 1) throw std::runtime_error("Password verifier unavailable");
    return hexEncode(key.data(), key.size());
}

HttpResponse jsonNoStore(std::int32_t status, JsonObject body) {
    HttpResponse reply = jsonResponse(status, serializeJson(JsonValue(std::move(body))));
    reply.headers["Cache-Control"] = "no-store";
    return reply;
}

HttpResponse jsonAuthError(std::int32_t status, std::string_view code) {
    JsonObject body;
    body["ok"] = JsonValue(false);
    body["code"] = JsonValue(code);
    return jsonNoStore(status, std::move(body));
}

HttpResponse handleDashboardPassword(RecordStore& store, const StoreHold& hold, std::string_view route,
                                     const HttpRequest& request, const JsonValue& payload, bool isOwner) {
    const std::string_view name = route.starts_with(kDashboardPasswordPrefix)
                                      ? route.substr(kDashboardPasswordPrefix.size())
                                      : std::string_view();
    const JsonValue passwordRecord = store.getRecord(kPasswordRecordKind, "", kPasswordRecordId);

    if (name == kStatusName) {
        if (request.method != "GET") return jsonAuthError(405, kMethodNotAllowedCode);
        JsonObject status;
        status["passwordSet"] = JsonValue(!passwordRecord.isNull());
        status["setupAllowed"] = JsonValue(mayChooseThePassword(store, request, isOwner));
        return okReply(std::move(status));
    }
    if (request.method != "POST") return jsonAuthError(405, kMethodNotAllowedCode);

    if (name == kResetName) {
        // The command line's call: the owner token itself, no browser checks, no cookies.
        if (!constantTimeEquals(bearerToken(request), store.ownerToken(hold))) {
            return jsonAuthError(403, kServerOwnerRequiredCode);
        }
        // The new code first: should it fail, the password stays, and no
        // installation is ever left without a password and without a way
        // for its owner to set one.
        try {
            writeNewDashboardSetupCode(store.config.dataRoot);
        } catch (const std::exception&) {
            // A local storage failure (500), not a fault of the request.
            throw std::runtime_error("Cannot write the dashboard setup code");
        }
        store.deleteRecord(kPasswordRecordKind, "", kPasswordRecordId);
        store.deleteRecord(kPasswordRecordKind, "", kLoginAttemptsRecordId);
        deleteBrowserSessions(store);
        JsonObject reset;
        reset["passwordReset"] = JsonValue(true);
        return okReply(std::move(reset));
    }

    if (!passesBrowserChecks(store, request)) return jsonAuthError(403, kOriginNotAllowedCode);
    if (name != kSetupName && name != kLoginName) return jsonAuthError(404, kUnknownOperationCode);

    const std::string password = stringMember(payload, "password", "");
    if (password.size() < kMinPasswordBytes || password.size() > kMaxPasswordBytes) {
        return jsonAuthError(400, kPasswordLengthCode);
    }
    const std::uint64_t now = nowSeconds();
    if (name == kSetupName) return setup(store, request, isOwner, !passwordRecord.isNull(), password, now);
    return login(store, passwordRecord, password, now);
}

void prepareDashboardSetupCode(RecordStore& store) {
    const StoreHold hold(store);
    if (store.getRecord(kPasswordRecordKind, "", kPasswordRecordId).isNull()) {
        ensureDashboardSetupCode(store.config.dataRoot);
    } else {
        // A code left behind by an interrupted setup opens nothing; it goes.
        removeDashboardSetupCode(store.config.dataRoot);
    }
}

void registerDashboardPasswordRoutes(ApiRouteTable& table) {
    table.setDashboardPasswordHandler([](const RouteCall& call) {
        return handleDashboardPassword(call.store, call.hold, call.route(), call.request, call.payload(),
                                       call.isOwner());
    });
}

}  // namespace tarnwick::server
