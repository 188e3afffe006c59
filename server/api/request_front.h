#pragma once

// The request front: the one handler the serving process gives HttpServer.
// Health probe, dashboard assets, the method gate, body decoding (brotli,
// protobuf context packets, binary envelopes), the owner routes, the JSON
// payload, the API router, and the mapping of exceptions to replies.

#include <functional>
#include <string>
#include <string_view>

#include "server/core/local_config.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"
#include "server/store/store_error.h"

namespace tarnwick::server {

class DashboardLibrary;

// Exact bodies of the front's own replies.
inline constexpr std::string_view kHealthBody = R"({"ok":true,"product":"tarnwick-local","storage":"sqlite"})";
inline constexpr std::string_view kFrontRefusalBody = R"({"ok":false})";
inline constexpr std::string_view kOwnerRunningBody = R"({"ok":true,"running":true})";
inline constexpr std::string_view kInvalidRequestBody = R"({"ok":false,"code":"invalid_request"})";
inline constexpr std::string_view kStorageFailedBody = R"({"ok":false,"code":"storage_operation_failed"})";

// Most bytes of a request's route written to the server log.
inline constexpr std::size_t kLoggedRouteMaxBytes = 200;

// The handler object of the serving process: three non-owning pointers to
// objects that outlive the HttpServer holding it. Copying copies the
// pointers. Callable on many worker threads at once. A null `dashboard`
// serves an empty asset table (every asset path answers 404).
struct LocalHandlerContext {
    const LocalConfig* config = nullptr;
    const DashboardLibrary* dashboard = nullptr;
    RecordStore* store = nullptr;

    HttpResponse operator()(const HttpRequest& request) const;
};

// Handles one request. Never throws for any request content: decoding and
// routing failures become 400 invalid_request (ConfigError) or 500
// storage_operation_failed (anything else, with the line
// "Local operation failed: <route>" on standard error, the route made
// log-safe; the first time in the process that SQLite finds the database
// damaged, a second line "Local database damaged: <SQLite's message>
// (SQLite code <n>)"). Only the dashboard asset responder runs outside that
// mapping.
// Takes no lock itself; the owner test and the router take the store's lock.
// "owner/stop" sets stopRequested (server/http/http_server.h).
HttpResponse handleLocalRequest(const LocalHandlerContext& context, const HttpRequest& request);

// The request handler to install in HttpServer: a closure over the three
// objects, which must outlive the server.
std::function<HttpResponse(const HttpRequest&)> makeLocalHandler(const LocalConfig& config,
                                                                 const DashboardLibrary& dashboard, RecordStore& store);

// `route` for the server log: control bytes (below 0x20 and 0x7F) written as
// \xHH, the result cut at kLoggedRouteMaxBytes bytes without splitting an
// escape.
std::string logSafeRoute(std::string_view route);

// Writes the "Local database damaged: <SQLite's message> (SQLite code <n>)"
// line for a damaged database (SQLITE_CORRUPT, SQLITE_NOTADB) unless this
// process has written it already; nothing for any other failure.
void logDatabaseDamage(const StoreError& error);

// The DNS-rebinding guard: when `listenHost` is a loopback address, the
// request's Host name (ASCII case ignored) must be 127.0.0.1, localhost,
// [::1] or the listener's own IPv4 address literal (such as 127.0.0.2).
// A port after the name may be any port from 1 to 65535, so a port forward
// to the listener is served; a malformed one is refused. A request without
// Host is refused. Any other listener allows every Host. True when allowed.
bool isHostAllowed(const HttpRequest& request, std::string_view listenHost);

}  // namespace tarnwick::server
