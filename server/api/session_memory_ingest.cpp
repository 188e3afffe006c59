// The session-memory step of "contextIngest": the memory clear, the savings
// events and the memory entries with their pathways.

#include <string>
#include <utility>
#include <vector>

#include "server/api/ingest_routes.h"
#include "server/context/memory_index.h"
#include "server/context/session_memory.h"
#include "server/core/config_error.h"
#include "server/core/digest.h"
#include "server/store/record_kinds.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kUserScope = "user";
constexpr std::string_view kProjectScope = "project";

// The clear the payload asks for; the 403 reply for a client clearing the
// whole project.
std::optional<HttpResponse> clearMemory(const RouteCall& call) {
    const JsonValue& payload = call.payload();
    const std::string user = stringMember(payload, "userId", "");
    // The user is required for every scope, project included, so this is tested before the scope
    // is read.
    if (user.empty()) throw ConfigError("Memory clear needs user scope");
    const std::string scope = stringMember(payload, "memoryClearScope", "");
    if (scope == kProjectScope && !call.isOwner()) return jsonError(403, kServerOwnerRequiredCode);
    const JsonArray& hashes = payload.member("memoryClearSessionKeyHashes").asArray();
    // Listed session hashes bound the clear by themselves, so the scope may then be left out.
    // Without hashes, "user" or "project" must be spelled out, and a forgotten member cannot turn
    // into a wide clear.
    if (hashes.empty() && scope != kUserScope && scope != kProjectScope) {
        throw ConfigError("Memory clear needs explicit scope");
    }

    MemoryClear clear{call.projectId(), user, scope == kProjectScope, {}};
    clear.sessions.reserve(hashes.size());
    for (const JsonValue& hash : hashes) clear.sessions.push_back(hash.asString());
    clearSessionMemory(call.store, clear);
    return std::nullopt;
}

// The memory entries in the order they are taken: the payload's `memories`;
// when empty, those of the `snapshot` object; when still empty, the
// `sessions` of `sessionMemory`; then an object `memory`.
std::vector<const JsonValue*> memoryEntries(const JsonValue& payload) {
    // The three lists are alternatives and are never merged, while the single object is added to
    // whichever was chosen. With 2 `memories`, 3 in `snapshot` and an object `memory`, the result
    // has 3 entries: the 2 and the object.
    const JsonArray* list = &payload.member("memories").asArray();
    const JsonValue& snapshot = payload.member("snapshot");
    if (list->empty() && snapshot.isObject()) list = &snapshot.member("memories").asArray();
    if (list->empty()) list = &payload.member("sessionMemory").member("sessions").asArray();

    std::vector<const JsonValue*> entries;
    entries.reserve(list->size() + 1);
    for (const JsonValue& entry : *list) entries.push_back(&entry);
    const JsonValue& single = payload.member("memory");
    if (single.isObject()) entries.push_back(&single);
    return entries;
}

// A client's events carry its own user, so that it may send them again and
// no one else may replace them; an event naming another user's record is
// skipped.
void storeSavingsEvents(const RouteCall& call) {
    for (const JsonValue& event : call.payload().member("sessionMemory").member("savingsEvents").asArray()) {
        if (!event.isObject()) continue;
        const std::string id = stringMember(event, "id", "");
        if (id.empty() || !ingestMayReplace(call, kSavingsKind, id)) continue;
        JsonObject record = event.asObject();
        if (!call.isOwner()) record["userId"] = JsonValue(call.userId());
        stripCallerProjectKey(record);
        call.store.putRecord(kSavingsKind, call.projectId(), record, false);
    }
}

}  // namespace

std::optional<HttpResponse> ingestSessionMemory(const RouteCall& call, IngestCounts& counts) {
    const JsonValue& payload = call.payload();
    const bool clearing = boolMember(payload, "memoryCleared", false);
    if (clearing) {
        if (auto refusal = clearMemory(call)) return refusal;
    }
    const std::vector<const JsonValue*> entries = memoryEntries(payload);
    storeSavingsEvents(call);
    // A clearing report stores no memory of its own.
    if (clearing || entries.empty()) return std::nullopt;

    RecordStore& store = call.store;
    const std::string& project = call.projectId();
    PathwayIndex index(store);
    for (const JsonValue* entry : entries) {
        if (!entry->isObject()) continue;
        std::string user = firstStringMember(*entry, {"userId", "user_id"});
        if (user.empty()) user = stringMember(payload, "userId", "");
        if (!call.isOwner() && user != call.userId()) throw ConfigError("Invalid memory user scope");
        const std::string session = firstStringMember(*entry, {"sessionKeyHash", "session_key_hash"});
        if (session.empty()) continue;

        const std::string memoryId = derivedId({project, user, session});
        JsonObject record = entry->asObject();
        record["id"] = JsonValue(memoryId);
        record["userId"] = JsonValue(user);
        record["sessionKeyHash"] = JsonValue(session);
        stripCallerProjectKey(record);
        store.putRecord(kMemoryKind, project, record, false);
        storeSessionPathways(store, index, MemorySession{project, user, session, memoryId}, *entry);
        ++counts.memories;
    }
    index.write();
    return std::nullopt;
}

}  // namespace tarnwick::server
