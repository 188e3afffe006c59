#pragma once

// The private configuration file config/config.json and the values the
// program runs with.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::server {

// Largest configuration file that is read, in bytes.
inline constexpr std::size_t kMaxConfigFileBytes = 65536;

// The fixed API base path every route lives under.
inline constexpr std::string_view kApiBasePath = "/g7c5f3b81d6e2";

// Relative location of the configuration file under the data root.
inline constexpr std::string_view kConfigFileRelativePath = "config/config.json";

// Relative location of the SQLite database under the data root.
inline constexpr std::string_view kDatabaseRelativePath = "data/tarnwick.sqlite";

// The profile written when config/config.json is missing (357 bytes).
extern const std::string_view kDefaultProfileText;

// How long the whole read of one request (TLS handshake, head and body) may
// take, however steadily its bytes trickle in: the per-read time-outs alone
// would let a client that sends one byte every few seconds hold a worker for
// as long as it likes.
inline constexpr std::int32_t kRequestReadDeadlineMs = 30000;
// How long an accepted connection may stay silent before its first byte:
// past it the connection is closed without a reply, so idle sockets cannot
// pile up in the server's reader.
inline constexpr std::int32_t kIdleConnectionLimitMs = 10000;

// Settings of the HTTP(S) listener. Plain value type; the member defaults
// are those of a bare object, loadLocalConfig sets the working values.
struct HttpServerSettings {
    std::string listenHost = "127.0.0.1";
    std::string certificateFile;  // UTF-8 path; empty means no TLS
    std::string privateKeyFile;   // UTF-8 path
    std::uint16_t port = 8080;
    std::string apiBasePath = std::string(kApiBasePath);
    std::uint64_t workerCount = 8;
    std::uint64_t backlog = 1024;
    std::uint64_t maxRequestBytes = 1048576;
    std::int32_t receiveTimeoutMs = 5000;
    std::int32_t sendTimeoutMs = 5000;
    // Not a configuration setting: always kRequestReadDeadlineMs in a
    // serving process; tests shorten it.
    std::int32_t requestReadDeadlineMs = kRequestReadDeadlineMs;
    // Not a configuration setting either: always kIdleConnectionLimitMs in
    // a serving process; tests shorten it.
    std::int32_t idleConnectionLimitMs = kIdleConnectionLimitMs;
};

// Everything the program takes from its configuration. Plain value type.
// A value returned by loadLocalConfig has an absolute dataRoot, a mode of
// "client", "server" or "client_server", absolute (or empty) TLS paths and
// values within the configured bounds.
struct LocalConfig {
    HttpServerSettings server;
    std::filesystem::path dataRoot;
    std::filesystem::path databasePath;
    std::filesystem::path certificatePath;
    std::filesystem::path privateKeyPath;
    std::string mode = "client_server";
    std::string serverUrl;    // normalised origin in client mode, else empty
    std::string serverToken;  // secret: never print, log or put in a message
    std::uint64_t storageMaximumMiB = 1024;
    std::uint64_t retentionDays = 90;
    // One line for each value that was read leniently (a negative number
    // taken as absent, a fraction cut off, digits in a string), naming the
    // member; the program entry writes them to standard error.
    std::vector<std::string> warnings;
};

// Loads <dataRoot>/config/config.json into a LocalConfig.
// Makes dataRoot absolute and private (protectPrivateDirectory), writes the
// default profile when the file is missing, verifies and reads the file
// through one descriptor, parses and validates it, resolves the TLS paths
// under the data root and protects the data/ folder.
// Returns the loaded configuration (by value).
// Throws ConfigError with a fixed message for a bad file ("Invalid private
// configuration", "Configuration must be a Tarnwick profile object",
// "Invalid listener port", "Both TLS certificate and key are required",
// "LAN listeners require TLS certificate and key", "Remote serverUrl
// requires HTTPS", "Invalid storage bounds"), also for a present value
// that cannot be used: a `listener` or `tls` that is neither null nor an
// object ("listener is invalid in config/config.json", likewise "tls"), a
// `storage` that is not an object ("Invalid storage bounds"), a `port`,
// `maximumMiB` or `retentionDays` that is neither null, a number nor a
// string of decimal digits (the port's or the bounds' message); passes through the
// ConfigErrors of the private-file functions and of parseJson, the
// std::runtime_errors of configuredMode and normalizeServerOrigin and the
// std::filesystem errors of path handling. Side effects (created data root,
// created default file) remain when a later step fails. No locks; runs on
// the caller's thread.
LocalConfig loadLocalConfig(const std::filesystem::path& dataRoot);

}  // namespace tarnwick::server
