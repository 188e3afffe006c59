#include "server/context/memory_index.h"

#include <sqlite3.h>

#include <climits>
#include <stdexcept>
#include <utility>

#include "server/context/context_ingest_json.h"
#include "server/store/statement.h"

namespace tarnwick::server {
namespace {

// The tokenizer recall_index is declared with (schema: tokenize='unicode61',
// no options).
constexpr const char* kIndexTokenizer = "unicode61";

constexpr const char* kInsertSupportSql = "INSERT OR IGNORE INTO memory_support VALUES(?,?,?,?)";
constexpr const char* kCountSupportSql =
    "SELECT count(*) FROM memory_support WHERE project=? AND pathway=? AND user=?";
// ?2 and ?3 unbound (NULL) stand for every user and every session.
constexpr const char* kDeleteSupportSql =
    "DELETE FROM memory_support WHERE project=?1 AND (?2 IS NULL OR user=?2) AND "
    "(?3 IS NULL OR session IN (SELECT value FROM json_each(?3)))";

constexpr const char* kDeleteUnbackedSql =
    "DELETE FROM recall_index WHERE project=? AND NOT EXISTS(SELECT 1 FROM records WHERE "
    "kind='pathways' AND records.project=recall_index.project AND records.id=recall_index.id)";
constexpr const char* kDeleteUnbackedOfUserSql =
    "DELETE FROM recall_index WHERE project=? AND user=? AND NOT EXISTS(SELECT 1 FROM records WHERE "
    "kind='pathways' AND records.project=recall_index.project AND records.id=recall_index.id)";

// Project, user and id are UNINDEXED columns: filtering on them alone reads
// the whole index. The phrase match visits only the rows holding the text.
constexpr const char* kDeletePathwayRowsSql = "DELETE FROM recall_index WHERE project=? AND user=? AND id=?";
constexpr const char* kDeletePathwayRowsByPhraseSql =
    "DELETE FROM recall_index WHERE recall_index MATCH ? AND project=? AND user=? AND id=?";
constexpr const char* kDeleteModeratedRowsSql = "DELETE FROM recall_index WHERE project=? AND id=?";
constexpr const char* kInsertRowSql = "INSERT INTO recall_index(project,user,id,text) VALUES(?,?,?,?)";

void insertIndexRow(RecordStore& store, std::string_view project, std::string_view user, std::string_view id,
                    std::string_view text) {
    Statement insert(store.db, kInsertRowSql);
    bindText(insert.handle, 1, project);
    bindText(insert.handle, 2, user);
    bindText(insert.handle, 3, id);
    bindText(insert.handle, 4, text);
    insert.step();
}

// The FTS5 phrase that matches `text` as one token sequence: the text in
// double quotes, each double quote inside doubled.
std::string phraseOf(std::string_view text) {
    std::string phrase;
    phrase.reserve(text.size() + 2);
    phrase.push_back('"');
    for (char c : text) {
        if (c == '"') phrase.push_back('"');
        phrase.push_back(c);
    }
    phrase.push_back('"');
    return phrase;
}

// The connection's FTS5 interface, as SQLite hands it out.
fts5_api* fts5InterfaceOf(sqlite3* db) {
    fts5_api* api = nullptr;
    Statement statement(db, "SELECT fts5(?1)");
    if (sqlite3_bind_pointer(statement.handle, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr) != SQLITE_OK) {
        throw std::runtime_error("SQLite bind failed");
    }
    statement.step();
    return api;
}

int stopAtFirstToken(void* found, int /*flags*/, const char* /*token*/, int length, int /*start*/,
                     int /*end*/) {
    if (length <= 0) return SQLITE_OK;
    *static_cast<bool*>(found) = true;
    return SQLITE_DONE;
}

}  // namespace

std::uint64_t addPathwaySupport(RecordStore& store, std::string_view project, std::string_view pathway,
                                std::string_view user, std::string_view session) {
    {
        Statement insert(store.db, kInsertSupportSql);
        bindText(insert.handle, 1, project);
        bindText(insert.handle, 2, pathway);
        bindText(insert.handle, 3, user);
        bindText(insert.handle, 4, session);
        insert.step();
    }
    Statement count(store.db, kCountSupportSql);
    bindText(count.handle, 1, project);
    bindText(count.handle, 2, pathway);
    bindText(count.handle, 3, user);
    if (!count.step()) return 0;
    const std::int64_t support = sqlite3_column_int64(count.handle, 0);
    return support > 0 ? static_cast<std::uint64_t>(support) : 0;
}

void deleteMemorySupport(RecordStore& store, const MemoryScope& scope) {
    Statement remove(store.db, kDeleteSupportSql);
    bindText(remove.handle, 1, scope.project);
    if (scope.user) bindText(remove.handle, 2, *scope.user);
    if (scope.sessions) bindText(remove.handle, 3, jsonStringArray(*scope.sessions));
    remove.step();
}

void deleteUnbackedIndexRows(RecordStore& store, std::string_view project, std::optional<std::string_view> user) {
    Statement remove(store.db, user ? kDeleteUnbackedOfUserSql : kDeleteUnbackedSql);
    bindText(remove.handle, 1, project);
    if (user) bindText(remove.handle, 2, *user);
    remove.step();
}

void reindexModeratedPathway(RecordStore& store, std::string_view project, std::string_view user,
                             std::string_view id, std::string_view text, bool indexed) {
    {
        Statement remove(store.db, kDeleteModeratedRowsSql);
        bindText(remove.handle, 1, project);
        bindText(remove.handle, 2, id);
        remove.step();
    }
    if (indexed) insertIndexRow(store, project, user, id, text);
}

struct PathwayIndex::Tokenizer {
    fts5_tokenizer methods{};
    Fts5Tokenizer* instance = nullptr;

    ~Tokenizer() {
        if (instance != nullptr) methods.xDelete(instance);
    }
};

PathwayIndex::PathwayIndex(RecordStore& store) : store_(store), tokenizer_(std::make_unique<Tokenizer>()) {
    fts5_api* api = fts5InterfaceOf(store_.db);
    void* context = nullptr;
    if (api == nullptr ||
        api->xFindTokenizer(api, kIndexTokenizer, &context, &tokenizer_->methods) != SQLITE_OK ||
        tokenizer_->methods.xCreate(context, nullptr, 0, &tokenizer_->instance) != SQLITE_OK) {
        tokenizer_->instance = nullptr;
        throw std::runtime_error("Full-text tokenizer unavailable");
    }
}

PathwayIndex::~PathwayIndex() = default;

bool PathwayIndex::matchable(std::string_view text) {
    // The query parser ends a quoted phrase at a NUL byte; stored text goes on.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX) ||
        text.find('\0') != std::string_view::npos) {
        return false;
    }
    bool found = false;
    const int result = tokenizer_->methods.xTokenize(tokenizer_->instance, &found, FTS5_TOKENIZE_QUERY,
                                                     text.data(), static_cast<int>(text.size()), stopAtFirstToken);
    return found && (result == SQLITE_OK || result == SQLITE_DONE);
}

void PathwayIndex::replace(std::string_view project, std::string_view user, std::string_view id,
                           std::string_view text, bool indexed) {
    {
        const bool byPhrase = matchable(text);
        Statement remove(store_.db, byPhrase ? kDeletePathwayRowsByPhraseSql : kDeletePathwayRowsSql);
        int index = 1;
        if (byPhrase) bindText(remove.handle, index++, phraseOf(text));
        bindText(remove.handle, index++, project);
        bindText(remove.handle, index++, user);
        bindText(remove.handle, index, id);
        remove.step();
    }
    if (indexed) insertIndexRow(store_, project, user, id, text);
}

}  // namespace tarnwick::server
