#pragma once

// The identity object of the installation's owner.

#include <string_view>

#include "server/core/json_value.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// E-mail address reported for an owner whose users record has none.
inline constexpr std::string_view kOwnerPlaceholderEmail = "owner@localhost";
inline constexpr std::string_view kDefaultAccountName = "Local Tarnwick";
inline constexpr std::string_view kDefaultOwnerName = "Local owner";

// The owner's summary: {ok:true, token, account:{id, accountId, name,
// apiKey}, user:{id, userId, accountId, name, displayName, email, role
// "owner", accountRole "owner"}}, from the store's identity, the owner's
// users record and the settings record "account" (both of project "",
// either may be absent; their status is not looked at). `token` and
// account.apiKey hold the owner token: callers replace them before any
// reply. Reads only. Caller holds a StoreHold. Throws std::runtime_error on
// storage failure and ConfigError for a stored body that is not JSON.
JsonValue accountSummary(RecordStore& store, const StoreHold& hold);

}  // namespace tarnwick::server
