#include "server/api/request_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "server/api/api_router.h"
#include "server/api/binary_envelope.h"
#include "server/api/credentials.h"
#include "server/api/route_rules.h"
#include "server/context/context_ingest_codec.h"
#include "server/context/context_ingest_json.h"
#include "server/core/compression.h"
#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/text_helpers.h"
#include "server/http/dashboard_library.h"
#include "server/http/dashboard_responder.h"
#include "server/http/error_codes.h"
#include "server/http/http_server.h"
#include "server/http/request_helpers.h"
#include "server/store/store_error.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kHealthPath = "/health";
constexpr std::string_view kOwnerStatusRoute = "owner/status";
constexpr std::string_view kOwnerStopRoute = "owner/stop";
constexpr std::string_view kLogLinePrefix = "Local operation failed: ";
constexpr std::string_view kDamageLinePrefix = "Local database damaged: ";

// Host names a loopback listener answers to.
constexpr std::array<std::string_view, 3> kLoopbackHostNames = {"127.0.0.1", "localhost", "[::1]"};

bool isFrontMethod(std::string_view method) noexcept {
    return method == "GET" || method == "POST" || method == "PATCH" || method == "DELETE";
}

// The asset lookup used when the front runs without a dashboard library.
int findNoAsset(const char*, const unsigned char**, std::size_t*, const char**, const char**) { return 0; }

void decodeContentEncoding(std::string& body, const HttpRequest& request, std::uint64_t maximum) {
    const std::string encoding = headerValue(request, "content-encoding");
    if (encoding == "br") {
        std::string decoded;
        // The limit goes to the decoder because the compressed length says little about the
        // decoded size. Decoding into a separate string leaves `body` as it was when this fails.
        if (!brotliDecompress(body, maximum, decoded)) throw ConfigError("Invalid compressed request");
        body = std::move(decoded);
    } else if (!encoding.empty() && encoding != "identity") {
        throw ConfigError("Unsupported encoding");
    }
}

// The body's text is read as UTF-8 the way browsers read it, so whatever is
// stored from it, and every reply that carries it, is UTF-8. A password is the
// exception: two different byte strings must never become one password, so a
// password route refuses ill-formed text instead.
JsonValue parsePayload(const std::string& body, std::string_view route) {
    if (body.empty()) return JsonValue(JsonObject{});
    bool replacedIllFormed = false;
    JsonValue payload = parseJsonAsUtf8(body, replacedIllFormed);
    if (replacedIllFormed && route.starts_with(kDashboardPasswordPrefix)) {
        throw ConfigError("Password text is not UTF-8");
    }
    if (!payload.isObject()) throw ConfigError("Payload must be an object");
    return payload;
}

// Whether this process has logged what SQLite said of a damaged database;
// once is enough to tell the owner why every call fails.
std::atomic<bool> damageLogged{false};

std::mutex logMutex;

// The damage line for `error`, the first time this process meets a damaged
// database; empty otherwise.
std::string takeDamageLine(const StoreError& error) {
    if (!error.databaseDamaged() || damageLogged.exchange(true)) return {};
    std::string line(kDamageLinePrefix);
    line += logSafeRoute(error.what());
    line += " (SQLite code ";
    line += std::to_string(error.resultCode());
    line += ")\n";
    return line;
}

void writeLogText(const std::string& text) {
    if (text.empty()) return;
    std::lock_guard<std::mutex> hold(logMutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The failure line; for a damaged database, the first time, SQLite's own
// message on the next line.
void logOperationFailure(std::string_view route, const StoreError* storeError = nullptr) {
    std::string line(kLogLinePrefix);
    line += logSafeRoute(route);
    line += '\n';
    if (storeError != nullptr) line += takeDamageLine(*storeError);
    writeLogText(line);
}

bool isLoopbackListener(std::string_view host) noexcept {
    return host.starts_with("127.") || host == "localhost" || host == "::1";
}

// Whether the Host name `name` is the listener's own IPv4 address literal
// (the listener binds IPv4 only). A literal cannot be rebound to another
// site, so it is as safe as the loopback names.
bool isOwnAddressLiteral(std::string_view name, std::string_view listenHost) {
    // inet_pton needs a terminated string, which a string_view does not promise. For "localhost"
    // or "::1" it reports no IPv4 address, so the result is false and the fixed loopback names
    // decide alone.
    const std::string own(listenHost);
    in_addr address{};
    return ::inet_pton(AF_INET, own.c_str(), &address) == 1 && name == own;
}

HttpResponse routeApiRequest(const LocalHandlerContext& context, HttpRequest& working, const std::string& route) {
    const std::uint64_t maximum = context.config->server.maxRequestBytes;
    decodeContentEncoding(working.body, working, maximum);

    if (headerValue(working, "content-type").find("protobuf") != std::string::npos) {
        if (route != kContextIngestRoute) throw ConfigError("Invalid context packet");
        working.body = contextIngestJson(decodeContextIngest(std::string_view(working.body)));
    } else {
        unwrapBinaryEnvelope(working.body, maximum);
    }

    if (route == kOwnerStatusRoute || route == kOwnerStopRoute) {
        if (!isRequestAuthorized(*context.store, working)) return jsonResponse(401, std::string(kFrontRefusalBody));
        if (route == kOwnerStopRoute) {
            if (working.method != "POST") return jsonResponse(405, std::string(kFrontRefusalBody));
            stopRequested.exchange(true);
        }
        return jsonResponse(200, std::string(kOwnerRunningBody));
    }

    HttpResponse reply = handleApiRequest(*context.store, route, working, parsePayload(working.body, route));
    reply.headers["Cache-Control"] = "no-store";
    reply.headers["Referrer-Policy"] = "no-referrer";
    return reply;
}

}  // namespace

HttpResponse LocalHandlerContext::operator()(const HttpRequest& request) const {
    return handleLocalRequest(*this, request);
}

HttpResponse handleLocalRequest(const LocalHandlerContext& context, const HttpRequest& request) {
    if (request.path == kHealthPath) return jsonResponse(200, std::string(kHealthBody));

    const std::string prefix = context.config->server.apiBasePath + "/";
    if (!request.path.starts_with(prefix)) {
        if (context.dashboard == nullptr) return serveDashboardAsset(&findNoAsset, request);
        return serveDashboardAsset(*context.dashboard, request);
    }
    const std::string route = request.path.substr(prefix.size());

    if (!isFrontMethod(request.method)) return jsonResponse(405, std::string(kFrontRefusalBody));
    if (!isHostAllowed(request, context.config->server.listenHost)) {
        return jsonError(403, kOriginNotAllowedCode);
    }

    // Only the API path rewrites the body (decoding, unwrapping), so only it pays for a copy.
    HttpRequest working = request;
    try {
        return routeApiRequest(context, working, route);
    } catch (const ConfigError&) {
        return jsonResponse(400, std::string(kInvalidRequestBody));
    } catch (const StoreError& error) {
        logOperationFailure(route, &error);
        return jsonResponse(500, std::string(kStorageFailedBody));
    } catch (const std::exception&) {
        logOperationFailure(route);
        return jsonResponse(500, std::string(kStorageFailedBody));
    } catch (...) {
        logOperationFailure(route);
        return jsonResponse(500, std::string(kStorageFailedBody));
    }
}

std::function<HttpResponse(const HttpRequest&)> makeLocalHandler(const LocalConfig& config,
                                                                 const DashboardLibrary& dashboard,
                                                                 RecordStore& store) {
    return LocalHandlerContext{&config, &dashboard, &store};
}

std::string logSafeRoute(std::string_view route) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string safe;
    // The unsigned type keeps bytes from 0x80 up out of the `< 0x20` test; a signed char would
    // make them negative. They are copied unchanged.
    for (unsigned char byte : route) {
        const bool control = byte < 0x20 || byte == 0x7F;
        const std::size_t width = control ? 4 : 1;
        // Tests the whole escape before writing any of it: with 197 bytes written, a tab needs 4
        // (`\x09`) and would reach 201, so the result ends at 197.
        if (safe.size() + width > kLoggedRouteMaxBytes) break;
        if (control) {
            safe += "\\x";
            safe += kHex[byte >> 4];
            safe += kHex[byte & 0x0F];
        } else {
            safe += static_cast<char>(byte);
        }
    }
    return safe;
}

bool isHostAllowed(const HttpRequest& request, std::string_view listenHost) {
    if (!isLoopbackListener(listenHost)) return true;
    std::string host = headerValue(request, "host");
    asciiLowerInPlace(host);

    std::string_view name = host;
    const std::size_t colon = host.rfind(':');
    const std::size_t bracket = host.rfind(']');
    // A colon starts a port only when it follows any closing bracket. "[::1]" has its last colon
    // before the bracket and stays whole; "[::1]:80" is split into "[::1]" and "80".
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        // The port is not compared: a port forward changes it, and the name
        // alone already stops rebinding. It must still be a port.
        unsigned port = 0;
        if (!parsePortDigits(std::string_view(host).substr(colon + 1), port) || port == 0 || port > kMaxPortNumber) {
            return false;
        }
        name = std::string_view(host).substr(0, colon);
    }
    for (std::string_view allowed : kLoopbackHostNames) {
        if (name == allowed) return true;
    }
    return isOwnAddressLiteral(name, listenHost);
}

void logDatabaseDamage(const StoreError& error) { writeLogText(takeDamageLine(error)); }

}  // namespace tarnwick::server
