#pragma once

// A store seeded through its own record operations, and the analytics
// entry points called the way the router calls them.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "server/core/json_parser.h"
#include "server/core/timestamps.h"
#include "server/governance/analytics_report.h"
#include "server/store/statement.h"
#include "tests/support/temp_store.h"

namespace tarnwick::server::testing {

inline constexpr std::int64_t kHourMs = 3600000;

class AnalyticsTest : public ::testing::Test {
protected:
    RecordStore& store() { return temp.store(); }

    // Writes a record of `kind` under `project` (the id from the body).
    void put(std::string_view kind, JsonObject body, std::string_view project = "p1") {
        temp.put(kind, std::move(body), project);
    }

    // Moves a record's `updated` column to `ageMs` before now.
    void age(std::string_view kind, std::string_view id, std::int64_t ageMs) {
        Statement statement(store().connection(), "UPDATE records SET updated=? WHERE kind=? AND id=?");
        sqlite3_bind_int64(statement.handle, 1, nowMillis() - ageMs);
        bindText(statement.handle, 2, kind);
        bindText(statement.handle, 3, id);
        statement.step();
    }

    // The report as the router would answer it, parsed.
    HttpResponse reply(std::string_view route, const std::string& query = {}, JsonObject payload = {},
                       std::string_view projectId = {}) {
        const HttpRequest request = makeRequest("GET", query.empty() ? "/r" : "/r?" + query);
        const StoreHold hold(store());
        return buildAnalyticsReport(store(), route, projectId, request, JsonValue(std::move(payload)));
    }
    JsonValue report(std::string_view route, const std::string& query = {}, JsonObject payload = {},
                     std::string_view projectId = {}) {
        const HttpResponse response = reply(route, query, std::move(payload), projectId);
        EXPECT_EQ(response.status, 200);
        return parseJson(response.body);
    }

    TempStore temp;
};

// A member path of a reply as a number ("impact.rangeDays").
inline double figure(const JsonValue& value, std::string_view path) {
    const JsonValue* at = &value;
    while (!path.empty()) {
        const std::size_t dot = path.find('.');
        at = &at->member(path.substr(0, dot));
        path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    }
    EXPECT_TRUE(at->isNumber()) << "not a number";
    return at->rawNumber();
}

}  // namespace tarnwick::server::testing
