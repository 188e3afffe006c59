#pragma once

// Upkeep of the two memory tables that hold no records: `recall_index`, the
// full-text rows through which pathways are recalled, and `memory_support`,
// the agent sessions that back each pathway. Every write to either table is
// made here (the session-memory ingest, moderation, the memory clear and the
// memory wipe), so how their rows are found is decided in this one file.
//
// The caller holds store.mutex and, for work that must be one unit, a
// transaction or savepoint; nothing here opens one. Every function throws
// std::runtime_error with SQLite's message (or "SQLite bind failed") when a
// statement fails.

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

// The index rows of the pathways of one request, which may carry thousands
// of texts. A pathway's rows always hold the pathway's own text (its id is
// derived from it), so they are found through a full-text query on that
// text's longest tokens rather than by reading every row of the index; a
// text that gives the tokenizer nothing to match (no tokens, or a NUL byte)
// is looked for by its columns alone. The changes are collected and written
// together, deletions first: a full-text query over rows written in the
// same transaction would make FTS5 flush them to a segment of their own
// each time. Lives for one request, on one thread.
class PathwayIndex {
public:
    // Finds the index's tokenizer on the store's connection. Throws
    // std::runtime_error when the tokenizer cannot be set up.
    explicit PathwayIndex(RecordStore& store);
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
    // text gives the tokenizer no token or holds a NUL byte. Exposed for the
    // tests.
    std::string narrowingQuery(std::string_view text);

private:
    struct Tokenizer;
    struct Pending {
        std::string text;
        bool indexed = false;
    };
    RecordStore& store_;
    std::unique_ptr<Tokenizer> tokenizer_;
    std::map<std::tuple<std::string, std::string, std::string>, Pending> pending_;
};

}  // namespace tarnwick::server
