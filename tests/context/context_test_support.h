#pragma once

// A record store over a temporary data root, with helpers to seed the
// records and index rows the context and memory services read.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "server/core/json_parser.h"
#include "server/core/json_value.h"
#include "server/core/local_config.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"
#include "server/store/statement.h"
#include "tests/platform/test_files.h"

namespace tarnwick::server::testing {

class ContextStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        LocalConfig config;
        config.dataRoot = root;
        config.databasePath = root / "data" / "tarnwick.sqlite";
        store = std::make_unique<RecordStore>(std::move(config));
    }
    void TearDown() override { store.reset(); }

    // Stores `bodyText` (a JSON object) under kind/project.
    void put(std::string_view kind, std::string_view project, std::string_view bodyText) {
        JsonObject body = parseJson(bodyText).asObject();
        store->putRecord(kind, project, body, false);
    }

    // Sets the `updated` column so listing order is under the test's control.
    void setUpdated(std::string_view kind, std::string_view project, std::string_view id, std::int64_t updated) {
        Statement statement(store->db, "UPDATE records SET updated=? WHERE kind=? AND project=? AND id=?");
        sqlite3_bind_int64(statement.handle, 1, updated);
        bindText(statement.handle, 2, kind);
        bindText(statement.handle, 3, project);
        bindText(statement.handle, 4, id);
        statement.step();
    }

    void indexRow(std::string_view project, std::string_view user, std::string_view id, std::string_view text) {
        Statement statement(store->db, "INSERT INTO recall_index(project,user,id,text) VALUES(?,?,?,?)");
        bindText(statement.handle, 1, project);
        bindText(statement.handle, 2, user);
        bindText(statement.handle, 3, id);
        bindText(statement.handle, 4, text);
        statement.step();
    }

    void exec(const std::string& sql) { execSql(store->db, sql.c_str()); }

    std::int64_t queryInt(const std::string& sql) {
        Statement statement(store->db, sql.c_str());
        EXPECT_TRUE(statement.step()) << sql;
        return sqlite3_column_int64(statement.handle, 0);
    }

    static HttpRequest request(std::string method, std::string query = {}) {
        HttpRequest result;
        result.method = std::move(method);
        result.query = std::move(query);
        return result;
    }

    static JsonValue json(std::string_view text) { return parseJson(text); }
    static JsonValue body(const HttpResponse& response) { return parseJson(response.body); }

    test::TempFolder folder{"tarnwick-context"};
    const std::filesystem::path root = folder.path();
    std::unique_ptr<RecordStore> store;
};

}  // namespace tarnwick::server::testing
