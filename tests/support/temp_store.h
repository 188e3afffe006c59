#pragma once

// A record store on a temporary data root with its seeding, and request
// building: what the tests of every folder from the store up share. Needs
// nothing of the API layer.

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/json_value.h"
#include "server/core/local_config.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"
#include "tests/platform/test_files.h"

namespace tarnwick::server::testing {

inline LocalConfig temporaryConfig(const std::filesystem::path& root) {
    LocalConfig config;
    config.dataRoot = root;
    config.databasePath = root / "data" / "tarnwick.sqlite";
    return config;
}

// A record store on its own temporary data root, removed again at the end.
class TempStore {
public:
    // `configure` may change the configuration before the store opens (the
    // storage bound, for instance).
    explicit TempStore(bool tls = false, const std::function<void(LocalConfig&)>& configure = {})
        : config_(temporaryConfig(root_)) {
        if (tls) {
            config_.certificatePath = root_ / "server.crt";
            config_.server.certificateFile = config_.certificatePath.string();
        }
        if (configure) configure(config_);
        LocalConfig copy = config_;
        store_ = std::make_unique<RecordStore>(std::move(copy));
    }
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    RecordStore& store() { return *store_; }
    LocalConfig& config() { return config_; }
    const std::filesystem::path& root() const { return root_; }

    void put(std::string_view kind, JsonObject body, std::string_view project = "") {
        store_->putRecord(kind, project, body, false);
    }

    // A browser session of `token` that ends `secondsFromNow` from now.
    void putSession(const std::string& token, long long secondsFromNow) {
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        JsonObject body;
        body["id"] = JsonValue(sha256Hex(token));
        body["expires"] = JsonValue(std::to_string(now + secondsFromNow));
        put("browserSessions", std::move(body));
    }

    // An API key record for `secret` belonging to `userId` (empty: none).
    void putApiKey(const std::string& id, const std::string& secret, const std::string& userId,
                   const std::string& status = "active") {
        JsonObject body;
        body["id"] = JsonValue(id);
        body["keyHash"] = JsonValue(sha256Hex(secret));
        if (!userId.empty()) body["userId"] = JsonValue(userId);
        body["status"] = JsonValue(status);
        put("apiKeys", std::move(body));
    }

private:
    test::TempFolder folder_{"tarnwick-api-test"};
    const std::filesystem::path root_ = folder_.path();
    LocalConfig config_;
    std::unique_ptr<RecordStore> store_;
};

inline JsonObject object(std::initializer_list<std::pair<std::string_view, JsonValue>> members) {
    return makeJsonObjectFromList(members);
}

inline HttpRequest makeRequest(std::string method, std::string path,
                               std::initializer_list<std::pair<std::string, std::string>> headers = {},
                               std::string body = {}) {
    HttpRequest request;
    request.method = std::move(method);
    request.target = std::move(path);
    const std::size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    request.version = "HTTP/1.1";
    for (const auto& [name, value] : headers) request.headers[name] = value;
    request.body = std::move(body);
    return request;
}

inline JsonValue bodyOf(const HttpResponse& reply) { return parseJson(reply.body); }

}  // namespace tarnwick::server::testing
