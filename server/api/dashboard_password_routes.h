#pragma once

// The dashboard password and browser sessions: the routes under
// "dashboard/password/" ("status", "setup", "login", "reset"), the scrypt
// verifier, the installation-wide login throttle and the session and CSRF
// cookies of a dashboard sign-in.
//
// Records (all of project ""): dashboardAuth "password" {salt, hash,
// algorithm}, written insert-only; dashboardAuth "attempts" {count (number),
// expires (decimal seconds as text)}; browserSessions <sha256Hex(token)>
// {expires (decimal seconds as text)}. Neither the password nor a session
// token is ever stored.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/api/route_table.h"
#include "server/core/json_value.h"
#include "server/http/http_message.h"
#include "server/store/record_kinds.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// The verifier scheme stored with the password; a record naming any other
// scheme refuses every password.
inline constexpr std::string_view kPasswordScheme = "scrypt-32768-8-1";
inline constexpr std::uint64_t kScryptN = 32768;
inline constexpr std::uint64_t kScryptR = 8;
inline constexpr std::uint64_t kScryptP = 1;
inline constexpr std::uint64_t kScryptMaxMemoryBytes = 67108864;
inline constexpr std::size_t kVerifierBytes = 32;

// Password length in bytes, inclusive.
inline constexpr std::size_t kMinPasswordBytes = 8;
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// The login throttle: at most kMaxLoginAttempts counted attempts per window
// of kLoginWindowSeconds from the first of them.
inline constexpr std::uint64_t kLoginWindowSeconds = 60;
inline constexpr std::uint64_t kMaxLoginAttempts = 5;

// Browser sessions: lifetime, how many earlier sessions a new sign-in keeps,
// and how many session records one sign-in or reset reads.
inline constexpr std::uint32_t kSessionLifetimeSeconds = 28800;
inline constexpr std::size_t kKeptEarlierSessions = 63;
inline constexpr std::uint64_t kSessionReadLimit = 128;

inline constexpr std::string_view kPasswordRecordId = "password";
inline constexpr std::string_view kLoginAttemptsRecordId = "attempts";

// scrypt (N 32768, r 8, p 1, 64 MiB memory bound) of the password's bytes
// with the salt text's bytes as salt, 32 bytes as 64 lower-case hex digits.
// Throws std::runtime_error "Password verifier unavailable" when scrypt
// fails. Takes about 32 MiB and tens of milliseconds; thread-safe.
std::string verifierFor(std::string_view password, std::string_view salt);

// jsonResponse of the serialised object with "Cache-Control: no-store".
HttpResponse jsonNoStore(std::int32_t status, JsonObject body);

// jsonNoStore of exactly {"code":code,"ok":false} (no "error" member).
HttpResponse jsonAuthError(std::int32_t status, std::string_view code);

// Answers every route under "dashboard/password/" (`route` is the whole
// route, prefix included; `payload` the merged payload; `isOwner` the owner
// test's verdict on the payload as sent). Called by the router with
// the store's lock held, before any other credential step; runs its own method,
// owner and browser checks. "status" allows setup, and "setup" sets the
// first password, only for the owner or a request whose
// X-Tarnwick-Setup-Code header is the current setup code
// (server/api/dashboard_setup_code.h); a successful setup removes the code
// file, and "reset" writes a new one before it removes anything (a failed
// write is a std::runtime_error, and the password stays). Opens no
// transaction: each record write commits on its own, so a failure leaves
// earlier writes (a counted login attempt) in place. Throws std::runtime_error for storage and scrypt
// failures, ConfigError for stored bodies that do not parse.
HttpResponse handleDashboardPassword(RecordStore& store, const StoreHold& hold, std::string_view route,
                                     const HttpRequest& request, const JsonValue& payload, bool isOwner);

// Run by the serving process before its listener opens. While no password
// is set, makes sure data/dashboard-setup.json holds a setup code (keeping
// the code of a well-formed file, so a dashboard.html written earlier stays
// valid); once one is set, removes a file left behind. Takes the store's lock.
// Throws the ConfigError of writeNewDashboardSetupCode (the private-file
// message naming the file), std::runtime_error for storage failures.
void prepareDashboardSetupCode(RecordStore& store);

// Installs handleDashboardPassword as the table's "dashboard/password/"
// handler: the call's route is the whole route, its payload the merged one
// and its owner verdict the owner test's.
void registerDashboardPasswordRoutes(ApiRouteTable& table);

}  // namespace tarnwick::server
