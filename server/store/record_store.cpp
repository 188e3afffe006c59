#include "server/store/record_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "server/core/config_error.h"
#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/core/private_files.h"
#include "server/core/text_helpers.h"
#include "server/core/timestamps.h"
#include "server/http/request_helpers.h"
#include "server/store/record_status.h"
#include "server/store/schema.h"
#include "server/store/statement.h"

namespace tarnwick::server {
namespace {

namespace fs = std::filesystem;

// Because hostedImportedAt is on this list, a row written by putRecord has none at its top level.
// The retention sweep then reads it as '0', and the row's age comes from its updated column.
constexpr std::array<std::string_view, 8> kNeverStoredMembers = {
    "apiKey", "accountApiKey", "accessToken", "token", "password", "passphrase", "serverToken", "hostedImportedAt"};

constexpr std::array<std::string_view, 2> kCallerProjectKeyMembers = {"projectKey", "project_key"};

// Dropped from search replies while the row keeps them. The LIKE filter runs over the whole stored
// body, so a search can match on text that the returned item no longer shows.
constexpr std::array<std::string_view, 8> kBulkyMembers = {
    "tokenizedFile",     "conditions",          "ruleTree",       "memoryFacts", "memoryDecisions",
    "memoryConstraints", "memoryOpenQuestions", "memoryNextSteps"};

// The JSON functions are innocuous from SQLite 3.41 on; before that an
// untrusted schema refuses the records table's json_valid check.
constexpr int kTrustedSchemaOffMinimumVersion = 3041000;

// These settings belong to the connection and are not all saved in the file, so they are run at
// every open.
constexpr const char* kPragmasBefore = "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; ";
constexpr const char* kJournalModeWal = "PRAGMA journal_mode=WAL;";
constexpr const char* kTrustedSchemaOff = "PRAGMA trusted_schema=OFF; ";
// A negative cache_size counts KiB, so -4096 is 4 MiB. The checkpoint setting belongs to the
// connection and takes effect once the write-ahead log is switched on later.
constexpr const char* kPragmasAfter =
    "PRAGMA temp_store=MEMORY; PRAGMA cache_size=-4096; PRAGMA wal_autocheckpoint=256;";

// The text both search statements share, from FROM to the LIKE filter.
const std::string& searchFilter() {
    // An empty project or search switches its own condition off through the ?='' test. The five
    // placeholders are bound by number in bindSearchFilter, and the page query continues at 6 and
    // 7, so adding one here shifts all of those. Fewer statuses are hidden here than listRecords
    // drops: a rejected record is found by search but not listed.
    static const std::string filter = " FROM records WHERE kind=? AND (?='' OR project=?) AND " +
                                      statusNotInSql("body", kHiddenStatuses) +
                                      " AND (?='' OR body LIKE ? ESCAPE '\\')";
    return filter;
}

template <std::size_t N>
void eraseMembers(JsonObject& object, const std::array<std::string_view, N>& names) {
    for (std::string_view name : names) object.erase(std::string(name));
}

template <std::size_t N>
void eraseMembersWithData(JsonObject& body, const std::array<std::string_view, N>& names) {
    eraseMembers(body, names);
    auto data = body.find(std::string("data"));
    if (data != body.end() && data->second.isObject()) eraseMembers(data->second.mutableObject(), names);
}

// True when some value lies deeper than the parser would read back.
bool nestedTooDeep(const JsonValue& value, int depth) {
    // Scalars count as a level too: with the root at 1, {"a":[1]} reaches depth 3. Testing before
    // descending also stops the recursion one level past the limit, however deep the value is.
    if (depth > kMaxRecordDepth) return true;
    if (value.isArray()) {
        for (const JsonValue& element : value.asArray()) {
            if (nestedTooDeep(element, depth + 1)) return true;
        }
    } else if (value.isObject()) {
        for (const auto& member : value.asObject()) {
            if (nestedTooDeep(member.second, depth + 1)) return true;
        }
    }
    return false;
}

std::int64_t toSqlInteger(std::uint64_t value) {
    // A plain cast would turn values from 2^63 up negative, and SQLite reads a negative LIMIT as
    // no limit and a negative OFFSET as 0. Clamped, a huge offset gives an empty page instead of
    // the first one.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

std::string likePattern(std::string_view search) {
    std::string pattern = "%";
    pattern.reserve(search.size() * 2 + 2);
    for (char c : search) {
        // Escapes LIKE's wildcards and the escape character itself, matching the ESCAPE clause in
        // searchFilter. The search 50%_a becomes %50\%\_a%.
        if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
        pattern.push_back(c);
    }
    pattern.push_back('%');
    return pattern;
}

void bindSearchFilter(sqlite3_stmt* statement, std::string_view kind, std::string_view project, std::string_view search,
                      std::string_view pattern) {
    // Project fills two placeholders, one for the empty test and one for the comparison. Search
    // goes in raw for its empty test, and the escaped pattern serves the LIKE.
    bindText(statement, 1, kind);
    bindText(statement, 2, project);
    bindText(statement, 3, project);
    bindText(statement, 4, search);
    bindText(statement, 5, pattern);
}

// The identity file's text: compact, members sorted.
std::string identityText(std::string_view token, std::string_view accountId, std::string_view userId) {
    JsonObject saved;
    saved["token"] = makeJsonString(token);
    saved["accountId"] = makeJsonString(accountId);
    saved["userId"] = makeJsonString(userId);
    return serializeJson(makeJsonObject(std::move(saved)));
}

// Creates the database file owner-only before SQLite sees it; an existing
// file is left alone (it has passed the private-file check).
void createDatabaseFile(const fs::path& path) {
    // O_EXCL makes creation fail with EEXIST when anything already has this name, so an existing
    // file is neither truncated nor given a new mode. SQLite gives its log files the database
    // file's permissions, so the mode set here reaches them too.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST) throw ConfigError("Cannot open local database");
}

}  // namespace

RecordStore::RecordStore(LocalConfig&& configuration) : config(std::move(configuration)) {
    const fs::path identity = identityPath();
    if (!fs::exists(identity)) {
        // The token must come out 64 characters long and the two ids 32 each, because the new file
        // is read back and checked below like an old one.
        writePrivateFile(identity, identityText(randomToken32(), randomToken16(), randomToken16()));
    }
    // symlink_status looks at the link itself, whereas exists and status follow it to the target.
    if (fs::is_symlink(fs::symlink_status(identity)) || fs::is_symlink(fs::symlink_status(config.databasePath))) {
        throw ConfigError("Refusing linked server state");
    }
    verifyPrivateFile(identity);
    if (fs::exists(config.databasePath)) verifyPrivateFile(config.databasePath);

    const std::optional<std::string> text = readPrivateFileText(identity, kMaxIdentityFileBytes);
    if (!text) throw ConfigError("Cannot read private state");
    const JsonValue saved = parseJsonFile(*text, identity, false);
    token_ = stringMember(saved, "token", "");
    accountId = stringMember(saved, "accountId", "");
    userId = stringMember(saved, "userId", "");
    // A missing member was read as an empty string above, so this length test also catches an
    // identity file that lacks one.
    if (token_.size() != 64 || accountId.size() != 32 || userId.size() != 32) {
        throw ConfigError("Invalid saved server identity");
    }

    const std::string databaseName = toUtf8(config.databasePath);
    createDatabaseFile(config.databasePath);
    if (sqlite3_open_v2(databaseName.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and it has to be closed.
        // Closing a null pointer does nothing.
        sqlite3_close(db_);
        db_ = nullptr;
        throw ConfigError("Cannot open local database");
    }
    try {
        // SQLite quietly opens a file it may not write read-only; every write
        // would then fail. Such a store is refused here, naming the file.
        if (sqlite3_db_readonly(db_, "main") == 1) {
            throw ConfigError("Local database is read-only (" + config.databasePath.string() + ")");
        }
        // Set before the first statement, so that even the schema version check waits for another
        // connection's lock instead of failing at once.
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        // Before the pragmas: a database that is refused is left as it was.
        refuseUnknownSchemaVersion(db_, migrationScripts());
        std::string pragmas = kPragmasBefore;
        if (sqlite3_libversion_number() >= kTrustedSchemaOffMinimumVersion) {
            pragmas += kTrustedSchemaOff;
        }
        pragmas += kPragmasAfter;
        execSql(db_, pragmas.c_str());
        // A setting of 100 MiB gives 25600 pages. It is set before the migrations, so they are
        // held to the bound as well. SQLite does not lower the limit below the file's present
        // size.
        const std::string bound = "PRAGMA max_page_count=" + std::to_string(config.storageMaximumMiB * kPagesPerMiB);
        execSql(db_, bound.c_str());
        applyMigrations(db_, migrationScripts());
        // Only now: switching to the write-ahead log rewrites the file's
        // header, and a database whose migration failed is left as it was.
        execSql(db_, kJournalModeWal);
        const std::string indexFailure = ensureSideIndexes(db_);
        if (!indexFailure.empty()) {
            std::fprintf(stderr, "Context path index could not be created: %s\n", indexFailure.c_str());
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the connection
        // must be closed here. The statement cache is still empty at this point.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

RecordStore::~RecordStore() {
    // sqlite3_close refuses to close a connection that still has prepared statements, so the
    // cached ones must go first.
    statements_.clear();
    if (db_ != nullptr) sqlite3_close(db_);
}

fs::path RecordStore::identityPath() const { return config.dataRoot / kIdentityRelativePath; }

// Returns a reference to the stored token, which replaceOwnerToken overwrites. Copy it if it is
// needed after the hold ends.
const std::string& RecordStore::ownerToken(const StoreHold& hold) const {
    hold.vouchFor(*this);
    return token_;
}

void RecordStore::replaceOwnerToken(const StoreHold& hold, std::string fresh) {
    hold.vouchFor(*this);
    token_ = std::move(fresh);
}

std::int64_t RecordStore::lastSweepMs(const StoreHold& hold) const {
    hold.vouchFor(*this);
    return lastSweepMs_;
}

void RecordStore::saveIdentity(std::string_view tokenToWrite) const {
    // tokenToWrite must be 64 characters long, or the next start refuses the file as an invalid
    // identity.
    writePrivateFile(identityPath(), identityText(tokenToWrite, accountId, userId));
}

JsonValue RecordStore::getRecord(std::string_view kind, std::string_view project, std::string_view id) const {
    // Although the method is const, it uses the shared statement cache, so a plain read needs the
    // caller's StoreHold too.
    CachedStatement statement(statements_, db_, "SELECT body FROM records WHERE kind=? AND project=? AND id=?");
    bindText(statement.handle, 1, kind);
    bindText(statement.handle, 2, project);
    bindText(statement.handle, 3, id);
    // putRecord stores objects, so for rows it wrote a null result means that the row is absent.
    if (!statement.step()) return JsonValue();
    return parseJson(columnText(statement.handle));
}

RecordMatch RecordStore::findRecordById(std::string_view kind, std::string_view project, std::string_view id) const {
    // Two rows are enough to tell one from ambiguous. If an id exists in projects p1 and p2, an
    // empty project gives ambiguous, while p1 gives that one record.
    Statement statement(db_,
                        "SELECT kind,project,id,body FROM records WHERE kind=? AND (?='' OR project=?) "
                        "AND id=? LIMIT 2");
    bindText(statement.handle, 1, kind);
    bindText(statement.handle, 2, project);
    bindText(statement.handle, 3, project);
    bindText(statement.handle, 4, id);
    return readRecordMatch(statement);
}

void RecordStore::deleteRecord(std::string_view kind, std::string_view project, std::string_view id) {
    // Names the records table alone. A recall_index row whose pathway record is gone is removed by
    // a later retention sweep.
    Statement statement(db_, "DELETE FROM records WHERE kind=? AND project=? AND id=?");
    bindText(statement.handle, 1, kind);
    bindText(statement.handle, 2, project);
    bindText(statement.handle, 3, id);
    statement.step();
}

std::vector<JsonValue> RecordStore::listRecords(std::string_view kind, std::string_view project, std::uint64_t limit,
                                                std::uint64_t offset) const {
    const bool scoped = !project.empty();
    // The scoped form compares project directly, which lets SQLite look up by the leading columns
    // of the primary key. In both forms a decision with priority 5 comes before a newer one with
    // priority 2, and a missing priority is NULL, which sorts last in descending order.
    Statement statement(db_, scoped ? "SELECT body FROM records WHERE kind=? AND project=? ORDER BY CASE WHEN kind "
                                      "IN ('decisions','receiptRules') THEN "
                                      "CAST(json_extract(body,'$.priority') AS INTEGER) ELSE 0 END DESC,updated "
                                      "DESC,id LIMIT ? OFFSET ?"
                                    : "SELECT body FROM records WHERE kind=? ORDER BY CASE WHEN kind IN "
                                      "('decisions','receiptRules') THEN "
                                      "CAST(json_extract(body,'$.priority') AS INTEGER) ELSE 0 END DESC,updated "
                                      "DESC,id LIMIT ? OFFSET ?");
    // The numbering depends on the form: limit and offset are 3 and 4 when scoped, 2 and 3
    // otherwise.
    int index = 1;
    bindText(statement.handle, index++, kind);
    if (scoped) bindText(statement.handle, index++, project);
    sqlite3_bind_int64(statement.handle, index++, toSqlInteger(std::min(limit, kMaxListLimit)));
    sqlite3_bind_int64(statement.handle, index++, toSqlInteger(offset));
    std::vector<JsonValue> bodies;
    while (statement.step()) {
        JsonValue body = parseJson(columnText(statement.handle));
        // Since rows are dropped after paging, callers must advance the offset by the limit, not
        // by the size of the result. With limit 10 and three inactive rows, 7 bodies come back and
        // the next offset is 10. An empty page does not prove the end.
        if (!isInactiveRecord(body)) bodies.push_back(std::move(body));
    }
    return bodies;
}

bool RecordStore::putRecord(std::string_view kind, std::string_view project, JsonObject& body, bool insertOnly) {
    stripNeverStoredMembers(body);
    JsonValue record = makeJsonObject(std::move(body));
    // A moved-from object has unspecified contents; clearing it gives the caller the empty object
    // the interface promises.
    body.clear();
    std::string id = stringMember(record, "id", "");
    if (id.empty()) id = randomToken16();
    JsonObject& members = record.mutableObject();
    // Written back as text so the body agrees with the key column: a numeric id 42 is stored as
    // "42" in both.
    members["id"] = makeJsonString(id);
    members["accountId"] = makeJsonString(accountId);
    if (!project.empty()) members["projectId"] = makeJsonString(project);
    std::string updatedAt = isoTimestampNow();
    // The existing row is not read, so replacing a record with a body that lacks createdAt gives
    // it a new creation time. To keep the old one, pass it in the body.
    if (members.find(std::string("createdAt")) == members.end()) {
        members["createdAt"] = makeJsonString(updatedAt);
    }
    members["updatedAt"] = makeJsonString(updatedAt);

    // Checked after stamping and before serialising, so the serialiser meets no body deeper than
    // the limit. The size test that follows counts the stamped members as well.
    if (nestedTooDeep(record, 1)) throw ConfigError("Record exceeds limit");
    const std::string text = serializeJson(record);
    if (text.size() > kMaxRecordBytes) throw ConfigError("Record exceeds limit");

    // The values are positional: kind, project, id, body, updated. A migration that changes the
    // table's columns must change both statements and the bindings below.
    CachedStatement statement(statements_, db_,
                              insertOnly ? "INSERT OR IGNORE INTO records VALUES(?,?,?,?,?)"
                                         : "INSERT INTO records VALUES(?,?,?,?,?) ON "
                                           "CONFLICT(kind,project,id) DO UPDATE SET "
                                           "body=excluded.body,updated=excluded.updated");
    bindText(statement.handle, 1, kind);
    bindText(statement.handle, 2, project);
    bindText(statement.handle, 3, id);
    bindText(statement.handle, 4, text);
    // This column, not the body's updatedAt text, drives the newest-first order and retention. The
    // clock is read a second time here, so the two may differ slightly.
    sqlite3_bind_int64(statement.handle, 5, nowMillis());
    statement.step();
    // An ignored insert counts as 0 changes, which is how insertOnly reports an existing row. The
    // counter belongs to the connection, so it must be read before another write runs on it.
    return sqlite3_changes(db_) > 0;
}

HttpResponse RecordStore::searchRecords(std::string_view kind, std::string_view listKey, std::string_view project,
                                        const HttpRequest& request, const JsonValue& payload) const {
    return searchRecords(kind, listKey, project, RequestParameters(request, payload));
}

HttpResponse RecordStore::searchRecords(std::string_view kind, std::string_view listKey, std::string_view project,
                                        const RequestParameters& parameters) const {
    const Paging paging = readPaging(parameters, MalformedPaging::useDefault);
    const std::string search = parameters.get("search");
    // Tested before the pattern is used, which limits it to 402 bytes: 200 escaped bytes and two
    // percent signs.
    if (search.size() > kMaxSearchBytes) throw ConfigError("Search exceeds bound");
    const std::string pattern = likePattern(search);

    // The total and the items come from two statements. The caller's StoreHold keeps other users
    // of this store from writing between them.
    std::int64_t total = 0;
    {
        const std::string sql = "SELECT count(*)" + searchFilter();
        Statement statement(db_, sql.c_str());
        bindSearchFilter(statement.handle, kind, project, search, pattern);
        if (statement.step()) total = sqlite3_column_int64(statement.handle, 0);
    }

    JsonArray items;
    {
        const std::string sql = "SELECT body" + searchFilter() + " ORDER BY updated DESC,id LIMIT ? OFFSET ?";
        Statement statement(db_, sql.c_str());
        bindSearchFilter(statement.handle, kind, project, search, pattern);
        sqlite3_bind_int64(statement.handle, 6, static_cast<std::int64_t>(paging.pageSize));
        sqlite3_bind_int64(statement.handle, 7, static_cast<std::int64_t>(paging.offset()));
        while (statement.step()) {
            JsonValue body = parseJson(columnText(statement.handle));
            // A body that is not an object becomes an empty object, so the item still takes its
            // place on the page.
            JsonObject members = body.isObject() ? std::move(body.mutableObject()) : JsonObject();
            eraseMembers(members, kBulkyMembers);
            items.push_back(makeJsonObject(std::move(members)));
        }
    }

    const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(total, 0));
    JsonObject reply;
    reply["page"] = JsonValue(static_cast<double>(paging.page));
    reply["pageSize"] = JsonValue(static_cast<double>(paging.pageSize));
    reply["total"] = JsonValue(static_cast<double>(total));
    reply["totalPages"] = JsonValue(static_cast<double>(paging.pageCount(count)));
    // The copy for listKey must come before the move below, which empties items.
    if (listKey != "items") reply[std::string(listKey)] = makeJsonArray(JsonArray(items));
    reply["items"] = makeJsonArray(std::move(items));
    return jsonOk(std::move(reply));
}

RecordMatch readRecordMatch(Statement& statement) {
    RecordMatch match;
    if (!statement.step()) return match;
    // Ids and projects are byte strings that may hold a NUL: read them whole,
    // so a write-back or index row uses the row's own key.
    std::string kind = columnWholeText(statement.handle, 0);
    std::string project = columnWholeText(statement.handle, 1);
    std::string id = columnWholeText(statement.handle, 2);
    std::string body = columnWholeText(statement.handle, 3);
    // Stepping again invalidates the first row's columns, so they were copied out beforehand.
    if (statement.step()) {
        match.lookup = RecordLookup::ambiguous;
        return match;
    }
    match.lookup = RecordLookup::one;
    match.kind = std::move(kind);
    match.project = std::move(project);
    match.id = std::move(id);
    // Parsed after the second step, so a body the parser refuses cannot turn an ambiguous result
    // into an exception.
    match.body = parseJson(body);
    return match;
}

bool isInactiveStatus(std::string_view status) noexcept {
    // The comparison is exact and case-sensitive, so "Deleted" counts as active.
    return std::find(kInactiveStatuses.begin(), kInactiveStatuses.end(), status) != kInactiveStatuses.end();
}

// A body without a status is read as an empty text and counts as active.
bool isInactiveRecord(const JsonValue& body) { return isInactiveStatus(stringMember(body, "status", "")); }

// Running it twice changes nothing more, so a caller may strip a body before putRecord strips it
// again.
void stripNeverStoredMembers(JsonObject& body) { eraseMembersWithData(body, kNeverStoredMembers); }

void stripCallerProjectKey(JsonObject& body) { eraseMembersWithData(body, kCallerProjectKeyMembers); }

}  // namespace tarnwick::server
