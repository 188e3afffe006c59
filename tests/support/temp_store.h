#pragma once

// A record store on a temporary data root with its seeding and its readers,
// and request building: what the tests of every folder from the store up
// share. Needs nothing of the API layer.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/json_value.h"
#include "server/core/local_config.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"
#include "server/store/statement.h"
#include "tests/platform/test_files.h"
#include "tests/support/store_state.h"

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

    // The single integer `sql` gives (the first column of its first row),
    // read under a StoreHold.
    std::int64_t queryInt(const std::string& sql) {
        const StoreHold hold(*store_);
        Statement statement(store_->connection(), sql.c_str());
        EXPECT_TRUE(statement.step()) << sql;
        return sqlite3_column_int64(statement.handle, 0);
    }

    // Every stored row as one text (kind|project|id|updated|body a line, in
    // key order), to show that a request wrote nothing.
    std::string rowsText() {
        const StoreHold hold(*store_);
        Statement rows(store_->connection(),
                       "SELECT kind||'|'||project||'|'||id||'|'||updated||'|'||body FROM records "
                       "ORDER BY kind,project,id");
        std::string all;
        while (rows.step()) all += columnText(rows.handle) + "\n";
        return all;
    }

    // Makes the row of `kind`, `project`, `id` look last written at
    // `updated` (the store's millisecond stamp).
    void setUpdated(std::string_view kind, std::string_view project, std::string_view id, std::int64_t updated) {
        const StoreHold hold(*store_);
        Statement touch(store_->connection(), "UPDATE records SET updated=? WHERE kind=? AND project=? AND id=?");
        sqlite3_bind_int64(touch.handle, 1, updated);
        bindText(touch.handle, 2, kind);
        bindText(touch.handle, 3, project);
        bindText(touch.handle, 4, id);
        touch.step();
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
