#pragma once

// Re-aiming outgoing API requests at the installation's configured target:
// the remote server in client mode, the own listener otherwise.

#include "server/cli/http_client.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::server {

// A URL addresses the API when it contains the API base path followed by
// "/"; the first occurrence counts.
inline constexpr std::string_view kApiMarker = "/g7c5f3b81d6e2/";

// Sent with the configured token in client mode.
inline constexpr std::string_view kAuthorizationHeader = "Authorization";
inline constexpr std::string_view kApiKeyHeader = "X-TarnWick-Api-Key";

inline constexpr const char* kInitializeFirstMessage = "Initialize the local Tarnwick server before using project APIs";
inline constexpr const char* kInvalidSharedConfigurationMessage = "Invalid shared server configuration";
inline constexpr const char* kTargetChangedMessage = "Configured server changed; request not sent";

// The host at which this machine reaches a listener bound to `listenHost`:
// the wildcard addresses "0.0.0.0" and "::" become "127.0.0.1"; any other
// host is itself.
std::string reachableListenerHost(std::string_view listenHost);

// resolveApiTarget for the configuration file at resolveConfigPath().
HttpClientRequest resolveApiTarget(HttpClientRequest request);

// Returns `request` re-aimed by the configuration file `configFile` (read
// afresh on every call; the data root is the folder two levels above it).
// A URL without kApiMarker is returned unchanged, and so is a URL beginning
// "http://127.0.0.1:" while no configuration file exists. Otherwise the
// scheme, host, port and leading path before the marker are replaced by the
// target origin: in client mode the configured serverUrl; in the other modes
// the own listener ("https" when tls.certificate is set), at
// reachableListenerHost of the listener host and its port. `caFile` becomes
// serverCaFile, or outside client mode tls.certificate (relative paths taken
// under the data root), or empty. In client mode a non-empty serverToken
// sets kAuthorizationHeader ("Bearer " + token) and kApiKeyHeader. Method,
// body, timeouts and other headers stay. A request with aimedForMode set
// carries a credential chosen for a configuration in that mode: unless the
// file is in the same mode and its target origin is the one the URL already
// has, it is refused with std::runtime_error kTargetChangedMessage, so the
// credential never follows the file elsewhere. Throws std::runtime_error
// kInitializeFirstMessage (no configuration file, URL not loopback HTTP),
// kInvalidSharedConfigurationMessage (larger than 65536 bytes, not an object,
// not a Tarnwick profile), the ConfigErrors of the private-file check and of
// parseJson, and the errors of configuredMode and normalizeServerOrigin.
HttpClientRequest resolveApiTarget(HttpClientRequest request, const std::filesystem::path& configFile);

}  // namespace tarnwick::server
