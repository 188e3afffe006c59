#include "server/core/local_config.h"

#include <optional>
#include <string>
#include <vector>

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

// The configuration file as the user knows it, in messages.
constexpr std::string_view kConfigFileName = "config/config.json";

std::string invalidMemberMessage(std::string_view member) {
    return std::string(member) + " is invalid in " + std::string(kConfigFileName);
}

// A section (`listener`, `tls`, `storage`): absent or null gives null, so
// that its members take their defaults; a present value of another kind
// than object is refused with `refusal`, never read as defaults.
const JsonValue& configuredSection(const JsonValue& document, std::string_view key, const std::string& refusal) {
    const JsonValue& section = document.member(key);
    if (!section.isNull() && !section.isObject()) throw ConfigError(refusal);
    return section;
}

// A numeric member: absent or null gives `fallback`; a number or a string
// of decimal digits is read as the lenient reader (unsignedMember) reads it,
// with one warning for each lenient reading (a negative number counts as
// absent, a fraction is cut off, digits in a string are that number); any
// other value (a boolean, an array, an object, a string that is not all
// digits) is refused with `refusal`.
std::uint64_t configuredUnsigned(const JsonValue& section, std::string_view key, std::string_view label,
                                 std::uint64_t fallback, const std::string& refusal,
                                 std::vector<std::string>& warnings) {
    const JsonValue& value = section.member(key);
    if (value.isNull()) return fallback;
    const std::string where = std::string(label) + " in " + std::string(kConfigFileName);
    if (value.isNumber()) {
        const double number = value.asNumber(0.0);
        // 2^64 and beyond cannot be held, let alone be a port or a bound.
        if (!(number < 18446744073709551616.0)) throw ConfigError(refusal);
        if (number < 0.0) {
            warnings.push_back("warning: " + where + " is negative and counts as absent");
            return fallback;
        }
        const auto read = static_cast<std::uint64_t>(number);  // in range: checked above
        if (static_cast<double>(read) != number) {
            warnings.push_back("warning: " + where + " is not a whole number and is read as " + std::to_string(read));
        }
        return read;
    }
    if (value.isString()) {
        const std::string& text = value.asString();
        std::uint64_t read = 0;
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
            parseUnsignedText(text, read)) {
            warnings.push_back("warning: " + where + " is a string and is read as " + std::to_string(read));
            return read;
        }
    }
    throw ConfigError(refusal);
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
    if (!std::filesystem::exists(file)) writePrivateFile(file, kDefaultProfileText);

    const std::optional<std::string> text = readPrivateFileText(file, kMaxConfigFileBytes);
    if (!text) throw ConfigError("Invalid private configuration");
    const JsonValue document = parseJsonFile(*text, file, true);
    if (!document.isObject() || stringMember(document, "product", "") != "tarnwick") {
        throw ConfigError("Configuration must be a Tarnwick profile object");
    }

    const JsonValue& listener = configuredSection(document, "listener", invalidMemberMessage("listener"));
    config.server.listenHost = stringMember(listener, "host", "127.0.0.1");
    const std::uint64_t port = configuredUnsigned(listener, "port", "listener.port", kDefaultListenerPort,
                                                  "Invalid listener port", config.warnings);
    if (port == 0 || port > kMaxPortNumber) throw ConfigError("Invalid listener port");
    config.server.port = static_cast<std::uint16_t>(port);
    config.server.maxRequestBytes = kServerMaxRequestBytes;
    config.server.workerCount = kServerWorkerCount;
    config.server.backlog = kServerBacklog;

    config.mode = configuredMode(document);
    if (config.mode == "client") {
        config.serverUrl = normalizeServerOrigin(stringMember(document, "serverUrl", ""));
    }
    config.serverToken = stringMember(document, "serverToken", "");

    const JsonValue& tls = configuredSection(document, "tls", invalidMemberMessage("tls"));
    config.certificatePath = configuredPath(stringMember(tls, "certificate", ""), config.dataRoot);
    config.privateKeyPath = configuredPath(stringMember(tls, "privateKey", ""), config.dataRoot);

    if (config.mode != "client") {
        if (!config.privateKeyPath.empty()) verifyPrivateFile(config.privateKeyPath);
        if (config.certificatePath.empty() != config.privateKeyPath.empty()) {
            throw ConfigError("Both TLS certificate and key are required");
        }
        if (config.server.listenHost != "127.0.0.1" && config.certificatePath.empty()) {
            throw ConfigError("LAN listeners require TLS certificate and key");
        }
    }
    if (!config.serverUrl.empty() && config.serverUrl.rfind("https://", 0) != 0 &&
        config.serverUrl.rfind("http://127.0.0.1:", 0) != 0) {
        throw ConfigError("Remote serverUrl requires HTTPS");
    }

    config.server.certificateFile = toUtf8(config.certificatePath);
    config.server.privateKeyFile = toUtf8(config.privateKeyPath);

    const JsonValue& storage = configuredSection(document, "storage", "Invalid storage bounds");
    config.storageMaximumMiB = configuredUnsigned(storage, "maximumMiB", "storage.maximumMiB",
                                                  kDefaultStorageMaximumMiB, "Invalid storage bounds", config.warnings);
    config.retentionDays = configuredUnsigned(storage, "retentionDays", "storage.retentionDays", kDefaultRetentionDays,
                                              "Invalid storage bounds", config.warnings);
    if (config.storageMaximumMiB < kMinStorageMaximumMiB || config.storageMaximumMiB > kMaxStorageMaximumMiB ||
        config.retentionDays < kMinRetentionDays || config.retentionDays > kMaxRetentionDays) {
        throw ConfigError("Invalid storage bounds");
    }

    config.databasePath = config.dataRoot / kDatabaseRelativePath;
    protectPrivateDirectory(config.databasePath.parent_path());
    return config;
}

}  // namespace tarnwick::server
