#include "server/cli/remote_target.h"

#include "server/core/config_path.h"
#include "server/core/json_parser.h"
#include "server/core/local_config.h"
#include "server/core/private_files.h"

#include <stdexcept>

namespace tarnwick::server {
namespace {

constexpr std::string_view kLoopbackHttpPrefix = "http://127.0.0.1:";
constexpr std::uint64_t kDefaultListenerPort = 47770;

// Ties the two constants together: changing one without the other stops the build.
static_assert(kApiMarker.size() == kApiBasePath.size() + 1 && kApiMarker.starts_with(kApiBasePath));

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

}  // namespace

std::string reachableListenerHost(std::string_view listenHost) {
    if (listenHost == "0.0.0.0" || listenHost == "::") return "127.0.0.1";
    return std::string(listenHost);
}

HttpClientRequest resolveApiTarget(HttpClientRequest request) {
    // A URL that does not address the API never needs the configuration.
    if (request.url.find(kApiMarker) == std::string::npos) return request;
    return resolveApiTarget(std::move(request), resolveConfigPath());
}

HttpClientRequest resolveApiTarget(HttpClientRequest request, const std::filesystem::path& configFile) {
    const std::size_t marker = request.url.find(kApiMarker);
    if (marker == std::string::npos) return request;

    // One open decides whether the file is there and what it holds.
    const PrivateFileText file = readPrivateFileIfPresent(configFile, kMaxNativeConfigBytes);
    if (!file.present) {
        if (request.url.size() > kLoopbackHttpPrefix.size() && request.url.starts_with(kLoopbackHttpPrefix)) {
            return request;
        }
        fail(kInitializeFirstMessage);
    }
    if (file.tooLarge) fail(kInvalidSharedConfigurationMessage);
    const JsonValue document = parseJsonFile(file.text, configFile, true);
    if (!document.isObject() || stringMember(document, "product", "") != "tarnwick") {
        fail(kInvalidSharedConfigurationMessage);
    }

    const std::string mode = configuredMode(document);
    const bool clientMode = mode == "client";
    const JsonValue& tls = document.member("tls");
    const JsonValue& certificate = tls.member("certificate");
    const bool servesTls = certificate.isString() && !certificate.asString().empty();

    std::string origin;
    if (clientMode) {
        origin = normalizeServerOrigin(stringMember(document, "serverUrl", ""));
    } else {
        const JsonValue& listener = document.member("listener");
        origin = servesTls ? "https://" : "http://";
        origin += reachableListenerHost(stringMember(listener, "host", "127.0.0.1"));
        origin += ':';
        origin += std::to_string(unsignedMember(listener, "port", kDefaultListenerPort));
    }
    origin = normalizeServerOrigin(std::move(origin));
    if (!request.aimedForMode.empty() &&
        (mode != request.aimedForMode || std::string_view(request.url).substr(0, marker) != origin)) {
        fail(kTargetChangedMessage);
    }
    request.url = origin + request.url.substr(marker);

    std::string caText = stringMember(document, "serverCaFile", "");
    if (caText.empty() && !clientMode) caText = stringMember(tls, "certificate", "");
    std::filesystem::path caFile(caText);
    if (!caFile.empty() && !caFile.is_absolute()) {
        caFile = (configFile.parent_path().parent_path() / caFile).lexically_normal();
    }
    request.caFile = toUtf8(caFile);

    if (clientMode) {
        const std::string token = stringMember(document, "serverToken", "");
        if (!token.empty()) {
            request.headers[std::string(kAuthorizationHeader)] = "Bearer " + token;
            request.headers[std::string(kApiKeyHeader)] = token;
        }
    }
    return request;
}

}  // namespace tarnwick::server
