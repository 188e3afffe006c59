#pragma once

// The record store: the one SQLite database of the serving process
// (data/tarnwick.sqlite) and the server identity (data/owner.json), with the
// generic record operations on the `records` table.
//
// Locking: every user of the store holds its lock for the whole of its work,
// through a StoreHold (the API router holds one for a whole request and
// hands it to the request authorisation). None of the store's own operations
// locks it; those that read the store's guarded state take the caller's
// StoreHold as the proof that it is held.

#include <sqlite3.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/json_parser.h"
#include "server/core/json_value.h"
#include "server/core/local_config.h"
#include "server/http/http_message.h"
#include "server/http/request_helpers.h"
#include "server/platform/thread_annotations.h"
#include "server/store/paging.h"
#include "server/store/statement.h"

namespace tarnwick::server {

// Relative location of the server identity file under the data root.
inline constexpr std::string_view kIdentityRelativePath = "data/owner.json";
// Largest identity file that is read, in bytes.
inline constexpr std::size_t kMaxIdentityFileBytes = 65536;
// How long a statement waits for another connection's lock.
inline constexpr int kBusyTimeoutMs = 5000;
// Pages per MiB of storage bound (SQLite's default 4096-byte page).
inline constexpr std::uint64_t kPagesPerMiB = 256;
// Largest serialised record body, in bytes.
inline constexpr std::size_t kMaxRecordBytes = 1048576;
// Deepest record body that is stored: the JSON parser's nesting limit, so
// every stored body can be parsed back.
inline constexpr int kMaxRecordDepth = kJsonMaxDepth;
// Most bodies listRecords returns per call.
inline constexpr std::uint64_t kMaxListLimit = 1000;
// Longest search text of searchRecords, in bytes.
inline constexpr std::size_t kMaxSearchBytes = 200;

// What a lookup that must find at most one record found.
enum class RecordLookup { none, one, ambiguous };

// The outcome of a lookup by id (findRecordById, readRecordMatch). For
// `one`, the row's kind, project, id and parsed body; otherwise all empty
// (a null body).
struct RecordMatch {
    RecordLookup lookup = RecordLookup::none;
    std::string kind;
    std::string project;
    std::string id;
    JsonValue body;
};

// Steps `statement`, whose columns are kind, project, id and body, for at
// most two rows: none, one (its columns, the body parsed) or ambiguous (a
// second row; no body is parsed). Throws what Statement::step throws and the
// parser's ConfigError for a body it refuses.
RecordMatch readRecordMatch(Statement& statement);

class RecordStore;
class StoreHold;

// The store's lock. Taken only through a StoreHold.
class TARNWICK_CAPABILITY("mutex") StoreMutex {
public:
    void lock() TARNWICK_ACQUIRE() { mutex_.lock(); }
    void unlock() TARNWICK_RELEASE() { mutex_.unlock(); }
    bool try_lock() TARNWICK_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    std::mutex mutex_;
};

class RecordStore {
public:
    // Opens the store for `configuration` (moved in): reads the identity from
    // <dataRoot>/data/owner.json (creating it with a fresh token and ids when
    // missing), creates <databasePath> with mode 0600 when missing, opens it
    // (read-write, create, full mutex), sets the busy timeout, refuses a
    // negative or newer schema version before anything changes the file
    // (refuseUnknownSchemaVersion), sets the pragmas
    // (synchronous FULL, foreign keys, temp store in memory, 4 MiB cache,
    // autocheckpoint 256 pages; trusted_schema OFF only where the linked
    // SQLite accepts the schema under it), bounds the database at
    // storageMaximumMiB * 256 pages, applies the migrations and only then
    // switches to WAL (which rewrites the header), so a database whose
    // migration fails keeps its bytes; then creates the side indexes
    // (ensureSideIndexes; one that cannot be built is reported on standard
    // error and the store opens without it).
    // Returns a fully open store or throws; on a failure after the open the
    // connection is closed again. Throws ConfigError:
    //   "Refusing linked server state"   identity or database is a symlink
    //   "Cannot read private state"      identity file cannot be read
    //   "Invalid saved server identity"  lengths other than 64/32/32
    //   "Cannot open local database"     sqlite3_open_v2 failed
    //   "Local database is read-only (<path>)"  SQLite could open the file
    //                                    for reading only (no write access)
    // and passes through unchanged the ConfigErrors of writePrivateFile,
    // verifyPrivateFile, readPrivateFileText, parseJson,
    // refuseUnknownSchemaVersion and applyMigrations,
    // std::runtime_error of execSql (a pragma) and of the token generator,
    // and std::filesystem errors. Runs on one thread before the store is
    // shared.
    explicit RecordStore(LocalConfig&& configuration);
    // Closes the connection when open.
    ~RecordStore();

    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    // The parsed body of the row (kind, project, id), whatever its status;
    // JSON null when there is none. Throws std::runtime_error with SQLite's
    // message, "SQLite bind failed", or the parser's ConfigError for a body
    // it refuses.
    JsonValue getRecord(std::string_view kind, std::string_view project, std::string_view id) const;

    // Writes `body` as the record (kind, project, id). Removes the
    // never-stored members (see stripNeverStoredMembers), takes the id from
    // the body's `id` as text or a new randomToken16, stamps `id`,
    // `accountId`, `projectId` (non-empty project only), `updatedAt` and
    // `createdAt` (kept when present). The body is consumed: on return, and
    // after any failure past the stripping, the caller's object is empty.
    // insertOnly: leave an existing row unchanged (returns false); otherwise
    // insert or replace body and update time. Returns true when a row was
    // inserted or changed.
    // Throws ConfigError "Record exceeds limit" when the serialised body is
    // longer than kMaxRecordBytes or nested deeper than kMaxRecordDepth
    // (nothing written); std::runtime_error with SQLite's message (for
    // example "database or disk is full" at the size bound), "SQLite bind
    // failed", or "random bytes failed".
    bool putRecord(std::string_view kind, std::string_view project, JsonObject& body, bool insertOnly);

    // The one record of `kind` with `id` in `project`, or, for an empty
    // `project`, in any project: none, one (with the project it lives in and
    // its parsed body) or ambiguous (the id is used in two or more projects,
    // whatever their records' statuses). Reads at most two rows. Throws as
    // getRecord.
    RecordMatch findRecordById(std::string_view kind, std::string_view project, std::string_view id) const;

    // Deletes the row (kind, project, id); no error when absent. Throws
    // std::runtime_error with SQLite's message.
    void deleteRecord(std::string_view kind, std::string_view project, std::string_view id);

    // One page of the kind's rows (all projects when `project` is empty):
    // ordered by integer `priority` descending for decisions and
    // receiptRules (missing priority last), then `updated` newest first,
    // then id ascending; limit capped at kMaxListLimit. Inactive bodies
    // (isInactiveRecord) are dropped after LIMIT/OFFSET, so a page may be
    // short. Throws as getRecord; a partial list is discarded.
    std::vector<JsonValue> listRecords(std::string_view kind, std::string_view project, std::uint64_t limit,
                                       std::uint64_t offset) const;

    // The paged list reply of the generic list routes (jsonOk, status 200):
    // `items` and `listKey` (the same array), `page`, `pageSize`, `total`,
    // `totalPages`. Reads `page` and `pageSize` by readPaging (a malformed
    // text takes the default) and `search`, with requestParameter.
    // Excludes statuses deleted/removed/disabled; newest first, then id;
    // the search text is matched case-insensitively (ASCII) as a literal
    // substring of the stored JSON text. Bulky members (tokenizedFile,
    // conditions, ruleTree, memoryFacts, memoryDecisions,
    // memoryConstraints, memoryOpenQuestions, memoryNextSteps) are removed
    // from the items. Throws ConfigError "Search exceeds bound" for a search
    // over kMaxSearchBytes, std::runtime_error with SQLite's message or
    // "SQLite bind failed", the parser's ConfigError for a refused body.
    HttpResponse searchRecords(std::string_view kind, std::string_view listKey, std::string_view project,
                               const HttpRequest& request, const JsonValue& payload) const;
    // Same, with the request's parameters already read.
    HttpResponse searchRecords(std::string_view kind, std::string_view listKey, std::string_view project,
                               const RequestParameters& parameters) const;

    // The hourly retention sweep (see retention.h): does nothing unless more
    // than 3599999 ms have passed since the last completed sweep. Throws
    // std::runtime_error with SQLite's message; lastSweepMs is then left
    // unchanged so the next call sweeps again.
    void sweepRetention(const StoreHold& hold);

    // When the last completed sweep ran (ms since 1970; 0 before the first).
    std::int64_t lastSweepMs(const StoreHold& hold) const;

    // The owner token, 64 characters; a secret: never log it.
    const std::string& ownerToken(const StoreHold& hold) const;
    // Replaces the owner token in memory (saveIdentity makes it durable).
    void replaceOwnerToken(const StoreHold& hold, std::string fresh);

    // The open connection. Used under a StoreHold, like everything the
    // connection reaches (statements, transactions, the statement cache).
    sqlite3* connection() const noexcept { return db_; }

    // <dataRoot>/data/owner.json.
    std::filesystem::path identityPath() const;

    // Rewrites data/owner.json with `tokenToWrite` and the store's
    // `accountId` and `userId` in the compact sorted form (writePrivateFile;
    // atomic). Leaves ownerToken() unchanged, so a new owner token can be
    // made durable before it replaces the one in memory. Throws the
    // ConfigErrors of writePrivateFile (the file then holds the previous
    // identity, except when only the folder sync after the rename failed).
    void saveIdentity(std::string_view tokenToWrite) const;

    LocalConfig config;
    std::string accountId;  // 32 characters
    std::string userId;     // 32 characters

    // The connection's kept statements, for the fixed statements that other
    // services run once per row of a batch (CachedStatement).
    StatementCache& statements() const noexcept { return statements_; }

private:
    friend class StoreHold;
    friend bool sweepRetentionAt(RecordStore& store, const StoreHold& hold, std::int64_t nowMs);

    sqlite3* db_ = nullptr;
    mutable StoreMutex mutex_;
    std::string token_ TARNWICK_GUARDED_BY(mutex_);
    std::int64_t lastSweepMs_ TARNWICK_GUARDED_BY(mutex_) = 0;

    // getRecord's and putRecord's statements, and those of the services
    // above, kept prepared; cleared before the connection closes.
    mutable StatementCache statements_;
};

// The one way to take the store's lock: held from construction to
// destruction. Functions that need the lock held take `const StoreHold&`.
class TARNWICK_SCOPED_CAPABILITY StoreHold {
public:
    explicit StoreHold(const RecordStore& store) TARNWICK_ACQUIRE(store.mutex_) : store_(store) { store.mutex_.lock(); }
    ~StoreHold() TARNWICK_RELEASE() { store_.mutex_.unlock(); }

    StoreHold(const StoreHold&) = delete;
    StoreHold& operator=(const StoreHold&) = delete;

    // Tells the analysis that `store`'s lock is held, which is so when
    // `store` is this hold's store (checked in debug builds).
    void vouchFor(const RecordStore& store) const TARNWICK_ASSERT_CAPABILITY(store.mutex_) {
        assert(&store == &store_);
        static_cast<void>(store);
    }

    // True when no thread holds `store`'s lock at this moment (a check for
    // tests; the answer may be stale at once).
    static bool isFree(const RecordStore& store) TARNWICK_NO_THREAD_SAFETY_ANALYSIS {
        if (!store.mutex_.try_lock()) return false;
        store.mutex_.unlock();
        return true;
    }

private:
    const RecordStore& store_;
};

// True when `status` is exactly one of "deleted", "removed", "disabled",
// "rejected", "quarantined" or "superseded".
bool isInactiveStatus(std::string_view status) noexcept;
// True when the body's `status`, read as text, is inactive (isInactiveStatus).
bool isInactiveRecord(const JsonValue& body);

// Removes the members the store never keeps (apiKey, accountApiKey,
// accessToken, token, password, passphrase, serverToken, hostedImportedAt)
// from `body` and from a top-level `data` object inside it. putRecord does
// this itself.
void stripNeverStoredMembers(JsonObject& body);

// Removes a caller's projectKey and project_key from `body` and from a
// top-level `data` object inside it. For routes that store a caller's
// payload; putRecord does not do this (a project's own key is kept).
void stripCallerProjectKey(JsonObject& body);

}  // namespace tarnwick::server
