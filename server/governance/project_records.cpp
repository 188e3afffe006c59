#include "server/governance/project_records.h"

#include <string>
#include <utility>

namespace tarnwick::server {

JsonValue projectRecordForReply(JsonValue record) {
    if (!record.isObject()) return record;
    record.object.erase(std::string("projectKey"));
    record.object.erase(std::string(kProjectKeyHashMember));
    return record;
}

}  // namespace tarnwick::server
