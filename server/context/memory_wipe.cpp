/*
 * Removes a project's memory records in bulk and looks up one stored session. The wipe deletes the
 * records first, then index rows, then support rows, passing the same user and session filters to
 * the first and last steps. The lookup is a single read that parses the stored body.
 */
#include "server/context/memory_wipe.h"

#include <array>
#include <string>
#include <vector>

#include "server/context/memory_index.h"
#include "server/core/json_parser.h"
#include "server/store/record_kinds.h"
#include "server/store/statement.h"

namespace tarnwick::server {
namespace {

// The record kinds a wipe removes, in the order it removes them.
constexpr std::array<std::string_view, 4> kWipedKinds = {kMemoryKind, kPathwayKind, kSavingsKind, kRecallKind};

// An empty filter (?3, ?4) matches every record; a record without the
// member never matches a non-empty one.
constexpr const char* kWipeRecordsSql =
    "DELETE FROM records WHERE kind=?1 AND project=?2 AND (?3='' OR json_extract(body,'$.userId')=?3) "
    "AND (?4='' OR json_extract(body,'$.sessionKeyHash')=?4)";

// Unlike the wipe's filters, an empty user or session here is compared literally. Without an ORDER
// BY, SQLite may return whichever of several matching records it meets first.
constexpr const char* kFindOwnSessionSql =
    "SELECT body FROM records WHERE kind='memory' AND project=? AND json_extract(body,'$.userId')=? AND "
    "json_extract(body,'$.sessionKeyHash')=? LIMIT 1";

}  // namespace

void wipeProjectMemory(RecordStore& store, std::string_view project, std::string_view user, std::string_view session) {
    for (const std::string_view kind : kWipedKinds) {
        Statement remove(store.connection(), kWipeRecordsSql);
        bindText(remove.handle, 1, kind);
        bindText(remove.handle, 2, project);
        bindText(remove.handle, 3, user);
        bindText(remove.handle, 4, session);
        remove.step();
    }
    // Runs after the loop because an index row only counts as left over once its pathway record is
    // gone.
    deleteUnbackedIndexRows(store, project, std::nullopt);
    MemoryScope scope{project, std::nullopt, std::nullopt};
    // Empty text becomes an unset field, so both filters empty means the support rows of the whole
    // project.
    if (!user.empty()) scope.user = user;
    if (!session.empty()) scope.sessions = std::vector<std::string>{std::string(session)};
    deleteMemorySupport(store, scope);
}

std::optional<JsonValue> findOwnMemorySession(RecordStore& store, std::string_view project, std::string_view user,
                                              std::string_view session) {
    Statement find(store.connection(), kFindOwnSessionSql);
    bindText(find.handle, 1, project);
    bindText(find.handle, 2, user);
    bindText(find.handle, 3, session);
    if (!find.step()) return std::nullopt;
    return parseJson(columnText(find.handle));
}

}  // namespace tarnwick::server
