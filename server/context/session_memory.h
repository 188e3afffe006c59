#pragma once

// What the session memory of agents turns into in the store: the pathways
// derived from a session's memory statements (one record per user and
// statement text, its support the number of that user's sessions making the
// statement, its recall row in the index), and the memory clear that a
// client asks for before it reports again.
//
// The caller holds a StoreHold and the write transaction of its request.
// Every function throws std::runtime_error with SQLite's message on a
// storage failure, and the store's ConfigError "Record exceeds limit" for a
// record body over its limit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/context/memory_index.h"
#include "server/core/json_value.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// The members of a memory entry whose texts become pathways, in the order
// they are taken; each becomes the pathways' `memoryType`.
inline constexpr std::array<std::string_view, 6> memoryTypeKeys = {
    "memorySummary", "memoryFacts", "memoryDecisions", "memoryConstraints", "memoryOpenQuestions", "memoryNextSteps"};

// Longest memory text that makes a pathway, in bytes.
inline constexpr std::size_t kMaxMemoryTextBytes = 8192;

// min(log1p(support) / 5 + 0.5, 1): 0.638629 for one session, 1 from twelve.
double pathwayStrength(std::uint64_t support);

// The status a pathway gets on a report, first rule that holds: a stored
// inactive pathway keeps its status; an inactive entry gives its own;
// support 2 or more gives "stable"; otherwise "candidate".
std::string pathwayStatus(const JsonValue& storedPathway, const JsonValue& entry, std::uint64_t support);

// The texts of one memory type member: the elements of an array, or the
// value itself; only non-empty texts of at most kMaxMemoryTextBytes, in
// order. The views point into `value`.
std::vector<std::string_view> memoryTexts(const JsonValue& value);

// Where a session's memory came from.
struct MemorySession {
    std::string_view project;
    std::string_view user;
    std::string_view session;   // the session's key hash
    std::string_view memoryId;  // id of the session's memory record
};

// Derives the pathways of one memory entry: for each text of each key of
// memoryTypeKeys, in order, the session's support row, the pathway record
// (written whole: id, memoryId, userId, sourceMemoryId, sessionKeyHash,
// memoryType, memoryText, status, supportCount, strength, contextRefs) and
// its index row, which an inactive pathway does not get (noted in `index`;
// the caller writes it). Returns the number of pathways written.
std::size_t storeSessionPathways(RecordStore& store, PathwayIndex& index, const MemorySession& origin,
                                 const JsonValue& entry);

// One memory clear, in `project`: the memory and pathway records of `user`
// (of every user when `wholeProject`), or only those of `user`'s sessions
// in `sessions` when that is not empty (a session matches by its exact key
// hash); the support rows of the same sessions; and the index rows left
// without their pathway (of `user`, or of the whole project for
// `wholeProject`). One unit: all of it or nothing.
struct MemoryClear {
    std::string_view project;
    std::string_view user;
    bool wholeProject = false;
    std::vector<std::string> sessions;
};
void clearSessionMemory(RecordStore& store, const MemoryClear& clear);

}  // namespace tarnwick::server
