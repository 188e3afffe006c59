#pragma once

// The stored API keys: records of kind "apiKeys" in project "", each holding
// the sha256Hex of its secret as `keyHash` (never the secret itself).

#include <optional>
#include <string>
#include <string_view>

#include "server/store/record_store.h"

namespace tarnwick::server {

// The stored body text of the API key whose `keyHash` is `keyHash`, whatever
// its status; nothing when no key has that hash. Runs the store's kept
// statement, as it is asked once per request. Caller holds a StoreHold.
// Throws std::runtime_error on a storage failure.
std::optional<std::string> apiKeyBodyByHash(RecordStore& store, std::string_view keyHash);

}  // namespace tarnwick::server
