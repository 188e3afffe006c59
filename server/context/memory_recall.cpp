#include "server/context/memory_recall.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/store/record_kinds.h"
#include "server/store/record_status.h"
#include "server/store/statement.h"

namespace tarnwick::server {

namespace {

constexpr std::string_view kTeamScope = "team";

// The full-text search of one user (best bm25 first, at most ?4 rows) joined
// with the pathway records it names; a missing or inactive record (the six
// inactive statuses) is no candidate.
const std::string& recallCandidatesSql() {
    static const std::string sql =
        "SELECT r.body FROM (SELECT coalesce(id,'') AS id,bm25(recall_index) AS score "
        "FROM recall_index WHERE recall_index MATCH ?1 AND project=?2 AND user=?3 "
        "ORDER BY bm25(recall_index) LIMIT ?4) AS hit "
        "JOIN records AS r ON r.kind='pathways' AND r.project=?2 AND r.id=hit.id WHERE " +
        statusNotInSql("r.body", kInactiveStatuses) + " ORDER BY hit.score";
    return sql;
}

bool isTokenByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

JsonValue earlyReply(std::string_view reason) {
    JsonObject reply;
    reply["items"] = JsonValue(JsonArray{});
    reply["reason"] = makeJsonString(reason);
    return JsonValue(std::move(reply));
}

// Every user id of the requester's teams (active members of teams in which
// the requester is an active member), in list order, up to kRecallMaxUsers.
void widenToTeams(const RecordStore& store, std::string_view projectId, const std::string& userId,
                  std::set<std::string>& users) {
    const std::vector<JsonValue> teams = store.listRecords("teams", projectId, kRecallMaxTeams, 0);
    for (const JsonValue& team : teams) {
        const JsonArray& members = team.member("members").asArray();
        const bool counts = std::any_of(members.begin(), members.end(), [&](const JsonValue& m) {
            return !isInactiveRecord(m) && stringMember(m, "userId") == userId;
        });
        if (!counts) continue;
        for (const JsonValue& m : members) {
            if (users.size() >= kRecallMaxUsers) return;
            if (isInactiveRecord(m)) continue;
            std::string mate = stringMember(m, "userId");
            if (!mate.empty()) users.insert(std::move(mate));
        }
    }
}

// One candidate pathway: its body text as stored, parsed only when the
// selection walk reaches it (most candidates after the item cap never are).
struct Candidate {
    std::string text;
    JsonValue body;
    bool parsed = false;

    const JsonValue& value() {
        if (!parsed) {
            body = parseJson(text);
            parsed = true;
        }
        return body;
    }
};

// Pathways whose indexed text matches, grouped by user in byte order and by
// relevance within each user; rows without an active pathway record are left
// out. One statement per user reads the index rows and their records.
std::vector<Candidate> searchedCandidates(const RecordStore& store, std::string_view projectId,
                                          const std::string& expression, const std::set<std::string>& users) {
    std::vector<Candidate> candidates;
    Statement search(store.connection(), recallCandidatesSql().c_str());
    for (const std::string& user : users) {
        sqlite3_reset(search.handle);
        bindText(search.handle, 1, expression);
        bindText(search.handle, 2, projectId);
        bindText(search.handle, 3, user);
        sqlite3_bind_int64(search.handle, 4, kRecallRowsPerUser);
        while (search.step()) {
            candidates.push_back(Candidate{columnText(search.handle), JsonValue(), false});
        }
    }
    return candidates;
}

// Reads `memory` records with one prepared statement per recall.
class MemoryReader {
public:
    MemoryReader(const RecordStore& store, std::string_view projectId)
        : statement_(store.connection(), "SELECT body FROM records WHERE kind='memory' AND project=? AND id=?"),
          projectId_(projectId) {}

    // The parsed body, or null when there is no such record.
    JsonValue read(std::string_view id) {
        sqlite3_reset(statement_.handle);
        bindText(statement_.handle, 1, projectId_);
        bindText(statement_.handle, 2, id);
        if (!statement_.step()) return JsonValue();
        return parseJson(columnText(statement_.handle));
    }

private:
    Statement statement_;
    std::string_view projectId_;
};

// Tells whether a pathway's context references still name active context
// records with the same source hash: one index seek per reference, through
// the store's kept statement (taken on first use, held for the recall).
class FreshnessCheck {
public:
    FreshnessCheck(const RecordStore& store, std::string_view projectId) : store_(store), projectId_(projectId) {}

    bool isFresh(const JsonValue& pathway) {
        for (const JsonValue& ref : pathway.member("contextRefs").asArray()) {
            const std::string sourceHash = stringMember(ref, "sourceHash");
            const std::string filePath = firstStringMember(ref, {"filePath", "path"});
            if (sourceHash.empty() || filePath.empty()) continue;
            if (!statement_) {
                statement_ =
                    std::make_unique<CachedStatement>(store_.statements(), store_.connection(), kRecallFreshContextSql);
            }
            sqlite3_reset(statement_->handle);
            bindText(statement_->handle, 1, projectId_);
            bindText(statement_->handle, 2, filePath);
            bindText(statement_->handle, 3, sourceHash);
            if (!statement_->step()) return false;
        }
        return true;
    }

private:
    const RecordStore& store_;
    std::string_view projectId_;
    std::unique_ptr<CachedStatement> statement_;
};

// What one recall asks for: the caller and its session, the query, and,
// from the payload over the project's settings, the scope, the users whose
// pathways count and the caps.
struct RecallAsk {
    std::string userId;
    std::string sessionKeyHash;
    std::string query;
    std::string scope;
    std::set<std::string> users;
    std::uint64_t itemCap = 0;
    std::uint64_t tokenBudget = 0;
};

// The items a recall sends, and the token estimates they add up to.
struct RecallSelection {
    JsonArray items;
    std::uint64_t tokenSum = 0;
};

// The scope, the users and the caps of `ask`, from the payload over the
// project's `config`.
void readRecallSettings(const RecordStore& store, std::string_view projectId, const JsonValue& payload,
                        const JsonValue& config, RecallAsk& ask) {
    // Any text is taken as the scope (an empty one too); only "team" widens,
    // and only when the project's own configured scope is "team" as well.
    ask.scope = stringMember(payload, "scope", stringMember(config, "scope", std::string(kRecallDefaultScope)));
    const std::string configuredScope = stringMember(config, "scope");

    ask.users = {ask.userId};
    if (ask.scope == kTeamScope && configuredScope == kTeamScope) {
        widenToTeams(store, projectId, ask.userId, ask.users);
    }

    const std::uint64_t limit = unsignedMember(payload, "limit", unsignedMember(config, "topK", kRecallDefaultTopK));
    const std::uint64_t budget =
        unsignedMember(payload, "tokenBudget", unsignedMember(config, "tokenBudget", kRecallDefaultTokenBudget));
    ask.tokenBudget = std::min(budget, kRecallMaxTokenBudget);
    ask.itemCap = limit == 0 ? 1 : std::min(limit, kRecallMaxItems);
}

// The pathways the query matches for the users of `ask`; with no query, the
// project's newest pathways. A query without a token matches none.
std::vector<Candidate> recallCandidates(const RecordStore& store, std::string_view projectId, const RecallAsk& ask) {
    std::vector<Candidate> candidates;
    if (!ask.query.empty()) {
        const std::string expression = recallMatchExpression(ask.query);
        if (!expression.empty()) {
            candidates = searchedCandidates(store, projectId, expression, ask.users);
        }
    } else {
        for (JsonValue& body : store.listRecords(kPathwayKind, projectId, kRecallListedPathways, 0)) {
            candidates.push_back(Candidate{std::string(), std::move(body), true});
        }
    }
    return candidates;
}

// The candidates, in order, that recall sends, up to the item cap and within
// the token budget: an active pathway of one of the users, from another
// session than the caller's, whose source memory is active (and wide, when
// another user's) and whose context references are still fresh.
RecallSelection selectRecallItems(const RecordStore& store, std::string_view projectId, const RecallAsk& ask,
                                  std::vector<Candidate>& candidates) {
    RecallSelection selection;
    FreshnessCheck freshness(store, projectId);
    MemoryReader memories(store, projectId);
    for (Candidate& entry : candidates) {
        if (selection.items.size() >= ask.itemCap) break;
        const JsonValue& candidate = entry.value();
        const std::string owner = stringMember(candidate, "userId");
        if (ask.users.count(owner) == 0) continue;
        if (isInactiveRecord(candidate)) continue;
        if (!ask.sessionKeyHash.empty() && stringMember(candidate, "sessionKeyHash") == ask.sessionKeyHash) {
            continue;
        }
        const JsonValue source = memories.read(stringMember(candidate, "sourceMemoryId"));
        if (source.isNull() || isInactiveRecord(source)) continue;
        if (owner != ask.userId && !boolMember(source, "wide", false)) continue;
        if (!freshness.isFresh(candidate)) continue;
        const std::string memoryText = stringMember(candidate, "memoryText");
        const std::uint64_t estimate = recallTokenEstimate(memoryText);
        if (selection.tokenSum + estimate > ask.tokenBudget) continue;

        JsonObject item = candidate.asObject();
        item["tokenCount"] = JsonValue(estimate);
        item["summary"] = JsonValue(memoryText);
        item["kind"] = candidate.member("memoryType");
        item["corroborationCount"] = candidate.member("supportCount");
        item["stale"] = JsonValue(false);
        item["scope"] = makeJsonString(ask.scope);
        item["source"] = makeJsonString("local_memory");
        selection.items.emplace_back(std::move(item));
        selection.tokenSum += estimate;
    }
    return selection;
}

// Writes the `recalls` record of one recall.
void logRecall(RecordStore& store, std::string_view projectId, const RecallAsk& ask, const RecallSelection& selection) {
    JsonObject log;
    log["userId"] = makeJsonString(ask.userId);
    log["sessionKeyHash"] = makeJsonString(ask.sessionKeyHash);
    log["itemCount"] = JsonValue(static_cast<std::uint64_t>(selection.items.size()));
    log["tokenCount"] = JsonValue(selection.tokenSum);
    log["scope"] = makeJsonString(ask.scope);
    store.putRecord(kRecallKind, projectId, log, false);
}

// The reply of a completed recall; `candidateCount` candidates were found.
JsonValue completedReply(std::string_view projectId, const JsonValue& payload, const RecallAsk& ask,
                         RecallSelection selection, std::size_t candidateCount) {
    const JsonValue& paths = payload.member("paths");
    JsonObject reply;
    reply["ok"] = JsonValue(true);
    reply["memories"] = JsonValue(selection.items);
    reply["tokenCount"] = JsonValue(selection.tokenSum);
    reply["tokenEstimate"] = JsonValue(selection.tokenSum);
    reply["injectedTokens"] = JsonValue(selection.tokenSum);
    reply["tokenBudget"] = JsonValue(ask.tokenBudget);
    reply["paths"] = paths.isArray() ? paths : JsonValue(JsonArray{});
    reply["droppedByCap"] = JsonValue(static_cast<std::uint64_t>(candidateCount - selection.items.size()));
    reply["scope"] = makeJsonString(ask.scope);
    reply["projectId"] = makeJsonString(projectId);
    reply["source"] = makeJsonString("sqlite");
    reply["items"] = JsonValue(std::move(selection.items));
    return JsonValue(std::move(reply));
}

}  // namespace

std::vector<std::string> recallQueryTokens(std::string_view query) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    const std::size_t n = query.size();
    while (i < n && tokens.size() < kRecallMaxQueryTokens) {
        if (!isTokenByte(query[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < n && isTokenByte(query[i])) ++i;
        if (i - start >= kRecallMinTokenLength) {
            tokens.emplace_back(query.substr(start, i - start));
        }
    }
    return tokens;
}

std::string recallMatchExpression(std::string_view query) {
    std::string expression;
    for (const std::string& token : recallQueryTokens(query)) {
        if (!expression.empty()) expression.append(" OR ");
        // Tokens hold only [A-Za-z0-9_], so quoting needs no escaping.
        expression.push_back('"');
        expression.append(token);
        expression.push_back('"');
    }
    return expression;
}

std::uint64_t recallTokenEstimate(std::string_view memoryText) {
    const std::uint64_t estimate = (static_cast<std::uint64_t>(memoryText.size()) + 3) / 4;
    return estimate == 0 ? 1 : estimate;
}

JsonValue recallMemories(RecordStore& store, std::string_view projectId, const JsonValue& payload) {
    RecallAsk ask;
    ask.userId = firstStringMember(payload, {"userId", "user_id"});
    ask.sessionKeyHash = firstStringMember(payload, {"sessionKeyHash", "session_key_hash"});
    ask.query = firstStringMember(payload, {"query", "queryText"});
    if (ask.userId.empty()) {
        return earlyReply("user_scope_required");
    }

    // One read snapshot for the whole recall (and its log write): a savepoint
    // opens a transaction of its own or nests inside the caller's.
    StoreSavepoint snapshot(store.connection(), "memory_recall");
    const JsonValue config = store.getRecord(kRecallConfigKind, projectId, kRecallConfigId);
    if (!boolMember(config, "enabled", true)) {
        return earlyReply("recall_disabled");
    }
    readRecallSettings(store, projectId, payload, config, ask);

    std::vector<Candidate> candidates = recallCandidates(store, projectId, ask);
    RecallSelection selection = selectRecallItems(store, projectId, ask, candidates);
    if (boolMember(payload, "record", false)) {
        logRecall(store, projectId, ask, selection);
    }

    snapshot.release();
    return completedReply(projectId, payload, ask, std::move(selection), candidates.size());
}

HttpResponse handleRecallPreview(RecordStore& store, std::string_view projectId, const JsonValue& payload) {
    return jsonResponse(200, serializeJson(recallMemories(store, projectId, payload)));
}

}  // namespace tarnwick::server
