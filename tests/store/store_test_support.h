#pragma once

// A temporary data root and helpers shared by the store tests.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "server/core/local_config.h"
#include "server/store/record_store.h"
#include "server/store/statement.h"
#include "tests/platform/test_files.h"
#include "tests/support/store_state.h"

namespace tarnwick::server::testing {

class TempDataRoot {
public:
    LocalConfig config(std::uint64_t maximumMiB = 1024, std::uint64_t retentionDays = 90) const {
        LocalConfig result;
        result.dataRoot = root;
        result.databasePath = root / "data" / "tarnwick.sqlite";
        result.storageMaximumMiB = maximumMiB;
        result.retentionDays = retentionDays;
        return result;
    }
    std::filesystem::path identity() const { return root / "data" / "owner.json"; }
    std::filesystem::path database() const { return root / "data" / "tarnwick.sqlite"; }

private:
    test::TempFolder folder_{"tarnwick-store"};

public:
    const std::filesystem::path root = folder_.path();
};

// A store over a fresh temporary data root.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { store = std::make_unique<RecordStore>(data.config()); }

    // Runs SQL without results on the store's connection.
    void exec(const std::string& sql) { execSql(store->connection(), sql.c_str()); }

    // The single integer a query gives.
    std::int64_t queryInt(const std::string& sql) {
        Statement statement(store->connection(), sql.c_str());
        EXPECT_TRUE(statement.step()) << sql;
        return sqlite3_column_int64(statement.handle, 0);
    }

    TempDataRoot data;
    std::unique_ptr<RecordStore> store;
};

}  // namespace tarnwick::server::testing
