#include "server/store/schema.h"

#include <array>
#include <string>

#include "server/core/config_error.h"
#include "server/store/statement.h"

namespace tarnwick::server {
namespace {

// The json_valid check also serves the indexes: json_extract raises an error on malformed JSON.
// client_key_hash is partial, so SQLite uses it only for queries whose WHERE clause implies both
// kind='apiKeys' and project=''.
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

constexpr const char* kContextPathIndexSql =
    "CREATE INDEX IF NOT EXISTS context_file_path ON records(project,json_extract(body,'$.filePath'),id) "
    "WHERE kind='context'";

constexpr std::array<std::string_view, 1> kScripts = {kScript1};
// Adding a script without raising kSchemaVersion, or the reverse, stops the build.
static_assert(kScripts.size() == kSchemaVersion);

constexpr const char* kMigrationFailed = "Database migration failed; existing schema and data were preserved";

// True when the whole text ran. The scripts are NUL-terminated literals.
bool run(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The two failures stay apart because applyMigrations gives notPrepared a message of its own,
// while noRow leaves the caller's version as it was.
enum class VersionRead { read, notPrepared, noRow };

// Reads PRAGMA user_version into `version`; a read only, it changes nothing.
VersionRead readVersion(sqlite3* db, std::int64_t& version) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return VersionRead::notPrepared;
    }
    const bool row = sqlite3_step(statement) == SQLITE_ROW;
    if (row) version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return row ? VersionRead::read : VersionRead::noRow;
}

// Throws for a version this program cannot take.
void refuseUnknownVersion(std::int64_t version, std::size_t known) {
    if (version < 0) throw ConfigError("Invalid database schema version");
    if (version > static_cast<std::int64_t>(known)) {
        throw ConfigError("This database needs a newer Tarnwick version; it was not changed");
    }
}

}  // namespace

std::span<const std::string_view> migrationScripts() { return kScripts; }

void refuseUnknownSchemaVersion(sqlite3* db, std::span<const std::string_view> scripts) {
    std::int64_t version = 0;
    if (readVersion(db, version) == VersionRead::read) refuseUnknownVersion(version, scripts.size());
}

void applyMigrations(sqlite3* db, std::span<const std::string_view> scripts) {
    if (!run(db, "BEGIN IMMEDIATE")) throw ConfigError(kMigrationFailed);
    try {
        // Stays -1 when no row comes back, so refuseUnknownVersion rejects that case as a negative
        // version.
        std::int64_t version = -1;
        if (readVersion(db, version) == VersionRead::notPrepared) {
            throw ConfigError("Cannot read database schema version");
        }
        refuseUnknownVersion(version, scripts.size());
        const auto known = static_cast<std::int64_t>(scripts.size());
        // Script n sits at index n-1. A new database reads 0, so it runs scripts[0] and is set to
        // 1; one already at 1 skips the loop and just commits.
        for (std::int64_t number = version + 1; number <= known; ++number) {
            // A view need not end with NUL; run a terminated copy.
            const std::string script(scripts[static_cast<std::size_t>(number - 1)]);
            const std::string setVersion = "PRAGMA user_version=" + std::to_string(number);
            // user_version is part of the transaction, so a rollback takes back the number
            // together with the tables.
            if (!run(db, script.c_str()) || !run(db, setVersion.c_str())) {
                throw ConfigError(kMigrationFailed);
            }
        }
        if (!run(db, "COMMIT")) throw ConfigError(kMigrationFailed);
    } catch (...) {
        // Also reached after a failed COMMIT, which can leave the transaction open. The result is
        // ignored so that the first error is the one rethrown.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::string ensureSideIndexes(sqlite3* db) {
    try {
        execSql(db, kContextPathIndexSql);
        return {};
    } catch (const std::runtime_error& failure) {
        // StoreError derives from std::runtime_error, so a refused CREATE INDEX ends here as text.
        return failure.what();
    }
}

}  // namespace tarnwick::server
