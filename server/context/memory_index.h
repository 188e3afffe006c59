#pragma once

// Upkeep of the two memory tables that hold no records: `recall_index`, the
// full-text rows through which pathways are recalled, and `memory_support`,
// the agent sessions that back each pathway. Every write to either table is
// made here (the session-memory ingest, moderation, the memory clear and the
// memory wipe), so how their rows are found is decided in this one file.
//
// The caller holds a StoreHold and, for work that must be one unit, a
// transaction or savepoint; nothing here opens one. Every function throws
// std::runtime_error with SQLite's message (or "SQLite bind failed") when a
// statement fails.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "server/store/record_store.h"

namespace tarnwick::server {

// Which memory of `project` a clear or wipe removes: every user's or only
// `user`'s; every session or only those whose key hash is in `sessions`.
struct MemoryScope {
    std::string_view project;
    std::optional<std::string_view> user;
    std::optional<std::vector<std::string>> sessions;
};

// Records that `session` of `user` backs `pathway` in `project` (one row per
// session, however often it is reported) and returns the support: the number
// of distinct sessions of that user backing the pathway, this one included,
// so at least 1.
std::uint64_t addPathwaySupport(RecordStore& store, std::string_view project, std::string_view pathway,
                                std::string_view user, std::string_view session);

// Deletes the memory_support rows of `scope`, so that a statement reported
// again after a clear counts only the sessions that still exist. A listed
// session matches by its whole key hash, NUL bytes included; an empty list
// names none.
void deleteMemorySupport(RecordStore& store, const MemoryScope& scope);

// Deletes the recall_index rows of `project` (only `user`'s, when given)
// whose pathway record no longer exists.
void deleteUnbackedIndexRows(RecordStore& store, std::string_view project, std::optional<std::string_view> user);

// Moderation's change of one pathway: every index row of the pathway `id` in
// `project` goes, whoever's it is; when `indexed`, one row of `user` holding
// `text` comes back.
void reindexModeratedPathway(RecordStore& store, std::string_view project, std::string_view user, std::string_view id,
                             std::string_view text, bool indexed);

// How long the index lookups of one request may take between them before
// the pathways not yet looked up are left to one scan of the whole index
// (PathwayIndex): enough for the lookups of an ordinary request of a hundred
// pathways into 100,000 index rows (10 to 30 ms), about one scan of that
// index (35 to 95 ms on a loaded development machine).
inline constexpr std::chrono::milliseconds kPathwayLookupBudget{50};

// The index rows of the pathways of one request, which may carry thousands
// of texts. Project, user and id are unindexed columns: finding a pathway's
// rows by them alone reads the whole index. But a pathway's rows always hold
// the pathway's own text (its id is derived from it), so they are looked up
// through a full-text query on that text's longest tokens, which usually
// visits a few rows. Chosen texts can make every lookup visit most of the
// index (texts sharing their longest tokens with many rows), so the lookups
// of one request get kPathwayLookupBudget between them; the pathways left
// when it is spent, or all of them when a text gives no token to look up,
// are found in one scan of the index by their columns. A request thus costs
// at most about the budget plus one scan, whatever its texts: a lookup stops
// at the first row it reads after the budget, and one that reads no row at
// all (tokens that never stand in one row) walks no more than the three
// tokens' lists of rows.
//
// The changes are collected and written together: all lookups, then all
// deletions, then all insertions, since a full-text query after a write in
// the same transaction would make FTS5 flush the pending changes to a
// segment of their own each time. Lives for one request, on one thread.
class PathwayIndex {
public:
    // Finds the index's tokenizer on the store's connection. `lookupBudget`
    // is the time the lookups of each write() may take (zero: every pathway
    // is found by the scan). Throws std::runtime_error when the tokenizer
    // cannot be set up.
    explicit PathwayIndex(RecordStore& store, std::chrono::microseconds lookupBudget = kPathwayLookupBudget);
    ~PathwayIndex();
    PathwayIndex(const PathwayIndex&) = delete;
    PathwayIndex& operator=(const PathwayIndex&) = delete;

    // Notes that every index row of the pathway `id` of `user` in `project`
    // is to go and, when `indexed`, exactly one row holding `text` is to
    // come back. A later note for the same pathway replaces an earlier one.
    // Nothing is written until write().
    void replace(std::string_view project, std::string_view user, std::string_view id, std::string_view text,
                 bool indexed);

    // Applies and forgets the notes: every deletion, then every insertion.
    // The caller's transaction makes them one unit with its other writes.
    void write();

    // The full-text query that finds every row holding `text`: its (at most
    // three) longest distinct tokens, each quoted, joined by AND; "" when the
    // text gives the tokenizer no token. Only the tokens' own bytes are
    // quoted, and the tokenizer never counts a NUL byte in a token, so the
    // query holds no NUL even when the text does. Exposed for the tests.
    std::string narrowingQuery(std::string_view text);

private:
    struct Tokenizer;
    using Key = std::tuple<std::string, std::string, std::string>;  // project, user, id
    struct Pending {
        std::string text;
        bool indexed = false;
    };
    // Looks up the rows of the noted pathways, into `found`, while the
    // budget lasts; returns the pathways left to the scan.
    std::vector<const Key*> lookUp(std::vector<std::int64_t>& found);

    RecordStore& store_;
    std::chrono::microseconds lookupBudget_;
    std::unique_ptr<Tokenizer> tokenizer_;
    std::map<Key, Pending> pending_;
};

}  // namespace tarnwick::server
