#include "server/api/dashboard_setup_code.h"

#include <stdexcept>
#include <system_error>

#include "server/core/config_error.h"
#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/core/json_value.h"
#include "server/core/private_files.h"
#include "server/core/text_helpers.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kCodeMember = "setupCode";

std::filesystem::path codeFile(const std::filesystem::path& dataRoot) { return dataRoot / kDashboardSetupRelativePath; }

// The private-file message with the file it is about; the file's content
// never goes into it.
ConfigError namingTheFile(const std::exception& error) {
    return ConfigError(std::string(error.what()) + ": " + std::string(kDashboardSetupRelativePath));
}

bool isCode(std::string_view text) {
    return text.size() == kSetupCodeLength && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The code of the file's text, or nullopt when it holds none.
std::optional<std::string> codeOf(const std::string& text) {
    JsonValue parsed;
    try {
        parsed = parseJson(text);
    } catch (const ConfigError&) {
        return std::nullopt;
    }
    const JsonValue& code = parsed.member(kCodeMember);
    if (!parsed.isObject() || !code.isString() || !isCode(code.asString())) return std::nullopt;
    return code.asString();
}

}  // namespace

std::optional<std::string> readDashboardSetupCode(const std::filesystem::path& dataRoot) {
    PrivateFileText file;
    try {
        file = readPrivateFileIfPresent(codeFile(dataRoot), kMaxSetupCodeFileBytes);
    } catch (const ConfigError& error) {
        throw namingTheFile(error);
    }
    if (!file.present || file.tooLarge) return std::nullopt;
    return codeOf(file.text);
}

std::string writeNewDashboardSetupCode(const std::filesystem::path& dataRoot) {
    std::string code = randomToken32();
    JsonObject body;
    body[std::string(kCodeMember)] = JsonValue(code);
    try {
        writePrivateFile(codeFile(dataRoot), serializeJson(JsonValue(std::move(body))));
    } catch (const ConfigError& error) {
        throw namingTheFile(error);
    } catch (const std::filesystem::filesystem_error& error) {
        // Its text names the folder already, but not as this file's failure.
        throw namingTheFile(error);
    }
    return code;
}

std::string ensureDashboardSetupCode(const std::filesystem::path& dataRoot) {
    try {
        if (std::optional<std::string> kept = readDashboardSetupCode(dataRoot)) return *kept;
    } catch (const ConfigError&) {
        // A file others may have read, or a link, holds no code worth
        // keeping; the write below replaces it or refuses the link.
    }
    return writeNewDashboardSetupCode(dataRoot);
}

void removeDashboardSetupCode(const std::filesystem::path& dataRoot) {
    std::error_code error;
    std::filesystem::remove(codeFile(dataRoot), error);
    if (error) throw std::runtime_error("Cannot remove the dashboard setup code");
}

bool isCurrentDashboardSetupCode(const std::filesystem::path& dataRoot, std::string_view presented) {
    if (presented.size() != kSetupCodeLength) return false;
    std::optional<std::string> current;
    try {
        current = readDashboardSetupCode(dataRoot);
    } catch (const ConfigError&) {
        return false;
    }
    return current.has_value() && constantTimeEquals(presented, *current);
}

}  // namespace tarnwick::server
