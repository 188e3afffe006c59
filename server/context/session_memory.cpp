/*
 * Turns the statements in a memory entry into pathway records and deletes such records again on
 * request. Each statement gets an id derived from its content, which ties together its support
 * row, its record and its index row, so repeated reports meet in one pathway. Support then decides
 * strength and, unless something is inactive, status. Clearing covers the same three places inside
 * one savepoint.
 */
#include "server/context/session_memory.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <utility>

#include "server/core/digest.h"
#include "server/store/record_kinds.h"
#include "server/store/statement.h"
#include "server/store/temp_rows.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kStableStatus = "stable";
constexpr std::string_view kCandidateStatus = "candidate";

constexpr const char* kDeleteProjectKindSql = "DELETE FROM records WHERE kind=? AND project=?";
constexpr const char* kDeleteUserKindSql =
    "DELETE FROM records WHERE kind=? AND project=? AND json_extract(body,'$.userId')=?";
// The sessions' key hashes are listed in a TEMP table, so that a clear of
// many sessions reads the kind's rows once.
constexpr const char* kClearedSessionsTable = "cleared_sessions";
// The table and column names here must match kClearedSessionsTable and the "session" column that
// clearSessionMemory creates.
constexpr const char* kDeleteSessionsKindSql =
    "DELETE FROM records WHERE kind=? AND project=? AND json_extract(body,'$.userId')=? AND "
    "json_extract(body,'$.sessionKeyHash') IN (SELECT session FROM temp.cleared_sessions)";

bool isMemoryText(const JsonValue& value) {
    return value.isString() && !value.asString().empty() && value.asString().size() <= kMaxMemoryTextBytes;
}

}  // namespace

// Grows quickly at first, then flattens: support 0 gives 0.5, 5 gives about 0.858, 11 about 0.997,
// and 12 would give 1.013 but is capped at 1.
double pathwayStrength(std::uint64_t support) {
    return std::min(std::log1p(static_cast<double>(support)) / 5.0 + 0.5, 1.0);
}

// Inactivity outranks support: with support 3, an inactive entry still yields its own status
// rather than "stable".
std::string pathwayStatus(const JsonValue& storedPathway, const JsonValue& entry, std::uint64_t support) {
    if (isInactiveRecord(storedPathway)) return stringMember(storedPathway, "status");
    if (isInactiveRecord(entry)) return stringMember(entry, "status");
    return std::string(support >= 2 ? kStableStatus : kCandidateStatus);
}

// Unsuitable values are skipped without an error, and a text of 8193 bytes is dropped whole, not
// cut. `value` must outlive the result.
std::vector<std::string_view> memoryTexts(const JsonValue& value) {
    std::vector<std::string_view> texts;
    if (value.isArray()) {
        for (const JsonValue& element : value.asArray()) {
            if (isMemoryText(element)) texts.emplace_back(element.asString());
        }
    } else if (isMemoryText(value)) {
        texts.emplace_back(value.asString());
    }
    return texts;
}

std::size_t storeSessionPathways(RecordStore& store, PathwayIndex& index, const MemorySession& origin,
                                 const JsonValue& entry) {
    std::size_t written = 0;
    const JsonValue& contextRefs = entry.member("contextRefs");
    for (const std::string_view key : memoryTypeKeys) {
        for (const std::string_view text : memoryTexts(entry.member(key))) {
            // The session is left out of the id, so the same text from another session reaches the
            // same pathway, while the same text under another key makes a separate one.
            const std::string id = derivedId({origin.project, origin.user, key, text});
            const std::uint64_t support = addPathwaySupport(store, origin.project, id, origin.user, origin.session);
            // The stored record must be read before putRecord below replaces it, or an earlier
            // inactive status would be lost.
            const std::string status = pathwayStatus(store.getRecord(kPathwayKind, origin.project, id), entry, support);

            JsonObject pathway;
            pathway["id"] = JsonValue(id);
            pathway["memoryId"] = JsonValue(id);
            pathway["userId"] = JsonValue(origin.user);
            pathway["sourceMemoryId"] = JsonValue(origin.memoryId);
            pathway["sessionKeyHash"] = JsonValue(origin.session);
            pathway["memoryType"] = JsonValue(key);
            pathway["memoryText"] = JsonValue(text);
            pathway["status"] = JsonValue(status);
            pathway["supportCount"] = JsonValue(support);
            pathway["strength"] = JsonValue(pathwayStrength(support));
            pathway["contextRefs"] = contextRefs;
            store.putRecord(kPathwayKind, origin.project, pathway, false);

            index.replace(origin.project, origin.user, id, text, !isInactiveStatus(status));
            // Counts writes, not distinct pathways: a text listed twice under one key adds 2.
            ++written;
        }
    }
    return written;
}

void clearSessionMemory(RecordStore& store, const MemoryClear& clear) {
    StoreSavepoint unit(store.connection(), "memory_clear");
    // A session list takes precedence over wholeProject: with both set, only the listed sessions
    // of `user` are cleared.
    const bool bySession = !clear.sessions.empty();
    // Declared outside the branch so that the listed rows stay available while the deletes below
    // read them.
    std::optional<TempRows> listed;
    if (bySession) {
        listed.emplace(store.connection(), kClearedSessionsTable, std::initializer_list<const char*>{"session"});
        for (const std::string& session : clear.sessions) listed->add({session});
    }
    for (const std::string_view kind : {kMemoryKind, kPathwayKind}) {
        const char* sql = bySession            ? kDeleteSessionsKindSql
                          : clear.wholeProject ? kDeleteProjectKindSql
                                               : kDeleteUserKindSql;
        Statement remove(store.connection(), sql);
        bindText(remove.handle, 1, kind);
        bindText(remove.handle, 2, clear.project);
        // The project-wide statement has just two parameters, so SQLite would reject a third bind.
        if (bySession || !clear.wholeProject) bindText(remove.handle, 3, clear.user);
        remove.step();
    }

    MemoryScope scope{clear.project, std::nullopt, std::nullopt};
    // Mirrors the choice of SQL above, so support rows and records are cleared for the same owner;
    // an unset user covers the whole project.
    if (bySession || !clear.wholeProject) scope.user = clear.user;
    if (bySession) scope.sessions = clear.sessions;
    deleteMemorySupport(store, scope);
    deleteUnbackedIndexRows(store, clear.project, scope.user);
    // Must come last: an exception before this point makes the savepoint's destructor undo every
    // delete.
    unit.release();
}

}  // namespace tarnwick::server
