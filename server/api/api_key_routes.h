#pragma once

// API keys of client tools and the owner token: create, rotate and revoke a
// key (kind apiKeys, project ""), rotate the owner token (data/owner.json),
// and refuse the automatic-rotation settings. Every route here is the
// owner's; the router has admitted the caller before a handler runs.
//
// A key record holds only the SHA-256 hex of its secret and the secret's
// first kKeyPrefixLength characters; the secret is shown once, in the reply
// that creates or rotates it.

#include <cstddef>
#include <string_view>

#include "server/api/route_table.h"
#include "server/store/record_kinds.h"

namespace tarnwick::server {

inline constexpr std::size_t kKeyPrefixLength = 12;
inline constexpr std::string_view kDefaultKeyLabel = "Client";
// Domain of the placeholder e-mail address of a key's client user.
inline constexpr std::string_view kClientEmailDomain = "@localhost";

// Adds the routes at DispatchStage::apiKeys: adminApiKeyCreate,
// adminApiKeyRotate, adminApiKeyRevoke, adminAccountApiKeyRotate, and the
// refused adminApiKeyRotation, adminAccountApiKeyRotation and
// adminProjectKeyRotation (any method: 400
// self_hosted_keys_use_explicit_rotation, nothing read or written).
void registerApiKeyRoutes(ApiRouteTable& table);

}  // namespace tarnwick::server
