#pragma once

// How project records hold their key and how they leave the server. A stored
// project keeps only the hash and the first characters of its key; replies
// show the prefix and never the hash. The full key is added back only by the
// two replies that create or rotate it.

#include <cstddef>
#include <string_view>

#include "server/core/json_value.h"
#include "server/store/record_kinds.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// The stored record of `projectId` (JSON null when there is none), whatever
// its status. Caller holds a StoreHold. Throws as RecordStore::getRecord.
JsonValue readProjectRecord(const RecordStore& store, std::string_view projectId);

// Members of a stored project record that identify its key.
inline constexpr std::string_view kProjectKeyMember = "projectKey";
inline constexpr std::string_view kProjectKeyHashMember = "projectKeyHash";
inline constexpr std::string_view kProjectKeyPrefixMember = "projectKeyPrefix";
// Length of the key prefix a project record keeps for display.
inline constexpr std::size_t kProjectKeyPrefixLength = 16;

// `record` as a reply shows it: without `projectKey` and `projectKeyHash`,
// every other member (the prefix included) kept. A value that is not an
// object is returned unchanged.
JsonValue projectRecordForReply(JsonValue record);

// projectRecordForReply(record) with `projectKey` set to `key`: the record
// as the replies that create or rotate the key show it. A value that is not
// an object is returned unchanged.
JsonValue projectRecordWithKey(JsonValue record, std::string_view key);

// Makes `key` the project's key in the body about to be stored: sets
// `projectKeyHash` (sha256Hex of the key) and `projectKeyPrefix` (its first
// kProjectKeyPrefixLength bytes) and removes any `projectKey`.
void setProjectKey(JsonObject& record, std::string_view key);

// Removes the members that only setProjectKey may write (`projectKeyHash`,
// `projectKeyPrefix`) from a body built from a caller's payload.
void stripProjectKeyMembers(JsonObject& body);

}  // namespace tarnwick::server
