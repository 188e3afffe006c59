#include "server/context/memory_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <utility>

#include "server/store/statement.h"
#include "server/store/temp_rows.h"

namespace tarnwick::server {
namespace {

// The tokenizer recall_index is declared with (schema: tokenize='unicode61',
// no options).
constexpr const char* kIndexTokenizer = "unicode61";

constexpr const char* kInsertSupportSql = "INSERT OR IGNORE INTO memory_support VALUES(?,?,?,?)";
constexpr const char* kCountSupportSql = "SELECT count(*) FROM memory_support WHERE project=? AND pathway=? AND user=?";
// ?2 unbound (NULL) stands for every user. The sessions of a scope that
// names them are listed in a TEMP table, read once by the one delete.
constexpr const char* kDeleteSupportSql = "DELETE FROM memory_support WHERE project=?1 AND (?2 IS NULL OR user=?2)";
constexpr const char* kSupportSessionsTable = "support_sessions";
constexpr const char* kDeleteSupportOfSessionsSql =
    "DELETE FROM memory_support WHERE project=?1 AND (?2 IS NULL OR user=?2) AND "
    "session IN (SELECT session FROM temp.support_sessions)";

constexpr const char* kDeleteUnbackedSql =
    "DELETE FROM recall_index WHERE project=? AND NOT EXISTS(SELECT 1 FROM records WHERE "
    "kind='pathways' AND records.project=recall_index.project AND records.id=recall_index.id)";
constexpr const char* kDeleteUnbackedOfUserSql =
    "DELETE FROM recall_index WHERE project=? AND user=? AND NOT EXISTS(SELECT 1 FROM records WHERE "
    "kind='pathways' AND records.project=recall_index.project AND records.id=recall_index.id)";

// The rows holding a text's tokens; the columns are compared here, row by
// row, so that a lookup can stop when the request's budget is spent.
constexpr const char* kFindRowsByTextSql = "SELECT rowid,project,user,id FROM recall_index WHERE recall_index MATCH ?";
constexpr const char* kDeleteRowSql = "DELETE FROM recall_index WHERE rowid=?";
// The pathways not looked up, all found in one scan of the index (the id
// test first: it is the cheap one).
constexpr const char* kScannedPathwaysTable = "scanned_pathways";
constexpr const char* kDeleteScannedPathwaysSql =
    "DELETE FROM recall_index WHERE id IN (SELECT id FROM temp.scanned_pathways) AND "
    "(project,user,id) IN (SELECT project,user,id FROM temp.scanned_pathways)";
// How many of a text's tokens the narrowing query names.
constexpr std::size_t kNarrowingTokens = 3;
constexpr const char* kDeleteModeratedRowsSql = "DELETE FROM recall_index WHERE project=? AND id=?";
constexpr const char* kInsertRowSql = "INSERT INTO recall_index(project,user,id,text) VALUES(?,?,?,?)";

// Binds one index row to a statement of kInsertRowSql.
void bindIndexRow(sqlite3_stmt* insert, std::string_view project, std::string_view user, std::string_view id,
                  std::string_view text) {
    bindText(insert, 1, project);
    bindText(insert, 2, user);
    bindText(insert, 3, id);
    bindText(insert, 4, text);
}

void insertIndexRow(RecordStore& store, std::string_view project, std::string_view user, std::string_view id,
                    std::string_view text) {
    Statement insert(store.connection(), kInsertRowSql);
    bindIndexRow(insert.handle, project, user, id, text);
    insert.step();
}

// `text` as an FTS5 string: in double quotes, each double quote doubled.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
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

// Where each token of a text lies (byte offsets into the text).
struct TokenSpan {
    int start;
    int end;
};

int collectSpan(void* spans, int /*flags*/, const char* /*token*/, int length, int start, int end) {
    if (length > 0 && end > start) static_cast<std::vector<TokenSpan>*>(spans)->push_back({start, end});
    return SQLITE_OK;
}

// Whether `column` of the current row is `value`, as SQL's = compares a
// column with a bound text: a text of the same bytes.
bool columnIs(sqlite3_stmt* row, int column, std::string_view value) {
    return sqlite3_column_type(row, column) == SQLITE_TEXT && columnWholeView(row, column) == value;
}

// A statement prepared once and used again for each row of a batch.
class Reused {
public:
    Reused(sqlite3* db, const char* sql) : statement_(db, sql) {}
    sqlite3_stmt* next() {
        sqlite3_reset(statement_.handle);
        sqlite3_clear_bindings(statement_.handle);
        return statement_.handle;
    }
    bool step() { return statement_.step(); }

private:
    Statement statement_;
};

}  // namespace

std::uint64_t addPathwaySupport(RecordStore& store, std::string_view project, std::string_view pathway,
                                std::string_view user, std::string_view session) {
    // Called once per remembered text of an ingest: the two statements are
    // kept prepared on the connection.
    {
        CachedStatement insert(store.statements(), store.connection(), kInsertSupportSql);
        bindText(insert.handle, 1, project);
        bindText(insert.handle, 2, pathway);
        bindText(insert.handle, 3, user);
        bindText(insert.handle, 4, session);
        insert.step();
    }
    CachedStatement count(store.statements(), store.connection(), kCountSupportSql);
    bindText(count.handle, 1, project);
    bindText(count.handle, 2, pathway);
    bindText(count.handle, 3, user);
    if (!count.step()) return 0;
    const std::int64_t support = sqlite3_column_int64(count.handle, 0);
    return support > 0 ? static_cast<std::uint64_t>(support) : 0;
}

void deleteMemorySupport(RecordStore& store, const MemoryScope& scope) {
    std::optional<TempRows> listed;
    if (scope.sessions) {
        if (scope.sessions->empty()) return;
        listed.emplace(store.connection(), kSupportSessionsTable, std::initializer_list<const char*>{"session"});
        for (const std::string& session : *scope.sessions) listed->add({session});
    }
    Statement remove(store.connection(), listed ? kDeleteSupportOfSessionsSql : kDeleteSupportSql);
    bindText(remove.handle, 1, scope.project);
    if (scope.user) bindText(remove.handle, 2, *scope.user);
    remove.step();
}

void deleteUnbackedIndexRows(RecordStore& store, std::string_view project, std::optional<std::string_view> user) {
    Statement remove(store.connection(), user ? kDeleteUnbackedOfUserSql : kDeleteUnbackedSql);
    bindText(remove.handle, 1, project);
    if (user) bindText(remove.handle, 2, *user);
    remove.step();
}

void reindexModeratedPathway(RecordStore& store, std::string_view project, std::string_view user, std::string_view id,
                             std::string_view text, bool indexed) {
    {
        Statement remove(store.connection(), kDeleteModeratedRowsSql);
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

PathwayIndex::PathwayIndex(RecordStore& store, std::chrono::microseconds lookupBudget)
    : store_(store), lookupBudget_(lookupBudget), tokenizer_(std::make_unique<Tokenizer>()) {
    fts5_api* api = fts5InterfaceOf(store_.connection());
    void* context = nullptr;
    if (api == nullptr || api->xFindTokenizer(api, kIndexTokenizer, &context, &tokenizer_->methods) != SQLITE_OK ||
        tokenizer_->methods.xCreate(context, nullptr, 0, &tokenizer_->instance) != SQLITE_OK) {
        tokenizer_->instance = nullptr;
        throw std::runtime_error("Full-text tokenizer unavailable");
    }
}

PathwayIndex::~PathwayIndex() = default;

std::string PathwayIndex::narrowingQuery(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return {};
    std::vector<TokenSpan> spans;
    const int result = tokenizer_->methods.xTokenize(tokenizer_->instance, &spans, FTS5_TOKENIZE_QUERY, text.data(),
                                                     static_cast<int>(text.size()), collectSpan);
    if (result != SQLITE_OK) return {};
    // Longer tokens are rarer, so a few of them narrow the rows most; the
    // original bytes of each, quoted, tokenize to the token the row holds.
    std::stable_sort(spans.begin(), spans.end(),
                     [](const TokenSpan& a, const TokenSpan& b) { return a.end - a.start > b.end - b.start; });
    std::vector<std::string_view> chosen;
    for (const TokenSpan& span : spans) {
        if (chosen.size() == kNarrowingTokens) break;
        const std::string_view token =
            text.substr(static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.end - span.start));
        if (std::find(chosen.begin(), chosen.end(), token) == chosen.end()) chosen.push_back(token);
    }
    std::string query;
    for (const std::string_view token : chosen) {
        if (!query.empty()) query += " AND ";
        query += quoted(token);
    }
    return query;
}

void PathwayIndex::replace(std::string_view project, std::string_view user, std::string_view id, std::string_view text,
                           bool indexed) {
    Pending& pending = pending_[{std::string(project), std::string(user), std::string(id)}];
    pending.text.assign(text);
    pending.indexed = indexed;
}

std::vector<const PathwayIndex::Key*> PathwayIndex::lookUp(std::vector<std::int64_t>& found) {
    std::vector<const Key*> left;
    std::vector<std::string> queries;
    queries.reserve(pending_.size());
    for (const auto& [key, pending] : pending_) {
        queries.push_back(narrowingQuery(pending.text));
        if (!queries.back().empty()) continue;
        // A text without tokens is found by the scan, which then finds the
        // others too at no further cost.
        for (const auto& [other, unused] : pending_) left.push_back(&other);
        return left;
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto spent = [&] {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start) >= lookupBudget_;
    };
    Reused find(store_.connection(), kFindRowsByTextSql);
    auto query = queries.begin();
    for (const auto& [key, pending] : pending_) {
        const std::string& match = *query++;
        if (!left.empty() || spent()) {
            left.push_back(&key);
            continue;
        }
        const auto& [project, user, id] = key;
        sqlite3_stmt* row = find.next();
        bindText(row, 1, match);
        const std::size_t before = found.size();
        bool cut = false;
        while (!cut && find.step()) {
            cut = spent();
            if (!cut && columnIs(row, 1, project) && columnIs(row, 2, user) && columnIs(row, 3, id)) {
                found.push_back(sqlite3_column_int64(row, 0));
            }
        }
        if (cut) {
            found.resize(before);
            left.push_back(&key);
        }
    }
    return left;
}

void PathwayIndex::write() {
    if (pending_.empty()) return;
    std::vector<std::int64_t> found;
    const std::vector<const Key*> left = lookUp(found);
    {
        Reused remove(store_.connection(), kDeleteRowSql);
        for (const std::int64_t row : found) {
            sqlite3_bind_int64(remove.next(), 1, row);
            remove.step();
        }
    }
    if (!left.empty()) {
        TempRows scanned(store_.connection(), kScannedPathwaysTable, {"project", "user", "id"});
        for (const Key* key : left) {
            const auto& [project, user, id] = *key;
            scanned.add({project, user, id});
        }
        Statement remove(store_.connection(), kDeleteScannedPathwaysSql);
        remove.step();
    }
    Reused insert(store_.connection(), kInsertRowSql);
    for (const auto& [key, pending] : pending_) {
        if (!pending.indexed) continue;
        const auto& [project, user, id] = key;
        bindIndexRow(insert.next(), project, user, id, pending.text);
        insert.step();
    }
    pending_.clear();
}

}  // namespace tarnwick::server
