/*
 * Carries out the command-line operations that print fixed text or the paths derived from the
 * configuration file's location. prepare and paths build their line through the same two helpers,
 * so their output agrees; prepare also protects the directories first.
 */
#include "server/cli/basic_operations.h"

#include "server/cli/notices.h"
#include "server/cli/standard_output.h"
#include "server/core/config_path.h"
#include "server/core/json_serializer.h"
#include "server/core/private_files.h"

namespace tarnwick::server {

// For example, /srv/tarnwick/config/config.json gives /srv/tarnwick.
std::filesystem::path dataRootOf(const std::filesystem::path& configFile) {
    return configFile.parent_path().parent_path();
}

std::string pathsLine(const std::filesystem::path& dataRoot) {
    const std::string root = toUtf8(dataRoot);
    std::string configFile = root;
    // A root that already ends in a slash, such as "/", must not get a second one.
    if (configFile.empty() || configFile.back() != '/') {
        configFile += '/';
    }
    configFile += kConfigFileRelativePath;

    std::string line = "{\"runtimeVersion\":\"";
    line += escapeJsonString(kRuntimeVersion);
    line += "\",\"dataRoot\":\"";
    line += escapeJsonString(root);
    line += "\",\"configFile\":\"";
    line += escapeJsonString(configFile);
    line += "\"}\n";
    return line;
}

int runLicenses() {
    writeStandardOutput(noticesText());
    return kExitSuccess;
}

int runHelp() {
    writeStandardOutput(kHelpText);
    return kExitSuccess;
}

int runVersion() {
    writeStandardOutput(kVersionText);
    return kExitSuccess;
}

int runPrepare() {
    const std::filesystem::path dataRoot = dataRootOf(resolveConfigPath());
    // The root comes before the directories inside it, and the line is printed last, so a failure
    // here leaves no output that looks like success.
    protectPrivateDirectory(dataRoot);
    protectPrivateDirectory(dataRoot / "bin");
    protectPrivateDirectory(dataRoot / "config");
    writeStandardOutput(pathsLine(dataRoot));
    return kExitSuccess;
}

int runPaths() {
    writeStandardOutput(pathsLine(dataRootOf(resolveConfigPath())));
    return kExitSuccess;
}

int runInit(OperationContext&) {
    writeStandardOutput("{\"configured\":true}\n");
    return kExitSuccess;
}

}  // namespace tarnwick::server
