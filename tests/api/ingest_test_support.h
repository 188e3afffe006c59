#pragma once

// The fixture of the ingest route tests: the real front and router on a
// loopback port, two projects made with "projectCreate" (p1, p2) and two
// API-key clients made with "adminApiKeyCreate" (users u1 and u2), and
// readers of what the store kept.

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/store/statement.h"
#include "tests/api/api_test_support.h"

namespace tarnwick::server::testing {

class IngestApi : public ::testing::Test {
protected:
    static constexpr const char* kRejected = "{\"ok\":false,\"code\":\"invalid_request\"}";

    void SetUp() override {
        projectKey1 = created("projectCreate", "{\"name\":\"One\",\"restoreProjectId\":\"p1\"}", "projectKey");
        projectKey2 = created("projectCreate", "{\"name\":\"Two\",\"restoreProjectId\":\"p2\"}", "projectKey");
        clientKey1 = created("adminApiKeyCreate", "{\"id\":\"k1\",\"userId\":\"u1\"}", "keySecret");
        clientKey2 = created("adminApiKeyCreate", "{\"id\":\"k2\",\"userId\":\"u2\"}", "keySecret");
    }

    // POST `route` as a client, by default u1 presenting p1's key.
    WireReply client(const std::string& route, const std::string& body, const std::string& projectKey = "",
                     const std::string& clientKey = "", const std::string& headers = "") {
        return api.withApiKey("POST", route, clientKey.empty() ? clientKey1 : clientKey,
                              projectKey.empty() ? projectKey1 : projectKey, body, headers);
    }
    // POST `route` as the owner presenting `projectKey` (by default p1's).
    WireReply owner(const std::string& route, const std::string& body, const std::string& projectKey = "",
                    const std::string& headers = "") {
        return api.asOwner(
            "POST", route, body,
            "X-Tarnwick-Project-Key: " + (projectKey.empty() ? projectKey1 : projectKey) + "\r\n" + headers);
    }

    // The text member `secret` of the reply to the owner's `route`.
    std::string created(const std::string& route, const std::string& body, const char* secret) {
        const WireReply reply = api.asOwner("POST", route, body);
        EXPECT_EQ(reply.status, 200) << route << " " << reply.body;
        const std::string value = stringMember(jsonOf(reply), secret);
        EXPECT_FALSE(value.empty()) << route << " " << reply.body;
        return value;
    }

    // The reply of a request that must succeed.
    static JsonValue accepted(const WireReply& reply) {
        EXPECT_EQ(reply.status, 200) << reply.body;
        return jsonOf(reply);
    }

    // The single integer `sql` gives on the store's connection.
    std::int64_t count(const std::string& sql) { return api.temp().queryInt(sql); }
    void exec(const std::string& sql) {
        const StoreHold hold(api.store());
        execSql(api.store().connection(), sql.c_str());
    }
    std::int64_t records(const std::string& kind, const std::string& project = "p1") {
        return count("SELECT count(*) FROM records WHERE kind='" + kind + "' AND project='" + project + "'");
    }
    JsonValue record(const std::string& kind, const std::string& id, const std::string& project = "p1") {
        const StoreHold hold(api.store());
        return api.store().getRecord(kind, project, id);
    }
    // Everything a request may leave behind, as one comparable text.
    std::string footprint() {
        std::string text;
        for (const char* table : {"records", "ingestion", "memory_support", "recall_index"}) {
            text +=
                std::string(table) + "=" + std::to_string(count(std::string("SELECT count(*) FROM ") + table)) + " ";
        }
        return text;
    }

    std::string projectKey1, projectKey2, clientKey1, clientKey2;

    // Requests up to 4 MiB, so that a single record over the store's limit
    // can be sent.
    LoopbackApi api{[](LocalConfig& config) { config.server.maxRequestBytes = 4194304; }};
};

// The text of a JSON object given as text with single quotes for double
// quotes, to keep the tables readable: json("{'a':1}") is {"a":1}.
inline std::string json(std::string text) {
    for (char& c : text) {
        if (c == '\'') c = '"';
    }
    return text;
}

}  // namespace tarnwick::server::testing
