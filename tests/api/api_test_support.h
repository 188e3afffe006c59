#pragma once

// Shared fixtures of the API tests: the record store on a temporary data
// root with its seeding and request building (tests/support/temp_store.h),
// and LoopbackApi, the real request front served over loopback (below).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "server/api/request_front.h"
#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/core/json_value.h"
#include "server/core/local_config.h"
#include "server/http/http_message.h"
#include "server/http/http_server.h"
#include "server/store/record_store.h"
#include "tests/http/http_test_support.h"
#include "tests/platform/test_files.h"
#include "tests/support/loopback_client.h"
#include "tests/support/temp_store.h"

namespace tarnwick::server::testing {

// The shared loopback client (tests/support/loopback_client.h).
using test::freeLoopbackPort;
using WireReply = test::RawReply;

// Sends `bytes` to 127.0.0.1:port and splits what comes back before the
// server closes (at most 5 seconds).
inline WireReply sendRaw(std::uint16_t port, const std::string& bytes) {
    return test::splitReply(test::exchange(port, bytes, std::chrono::seconds(5)));
}

inline JsonValue jsonOf(const WireReply& reply) { return parseJson(reply.body); }
// The `code` member of a reply's body ("" when it has none).
inline std::string codeOf(const WireReply& reply) { return stringMember(jsonOf(reply), "code"); }

// The compact JSON text of an object of `members`, for a request body.
inline std::string jsonText(JsonObject members) { return serializeJson(JsonValue(std::move(members))); }

// Whether `text` is exactly `length` lower-case hex digits (a randomToken16
// id is 32, a randomToken32 secret 64).
inline bool isLowerHex(std::string_view text, std::size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Credentials the route tests seed and present: a client tool's API key
// (seed with temp().putApiKey), a browser session token (temp().putSession)
// and the CSRF value sent with it.
inline const std::string kClientKey = std::string(40, 'c');
inline const std::string kSession = std::string(64, 's');
inline const std::string kCsrf = std::string(64, 'f');

// The real request front served over loopback, for tests of routes as a
// client sees them: the handler the serving process installs (the request
// front, the real router with the built-in route table, a record store on a
// temporary data root; no dashboard library, so asset paths answer 404),
// run by HttpServer on a free 127.0.0.1 port on a thread of its own, with
// the owner token at hand.
//
//     LoopbackApi api;
//     api.temp().put("projects", object({{"id", "p1"}}));
//     WireReply reply = api.asOwner("GET", "projectGet?projectId=p1");
//     EXPECT_EQ(reply.status, 200);
//     EXPECT_EQ(jsonOf(reply).member("project").member("id").asString(), "p1");
//
// Each sender takes the route behind the API base path (a query may follow
// "?"), the body, and extra header lines each ending in CRLF; Host (the
// listener's own address) and Content-Length are added. Seed and inspect the
// store through temp() and store() between requests: requests are answered
// one at a time under the store's mutex, and a reply has been built before
// its sender returns. The destructor stops the server and clears the
// process-wide stop flag that "owner/stop" sets.
class LoopbackApi {
public:
    // `configure` may change the handler's configuration (for instance
    // config.server.maxRequestBytes or config.storageMaximumMiB) before the
    // store opens and again before the server starts. The listener is
    // 127.0.0.1 unless `configure` names another address (the senders below
    // reach 127.0.0.1 only), on a port found free.
    explicit LoopbackApi(const std::function<void(LocalConfig&)>& configure = {}) : temp_(false, configure) {
        config_ = temp_.config();
        config_.server.listenHost = "127.0.0.1";
        config_.server.workerCount = 2;
        config_.server.backlog = 16;
        if (configure) configure(config_);
        // A port found free may be taken before the bind: try a few.
        for (int attempt = 0;; ++attempt) {
            config_.server.port = test::freeLoopbackPort();
            // The serving process gives the store the same configuration
            // (listener port, TLS paths) as the handler.
            temp_.store().config = config_;
            try {
                server_ = std::make_unique<RunningServer>(config_.server,
                                                          LocalHandlerContext{&config_, nullptr, &temp_.store()});
                return;
            } catch (const std::runtime_error&) {
                if (attempt == 3) throw;
            }
        }
    }
    ~LoopbackApi() {
        server_.reset();
        stopRequested.store(false);
    }
    LoopbackApi(const LoopbackApi&) = delete;
    LoopbackApi& operator=(const LoopbackApi&) = delete;

    TempStore& temp() { return temp_; }
    RecordStore& store() { return temp_.store(); }
    const LocalConfig& config() const { return config_; }
    std::uint16_t port() const { return config_.server.port; }
    const std::string& ownerToken() { return temp_.store().ownerToken(StoreHold(temp_.store())); }
    std::string hostHeader() const { return "127.0.0.1:" + std::to_string(port()); }

    // Any request: `target` is the whole path (with its query); `host`
    // replaces the Host value when not empty.
    WireReply send(const std::string& method, const std::string& target, const std::string& headers = "",
                   const std::string& body = "", const std::string& host = "") const {
        const std::string bytes = method + " " + target + " HTTP/1.1\r\nHost: " + (host.empty() ? hostHeader() : host) +
                                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers + "\r\n" +
                                  body;
        return sendRaw(port(), bytes);
    }
    // A route behind the API base path, with the headers given only.
    WireReply api(const std::string& method, const std::string& route, const std::string& headers = "",
                  const std::string& body = "", const std::string& host = "") const {
        return send(method, config_.server.apiBasePath + "/" + route, headers, body, host);
    }

    // With the owner token as bearer.
    WireReply asOwner(const std::string& method, const std::string& route, const std::string& body = "",
                      const std::string& headers = "") {
        return api(method, route, ownerHeader() + headers, body);
    }
    // With an API key (x-tarnwick-api-key) and, when not empty, a project
    // key (x-tarnwick-project-key). Seed the key with temp().putApiKey.
    WireReply withApiKey(const std::string& method, const std::string& route, const std::string& apiKey,
                         const std::string& projectKey = "", const std::string& body = "",
                         const std::string& headers = "") const {
        std::string lines = "X-Tarnwick-Api-Key: " + apiKey + "\r\n";
        if (!projectKey.empty()) lines += "X-Tarnwick-Project-Key: " + projectKey + "\r\n";
        return api(method, route, lines + headers, body);
    }
    // As the dashboard sends it: the session cookie and the CSRF cookie,
    // and the CSRF header on every method but GET. Seed the session with
    // temp().putSession(token, seconds); the owner test wants a 64-character
    // CSRF value.
    WireReply withSession(const std::string& method, const std::string& route, const std::string& sessionToken,
                          const std::string& csrf, const std::string& body = "",
                          const std::string& headers = "") const {
        std::string lines = "Cookie: tarnwick_session=" + sessionToken + "; tarnwick_csrf=" + csrf + "\r\n";
        if (method != "GET") lines += "X-Tarnwick-Csrf: " + csrf + "\r\n";
        return api(method, route, lines + headers, body);
    }

    // The header line of the owner's bearer token.
    std::string ownerHeader() { return "Authorization: Bearer " + ownerToken() + "\r\n"; }

private:
    TempStore temp_;
    LocalConfig config_;
    std::unique_ptr<RunningServer> server_;
};

}  // namespace tarnwick::server::testing
