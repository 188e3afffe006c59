#pragma once

// A record store over a temporary data root, with helpers to seed the
// records and index rows the context and memory services read.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "server/core/json_parser.h"
#include "server/core/json_value.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"
#include "server/store/statement.h"
#include "tests/support/temp_store.h"

namespace tarnwick::server::testing {

class ContextStoreTest : public ::testing::Test {
protected:
    // Stores `bodyText` (a JSON object) under kind/project.
    void put(std::string_view kind, std::string_view project, std::string_view bodyText) {
        temp.put(kind, parseJson(bodyText).asObject(), project);
    }

    // Sets the `updated` column so listing order is under the test's control.
    void setUpdated(std::string_view kind, std::string_view project, std::string_view id, std::int64_t updated) {
        temp.setUpdated(kind, project, id, updated);
    }

    void indexRow(std::string_view project, std::string_view user, std::string_view id, std::string_view text) {
        Statement statement(store->connection(), "INSERT INTO recall_index(project,user,id,text) VALUES(?,?,?,?)");
        bindText(statement.handle, 1, project);
        bindText(statement.handle, 2, user);
        bindText(statement.handle, 3, id);
        bindText(statement.handle, 4, text);
        statement.step();
    }

    void exec(const std::string& sql) { execSql(store->connection(), sql.c_str()); }

    // SQLite's plan of `sql` (EXPLAIN QUERY PLAN), its steps joined by "; ".
    std::string queryPlan(const std::string& sql) {
        Statement plan(store->connection(), ("EXPLAIN QUERY PLAN " + sql).c_str());
        std::string steps;
        while (plan.step()) {
            if (!steps.empty()) steps += "; ";
            steps += columnText(plan.handle, 3);
        }
        return steps;
    }

    std::int64_t queryInt(const std::string& sql) { return temp.queryInt(sql); }

    static HttpRequest request(std::string method, std::string query = {}) {
        HttpRequest result;
        result.method = std::move(method);
        result.query = std::move(query);
        return result;
    }

    static JsonValue json(std::string_view text) { return parseJson(text); }
    static JsonValue body(const HttpResponse& response) { return bodyOf(response); }

    TempStore temp;
    RecordStore* const store = &temp.store();
};

}  // namespace tarnwick::server::testing
