/*
 * Edits the JSON object of a project record on its way in and out. setProjectKey and
 * stripProjectKeyMembers change a body in place, while the two reply functions take the record by
 * value and hand back the edited one. A caller's body has to be stripped before setProjectKey, or
 * the new hash and prefix are erased.
 */
#include "server/governance/project_records.h"

#include <string>
#include <utility>

#include "server/core/digest.h"

namespace tarnwick::server {

JsonValue readProjectRecord(const RecordStore& store, std::string_view projectId) {
    return store.getRecord(kProjectRecordKind, "", projectId);
}

JsonValue projectRecordForReply(JsonValue record) {
    if (!record.isObject()) return record;
    record.mutableObject().erase(std::string(kProjectKeyMember));
    record.mutableObject().erase(std::string(kProjectKeyHashMember));
    return record;
}

JsonValue projectRecordWithKey(JsonValue record, std::string_view key) {
    if (!record.isObject()) return record;
    record = projectRecordForReply(std::move(record));
    record.mutableObject()[std::string(kProjectKeyMember)] = JsonValue(key);
    return record;
}

void setProjectKey(JsonObject& record, std::string_view key) {
    record.erase(std::string(kProjectKeyMember));
    record[std::string(kProjectKeyHashMember)] = JsonValue(sha256Hex(key));
    // A key of 20 bytes leaves its first 16 here.
    record[std::string(kProjectKeyPrefixMember)] = JsonValue(key.substr(0, kProjectKeyPrefixLength));
}

void stripProjectKeyMembers(JsonObject& body) {
    body.erase(std::string(kProjectKeyHashMember));
    body.erase(std::string(kProjectKeyPrefixMember));
}

}  // namespace tarnwick::server
