#pragma once

// The database schema of data/tarnwick.sqlite and its migration.
//
// The schema is an ordered list of migration scripts; PRAGMA user_version
// records how many of them a database has received. Tables: `records`
// (kind, project, id, body JSON, updated ms; primary key kind+project+id;
// indexes records_project, records_id and the partial client_key_hash over
// apiKeys' keyHash), `ingestion` (project, digest, created), `memory_support`
// (project, pathway, user, session) and the FTS5 table `recall_index`
// (project, user, id UNINDEXED; text indexed, unicode61).

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::server {

// The schema version this program writes and understands (the number of
// migration scripts it carries).
inline constexpr std::int64_t kSchemaVersion = 1;

// The program's migration scripts, script 1 first. Views over static text,
// valid for the whole run.
std::span<const std::string_view> migrationScripts();

// Refuses a database whose stored version this program cannot take, before
// any statement changes the file (switching the journal mode rewrites its
// header): reads PRAGMA user_version, a read only, and throws ConfigError
// "Invalid database schema version" for a negative one or "This database needs
// a newer Tarnwick version; it was not changed" for one above scripts.size().
// A version that cannot be read is left to the later steps of the open, which
// report it (a file that is no database fails there with SQLite's message).
void refuseUnknownSchemaVersion(sqlite3* db, std::span<const std::string_view> scripts);

// Brings the database on `db` to version scripts.size() inside one
// BEGIN IMMEDIATE transaction, applying each missing script followed by its
// "PRAGMA user_version=<n>", or changes nothing. Called by the RecordStore
// constructor only, before any other thread uses the connection.
// Throws ConfigError (after rolling back) with exactly one of:
//   "Database migration failed; existing schema and data were preserved"
//       (BEGIN, a script, a version update or COMMIT failed)
//   "Cannot read database schema version"
//   "Invalid database schema version"   (no version row or a negative one)
//   "This database needs a newer Tarnwick version; it was not changed"
void applyMigrations(sqlite3* db, std::span<const std::string_view> scripts);

// The index of the context records by project and filePath (then id), kept
// beside the migrated schema rather than in a script: an index changes no
// stored data, so a database that has it stays at the same version and an
// older program opens it as before (SQLite keeps the index up to date on its
// writes too). Serves the freshness test of memory recall and the context
// tree's folder reads, in path order.
inline constexpr std::string_view kContextPathIndexName = "context_file_path";

// Creates the indexes that live outside the scripts ("CREATE INDEX IF NOT
// EXISTS", so a dropped one is built again). Runs after applyMigrations.
// Returns SQLite's message when one could not be created (for instance at
// the storage bound, where building it needs pages the bound no longer
// allows), "" otherwise; the queries stay correct without it, only slower,
// and the next open tries again.
std::string ensureSideIndexes(sqlite3* db);

}  // namespace tarnwick::server
