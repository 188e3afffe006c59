/*
 * Finds the configuration file, reads it as a checked JSON object, and derives from it the
 * installation mode and the server origin a client connects to. Data runs one way: a path is
 * resolved, the file is read and parsed, and the resulting document is handed to the mode and
 * origin functions, which never touch the disk. The origin step depends on the mode step, which
 * guarantees a non-empty serverUrl before it is normalised. Nothing is cached here, so each read
 * resolves the path and opens the file again.
 */
#include "server/core/config_path.h"

#include <arpa/inet.h>

#include <stdexcept>

#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/local_config.h"
#include "server/core/private_files.h"
#include "server/core/text_helpers.h"
#include "server/platform/process_info.h"

namespace tarnwick::server {
namespace {

// ConfigError derives from the type thrown here, so catching ConfigError misses these failures
// while catching std::runtime_error takes both kinds.
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// After the scheme separator only printable ASCII without path, query,
// fragment, credential or escape characters may appear.
bool isForbiddenOriginByte(unsigned char c) {
    // The unsigned parameter keeps bytes from 0x80 up out of the control range; they pass here and
    // are left to the host checks.
    if (c < 0x21 || c == 0x7F) return true;
    switch (c) {
        case '/':
        case '\\':
        case '?':
        case '#':
        case '@':
        case '%': return true;
        default: return false;
    }
}

// Needs at least the two brackets. An empty "[]" yields an empty literal, which inet_pton rejects.
// The copy supplies the terminating NUL that inet_pton needs.
bool isBracketedIpv6(std::string_view host) {
    // host is "[...]" with the brackets.
    const std::string literal(host.substr(1, host.size() - 2));
    in6_addr address{};
    return ::inet_pton(AF_INET6, literal.c_str(), &address) == 1;
}

bool existsOrIsLink(const std::filesystem::path& path, bool& isLink) {
    const std::filesystem::file_status status = ownPathStatus(path, "Cannot examine configuration path");
    isLink = std::filesystem::is_symlink(status);
    return std::filesystem::exists(status) || isLink;
}

}  // namespace

std::filesystem::path resolveConfigPath(const std::filesystem::path& executable) {
    std::filesystem::path base = executable.parent_path();
    // An executable at /opt/app/bin/host gives the base /opt/app, while /opt/app/host gives the
    // same base without this step.
    if (base.filename() == "bin") base = base.parent_path();
    const std::filesystem::path candidate = base / kConfigFileRelativePath;
    bool linked = false;
    if (existsOrIsLink(candidate, linked)) {
        // A link stops the lookup with an error instead of falling through to the per-user folder,
        // so another configuration is never picked up silently.
        if (linked) fail("Linked native configuration refused");
        return candidate;
    }
    const std::optional<std::filesystem::path> folder = platform::userDataFolder();
    if (!folder) fail("Cannot resolve local application data");
    return *folder / kConfigFileRelativePath;
}

std::filesystem::path resolveConfigPath() {
    const std::optional<std::filesystem::path> executable = platform::executablePath();
    if (!executable) fail("Cannot resolve native host");
    return resolveConfigPath(*executable);
}

std::string configuredMode(const JsonValue& document) {
    std::string mode = stringMember(document, "mode", "");
    const bool hasServerUrl = !stringMember(document, "serverUrl", "").empty();
    // The default is filled in before the checks below, so a mode inferred as "client" always has
    // its serverUrl. An explicit "server" stands even when serverUrl is set.
    if (mode.empty()) mode = hasServerUrl ? "client" : "client_server";
    if (mode == "client" && !hasServerUrl) {
        fail("Client Mode requires serverUrl in the private config/config.json");
    }
    if (mode == "client" || mode == "server" || mode == "client_server") return mode;
    fail("mode must be client, server or client_server");
}

std::string normalizeServerOrigin(std::string origin) {
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    const std::size_t separator = origin.find("://");
    if (origin.size() <= 2 || separator == std::string::npos) fail("Invalid server origin");

    // These views point into origin, so it must not be modified until the checks are done.
    const std::string_view text(origin);
    const std::string_view scheme = text.substr(0, separator);
    const std::string_view rest = text.substr(separator + 3);
    if (scheme != "https" && scheme != "http") fail("Remote server requires HTTPS");
    if (rest.empty()) {
        fail("serverUrl must be an origin without credentials, path, query or fragment");
    }
    // Runs over host and port together, before they are split, so "user@host" or "host/path" gets
    // this message and not a host or port error.
    for (const char c : rest) {
        if (isForbiddenOriginByte(static_cast<unsigned char>(c))) {
            fail("serverUrl must be an origin without credentials, path, query or fragment");
        }
    }

    std::string_view host;
    std::string_view port;
    if (rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) fail("Invalid server address");
        host = rest.substr(0, close + 1);
        if (!isBracketedIpv6(host)) fail("Invalid server address");
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') fail("Invalid server port");
            port = after.substr(1);
        }
    } else {
        // "example.org:8443" splits into "example.org" and "8443"; without a colon, substr takes
        // the whole rest as host and port stays empty.
        const std::size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string_view::npos) port = rest.substr(colon + 1);
        if (host.empty()) fail("Only literal loopback may use HTTP");
        for (const char c : host) {
            if (!isHostCharacter(c)) fail("Invalid server host");
        }
    }
    // The comparison is textual, so "localhost" and "[::1]" are refused over http too.
    if (scheme == "http" && host != "127.0.0.1") fail("Only literal loopback may use HTTP");
    // A bare trailing colon leaves port empty, just like no port at all, so it has to be caught
    // separately.
    if (rest.back() == ':') fail("Invalid server port");
    if (!port.empty()) {
        unsigned value = 0;
        if (!parsePortDigits(port, value) || value == 0 || value > kMaxPortNumber) fail("Invalid server port");
    }
    return origin;
}

// A serverUrl present in another mode is ignored without being validated.
std::string configuredServerUrl(const JsonValue& document) {
    if (configuredMode(document) != "client") return {};
    return normalizeServerOrigin(stringMember(document, "serverUrl", ""));
}

JsonValue readNativeConfig(const std::filesystem::path& configFile) {
    // One open decides: a file deleted a moment ago reads as absent, never as
    // a broken private file (which would stop a serving process).
    const PrivateFileText file = readPrivateFileIfPresent(configFile, kMaxNativeConfigBytes);
    if (!file.present) return makeJsonObject(JsonObject{});
    if (file.tooLarge) fail("Native configuration is too large");
    JsonValue document = parseJsonFile(file.text, configFile, true);
    // A blank file parses without error but to no object, so it is refused here, unlike an absent
    // file. The object test comes first so that the member is looked up only in an object.
    if (!document.isObject() || stringMember(document, "product", "") != "tarnwick") {
        fail("Invalid native configuration");
    }
    return document;
}

JsonValue readNativeConfig() { return readNativeConfig(resolveConfigPath()); }

}  // namespace tarnwick::server
