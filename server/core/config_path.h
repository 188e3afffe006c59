#pragma once

// Where the configuration lives, the installation mode and the remote
// server origin. Failures are std::runtime_error with fixed messages,
// except the ConfigErrors passed through from the private-file functions
// and the JSON parser. No state, no locks; safe on any thread.

#include <cstddef>
#include <filesystem>
#include <string>

#include "server/core/json_value.h"

namespace tarnwick::server {

// The configuration file path. Portable layout first: the executable's
// folder (its parent when that folder is named exactly "bin"), then
// config/config.json; returned when anything exists there. Otherwise the
// per-user folder's config/config.json (which need not exist yet).
// Throws std::runtime_error "Cannot resolve native host" (executable path
// unavailable), "Linked native configuration refused" (the portable
// candidate is a symbolic link, dangling or not), "Cannot resolve local
// application data" (no per-user folder); filesystem_error when the kind of
// the candidate cannot be determined.
std::filesystem::path resolveConfigPath();

// As above for a given executable path (the seam tests use).
std::filesystem::path resolveConfigPath(const std::filesystem::path& executable);

// The mode of a parsed configuration document: "client", "server" or
// "client_server"; an empty or absent mode is "client" when serverUrl is
// non-empty, else "client_server". Throws std::runtime_error "Client Mode
// requires serverUrl in the private config/config.json" or "mode must be
// client, server or client_server".
std::string configuredMode(const JsonValue& document);

// Validates a server origin (scheme "https", or "http" for 127.0.0.1 only;
// host; optional port; no path, query, fragment or credentials) and returns
// it without its trailing "/" characters, otherwise unchanged. Throws
// std::runtime_error with "Invalid server origin", "Remote server requires
// HTTPS", "serverUrl must be an origin without credentials, path, query or
// fragment", "Invalid server address", "Invalid server port", "Invalid
// server host" or "Only literal loopback may use HTTP".
std::string normalizeServerOrigin(std::string origin);

// The normalised serverUrl of a document in client mode, "" otherwise.
// Throws what configuredMode and normalizeServerOrigin throw.
std::string configuredServerUrl(const JsonValue& document);

// Largest configuration file readNativeConfig reads, in bytes.
inline constexpr std::size_t kMaxNativeConfigBytes = 65536;

// Re-reads the configuration at resolveConfigPath(): an empty object when
// nothing exists there, else the verified, parsed Tarnwick profile object.
// The file is opened once; whether it exists is decided by that open, so a
// file deleted just before reads as absent, never as a broken file.
// Throws the errors of resolveConfigPath, the ConfigErrors of the private
// file check and of parseJson, std::runtime_error "Native configuration is
// too large" or "Invalid native configuration".
JsonValue readNativeConfig();

// As above for a given configuration file path.
JsonValue readNativeConfig(const std::filesystem::path& configFile);

}  // namespace tarnwick::server
