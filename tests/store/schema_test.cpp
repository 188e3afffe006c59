/*
 * Checks that applyMigrations builds the schema in a new database, does nothing to a current one
 * and leaves a database it refuses as it was. Each test opens its own database file, prepares a
 * starting state with plain SQL and runs the migration on that connection. Text snapshots taken
 * before and after show whether the version or a schema object changed, and the autocommit state
 * shows whether a transaction was left open.
 */
#include "server/store/schema.h"

#include <gtest/gtest.h>

#include <string>

#include "server/core/config_error.h"
#include "server/store/statement.h"
#include "store_test_support.h"

namespace tarnwick::server {
namespace {

class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SQLite creates a missing database file but not its folder.
        std::filesystem::create_directories(data.database().parent_path());
        ASSERT_EQ(sqlite3_open(data.database().c_str(), &db), SQLITE_OK);
    }
    // Closing works only once no statement is open on the connection; the tests keep theirs as
    // locals, which are gone by now.
    void TearDown() override { sqlite3_close(db); }

    // Everything a migration could change: the version and the schema objects.
    std::string snapshot() {
        std::string text = "version=" + std::to_string(version()) + "\n";
        // Automatic indexes have no SQL text, and joining a NULL would turn their whole line into
        // NULL, hence the coalesce. The fixed order makes two snapshots comparable.
        Statement statement(db, "SELECT type||' '||name||' '||coalesce(sql,'') FROM sqlite_master ORDER BY name");
        while (statement.step()) text += columnText(statement.handle) + "\n";
        return text;
    }
    std::int64_t version() {
        Statement statement(db, "PRAGMA user_version");
        EXPECT_TRUE(statement.step());
        return sqlite3_column_int64(statement.handle, 0);
    }
    // Returns the refusal message, or an empty string when the migration succeeds. Only
    // ConfigError is caught, so another kind of exception fails the test.
    std::string migrationMessage() {
        try {
            applyMigrations(db, migrationScripts());
        } catch (const ConfigError& error) {
            return error.what();
        }
        return "";
    }

    testing::TempDataRoot data;
    sqlite3* db = nullptr;
};

TEST_F(SchemaTest, FreshDatabaseGetsEveryObjectAndVersionOne) {
    ASSERT_EQ(migrationScripts().size(), 1u);
    // Pins the size of the first script, so an edit that changes its length fails here.
    EXPECT_EQ(migrationScripts()[0].size(), 894u);
    applyMigrations(db, migrationScripts());
    EXPECT_EQ(version(), kSchemaVersion);
    Statement names(db,
                    "SELECT group_concat(name,',') FROM (SELECT name FROM sqlite_master "
                    "WHERE name IN ('records','records_project','records_id','client_key_hash',"
                    "'ingestion','memory_support','recall_index') ORDER BY name)");
    ASSERT_TRUE(names.step());
    EXPECT_EQ(columnText(names.handle),
              "client_key_hash,ingestion,memory_support,recall_index,records,records_id,records_project");
    EXPECT_TRUE(sqlite3_get_autocommit(db));

    // Already current: nothing changes.
    const std::string before = snapshot();
    applyMigrations(db, migrationScripts());
    EXPECT_EQ(snapshot(), before);
}

TEST_F(SchemaTest, RefusedDatabasesAreLeftUnchanged) {
    struct Case {
        const char* setup;
        const char* message;
    };
    // The first two cases are refused for their version number. The third has version 0 and gets
    // as far as the migration, which fails because a view already holds the name records.
    const Case cases[] = {
        {"CREATE TABLE notes(x); PRAGMA user_version=2",
         "This database needs a newer Tarnwick version; it was not changed"},
        {"PRAGMA user_version=-1", "Invalid database schema version"},
        {"CREATE TABLE base(x); CREATE VIEW records AS SELECT x FROM base",
         "Database migration failed; existing schema and data were preserved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        // The cases share one database, so the leftovers of the previous one are cleared first.
        // Without the version reset the third case would still see -1 and report the wrong
        // message.
        execSql(db,
                "DROP VIEW IF EXISTS records; DROP TABLE IF EXISTS base; DROP TABLE IF EXISTS notes; PRAGMA "
                "user_version=0");
        execSql(db, c.setup);
        const std::string before = snapshot();
        EXPECT_EQ(migrationMessage(), c.message);
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(sqlite3_get_autocommit(db));
    }
}

// Version 0 does not imply an empty database: the migration must accept a records table that is
// already there and raise the version without losing its row.
TEST_F(SchemaTest, VersionZeroWithExistingRecordsTableKeepsItsRows) {
    execSql(db,
            "CREATE TABLE records(kind TEXT NOT NULL,project TEXT NOT NULL,id TEXT NOT NULL,"
            "body TEXT NOT NULL CHECK(json_valid(body)),updated INTEGER NOT NULL,"
            "PRIMARY KEY(kind,project,id)); INSERT INTO records VALUES('tasks','','a','{}',1)");
    applyMigrations(db, migrationScripts());
    EXPECT_EQ(version(), 1);
    Statement count(db, "SELECT count(*) FROM records");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(sqlite3_column_int64(count.handle, 0), 1);
}

TEST_F(SchemaTest, LockedDatabaseFailsToMigrate) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(data.database().c_str(), &other), SQLITE_OK);
    // Takes the write lock on the same file from a second connection, so the migration cannot
    // write. It must report this like any failed migration and leave the version at 0.
    execSql(other, "BEGIN IMMEDIATE");
    EXPECT_EQ(migrationMessage(), "Database migration failed; existing schema and data were preserved");
    rollbackQuietly(other);
    sqlite3_close(other);
    EXPECT_EQ(version(), 0);
}

TEST_F(SchemaTest, BodyCheckRefusesInvalidJson) {
    applyMigrations(db, migrationScripts());
    Statement insert(db, "INSERT INTO records VALUES('tasks','','a','{not json',1)");
    // The JSON check is a table constraint, so the insert prepares normally and is refused only
    // when it runs.
    EXPECT_THROW(insert.step(), std::runtime_error);
}

}  // namespace
}  // namespace tarnwick::server
