#include "server/store/schema.h"

#include <array>
#include <string>

#include "server/core/config_error.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kScript1 =
    "CREATE TABLE IF NOT EXISTS records(kind TEXT NOT NULL,project TEXT NOT NULL,id TEXT NOT "
    "NULL,body TEXT NOT NULL CHECK(json_valid(body)),updated INTEGER NOT NULL,PRIMARY "
    "KEY(kind,project,id)); "
    "CREATE INDEX IF NOT EXISTS records_project ON records(project,kind,updated DESC); "
    "CREATE INDEX IF NOT EXISTS records_id ON records(kind,id); "
    "CREATE INDEX IF NOT EXISTS client_key_hash ON records(json_extract(body,'$.keyHash')) "
    "WHERE kind='apiKeys' AND project=''; "
    "CREATE TABLE IF NOT EXISTS ingestion(project TEXT NOT NULL,digest TEXT NOT NULL,created "
    "INTEGER NOT NULL,PRIMARY KEY(project,digest)); "
    "CREATE TABLE IF NOT EXISTS memory_support(project TEXT NOT NULL,pathway TEXT NOT NULL,user "
    "TEXT NOT NULL,session TEXT NOT NULL,PRIMARY KEY(project,pathway,user,session)); "
    "CREATE VIRTUAL TABLE IF NOT EXISTS recall_index USING fts5(project UNINDEXED,user "
    "UNINDEXED,id UNINDEXED,text,tokenize='unicode61');";

constexpr std::array<std::string_view, 1> kScripts = {kScript1};
static_assert(kScripts.size() == kSchemaVersion);

constexpr const char* kMigrationFailed =
    "Database migration failed; existing schema and data were preserved";

// True when the whole text ran. The scripts are NUL-terminated literals.
bool run(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::int64_t readVersion(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        throw ConfigError("Cannot read database schema version");
    }
    const std::int64_t version =
        sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
    sqlite3_finalize(statement);
    return version;
}

}  // namespace

std::span<const std::string_view> migrationScripts() { return kScripts; }

void applyMigrations(sqlite3* db, std::span<const std::string_view> scripts) {
    if (!run(db, "BEGIN IMMEDIATE")) throw ConfigError(kMigrationFailed);
    try {
        const std::int64_t version = readVersion(db);
        if (version < 0) throw ConfigError("Invalid database schema version");
        const auto known = static_cast<std::int64_t>(scripts.size());
        if (version > known) {
            throw ConfigError("This database needs a newer Tarnwick version; it was not changed");
        }
        for (std::int64_t number = version + 1; number <= known; ++number) {
            // A view need not end with NUL; run a terminated copy.
            const std::string script(scripts[static_cast<std::size_t>(number - 1)]);
            const std::string setVersion = "PRAGMA user_version=" + std::to_string(number);
            if (!run(db, script.c_str()) || !run(db, setVersion.c_str())) {
                throw ConfigError(kMigrationFailed);
            }
        }
        if (!run(db, "COMMIT")) throw ConfigError(kMigrationFailed);
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace tarnwick::server
