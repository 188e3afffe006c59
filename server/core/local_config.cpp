/*
 * Builds the program's settings from the private profile, creating a default profile when there is
 * none. The data root is made absolute and private first, because the profile, the TLS files and
 * the database are located from it. After parsing, each section is read through member(), so an
 * absent section takes the same defaults as absent keys. The mode is settled before the server
 * address and TLS checks, which depend on it. A LocalConfig is returned only when every check has
 * passed.
 */
#include "server/core/local_config.h"

#include <optional>

#include "server/core/config_error.h"
#include "server/core/config_path.h"
#include "server/core/json_parser.h"
#include "server/core/json_value.h"
#include "server/core/private_files.h"
#include "server/core/text_helpers.h"

namespace tarnwick::server {
namespace {

constexpr std::uint16_t kDefaultListenerPort = 47770;
// Worker count, backlog and request size have no profile key. loadLocalConfig sets them over the
// member defaults of HttpServerSettings (8, 1024 and 1048576).
constexpr std::uint64_t kServerWorkerCount = 4;
constexpr std::uint64_t kServerBacklog = 64;
constexpr std::uint64_t kServerMaxRequestBytes = 4194304;
constexpr std::uint64_t kDefaultStorageMaximumMiB = 1024;
constexpr std::uint64_t kMinStorageMaximumMiB = 16;
constexpr std::uint64_t kMaxStorageMaximumMiB = 1048576;
constexpr std::uint64_t kDefaultRetentionDays = 90;
constexpr std::uint64_t kMinRetentionDays = 1;
constexpr std::uint64_t kMaxRetentionDays = 3650;

// A configured path: relative ones live under the data root. A NUL byte
// would silently cut the path short at every system call, so it is refused.
std::filesystem::path configuredPath(const std::string& text, const std::filesystem::path& root) {
    // An unset path must stay empty: joining it to the root would give the root folder and make
    // the setting look configured.
    if (text.empty()) return {};
    if (text.find('\0') != std::string::npos) throw ConfigError("Invalid private configuration");
    std::filesystem::path path(text);
    if (!path.is_absolute()) path = root / path;
    return path;
}

}  // namespace

// A first run writes this text and then reads it back, so it must pass every check in
// loadLocalConfig. Its port, storage size and retention repeat the fallback constants above;
// change them together, or a fresh profile and one with missing keys will behave differently.
const std::string_view kDefaultProfileText =
    "{\n"
    "  \"product\": \"tarnwick\",\n"
    "  \"mode\": \"client_server\",\n"
    "  \"serverUrl\": null,\n"
    "  \"serverToken\": null,\n"
    "  \"serverCaFile\": null,\n"
    "  \"listener\": {\"host\": \"127.0.0.1\", \"port\": 47770},\n"
    "  \"tls\": {\"certificate\": null, \"privateKey\": null},\n"
    "  \"storage\": {\"maximumMiB\": 1024, \"retentionDays\": 90},\n"
    "  \"watcher\": {\"idleTimeoutMs\": 900000},\n"
    "  \"agent\": {\"approvalWaitMs\": 0}\n"
    "}\n";

LocalConfig loadLocalConfig(const std::filesystem::path& dataRoot) {
    LocalConfig config;
    config.dataRoot = std::filesystem::absolute(dataRoot);
    protectPrivateDirectory(config.dataRoot);

    const std::filesystem::path file = config.dataRoot / kConfigFileRelativePath;
    // exists() follows links, so a dangling link counts as missing here and is then refused by
    // writePrivateFile. A file that exists is never overwritten.
    if (!std::filesystem::exists(file)) writePrivateFile(file, kDefaultProfileText);

    const std::optional<std::string> text = readPrivateFileText(file, kMaxConfigFileBytes);
    // Only an oversized file gives no text; a missing or unsuitable one has already thrown.
    if (!text) throw ConfigError("Invalid private configuration");
    const JsonValue document = parseJson(*text);
    if (!document.isObject() || stringMember(document, "product", "") != "tarnwick") {
        throw ConfigError("Configuration must be a Tarnwick profile object");
    }

    const JsonValue& listener = document.member("listener");
    config.server.listenHost = stringMember(listener, "host", "127.0.0.1");
    const std::uint64_t port = unsignedMember(listener, "port", kDefaultListenerPort);
    // Checked in 64 bits, before the cast, which keeps only the low 16 bits: 65537 would turn into
    // port 1.
    if (port == 0 || port > kMaxPortNumber) throw ConfigError("Invalid listener port");
    config.server.port = static_cast<std::uint16_t>(port);
    config.server.maxRequestBytes = kServerMaxRequestBytes;
    config.server.workerCount = kServerWorkerCount;
    config.server.backlog = kServerBacklog;

    config.mode = configuredMode(document);
    // In the other modes a configured serverUrl is ignored and stays empty, which also skips the
    // HTTPS check below.
    if (config.mode == "client") {
        config.serverUrl = normalizeServerOrigin(stringMember(document, "serverUrl", ""));
    }
    config.serverToken = stringMember(document, "serverToken", "");

    const JsonValue& tls = document.member("tls");
    config.certificatePath = configuredPath(stringMember(tls, "certificate", ""), config.dataRoot);
    config.privateKeyPath = configuredPath(stringMember(tls, "privateKey", ""), config.dataRoot);

    if (config.mode != "client") {
        if (!config.privateKeyPath.empty()) verifyPrivateFile(config.privateKeyPath);
        // True when exactly one of the two paths is set.
        if (config.certificatePath.empty() != config.privateKeyPath.empty()) {
            throw ConfigError("Both TLS certificate and key are required");
        }
        // The pair check above means that an empty certificate implies an empty key, so testing
        // one is enough. The host is compared as text: "localhost" also needs TLS.
        if (config.server.listenHost != "127.0.0.1" && config.certificatePath.empty()) {
            throw ConfigError("LAN listeners require TLS certificate and key");
        }
    }
    // rfind with position 0 is a prefix test. Plain HTTP passes only for the loopback address
    // followed by a port.
    if (!config.serverUrl.empty() && config.serverUrl.rfind("https://", 0) != 0 &&
        config.serverUrl.rfind("http://127.0.0.1:", 0) != 0) {
        throw ConfigError("Remote serverUrl requires HTTPS");
    }

    config.server.certificateFile = toUtf8(config.certificatePath);
    config.server.privateKeyFile = toUtf8(config.privateKeyPath);

    const JsonValue& storage = document.member("storage");
    config.storageMaximumMiB = unsignedMember(storage, "maximumMiB", kDefaultStorageMaximumMiB);
    config.retentionDays = unsignedMember(storage, "retentionDays", kDefaultRetentionDays);
    // Both ends are allowed. A number of 2^64 or more reads as 0 and so fails the minimum.
    if (config.storageMaximumMiB < kMinStorageMaximumMiB || config.storageMaximumMiB > kMaxStorageMaximumMiB ||
        config.retentionDays < kMinRetentionDays || config.retentionDays > kMaxRetentionDays) {
        throw ConfigError("Invalid storage bounds");
    }

    config.databasePath = config.dataRoot / kDatabaseRelativePath;
    // Only the folder is prepared; the database file itself is not touched here.
    protectPrivateDirectory(config.databasePath.parent_path());
    return config;
}

}  // namespace tarnwick::server
