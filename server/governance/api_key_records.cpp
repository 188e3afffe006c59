/*
 * Finds one stored API key by its hash, using a cached statement with the hash as bound parameter.
 */
#include "server/governance/api_key_records.h"

#include "server/store/statement.h"

namespace tarnwick::server {
namespace {

// A row without `keyHash` extracts as SQL NULL, which equals nothing, so it never matches.
constexpr const char* kApiKeyLookupSql =
    "SELECT body FROM records WHERE kind='apiKeys' AND project='' "
    "AND json_extract(body,'$.keyHash')=? LIMIT 1";

}  // namespace

std::optional<std::string> apiKeyBodyByHash(RecordStore& store, std::string_view keyHash) {
    CachedStatement lookup(store.statements(), store.connection(), kApiKeyLookupSql);
    bindText(lookup.handle, 1, keyHash);
    if (!lookup.step()) return std::nullopt;
    return columnText(lookup.handle);
}

}  // namespace tarnwick::server
