#pragma once

#include "server/cli/program_entry.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::server {

inline constexpr std::string_view kRuntimeVersion = "2.0.1";
inline constexpr std::string_view kVersionText = "tarnwick-server 2.0.1\n";

inline constexpr std::string_view kHelpText =
    "Tarnwick native SQLite backend.\n"
    "Operations: mode, mode-client, mode-server, mode-client-server, init, start, connect, dashboard, "
    "password-reset, status, stop, service, paths, licenses.\n"
    "Settings: private config/config.json. Default listener: 127.0.0.1:47770.\n"
    "Remote clients use serverUrl/serverToken/serverCaFile; LAN listeners require TLS.\n";

inline constexpr std::string_view kUsageText =
    "Usage: tarnwick-server init|start|connect|dashboard|status|stop|service|licenses\n"
    "Settings: private config/config.json; default scope is the current OS user.\n";

// The data root: the folder two levels above the configuration file.
std::filesystem::path dataRootOf(const std::filesystem::path& configFile);

// The paths line: {"runtimeVersion":"2.0.1","dataRoot":"…","configFile":"…"}
// and "\n", members in this order, values escaped for JSON. The
// configuration file is the data root joined with config/config.json.
std::string pathsLine(const std::filesystem::path& dataRoot);

// The operations that need no configuration. Each writes its text and
// returns 0; they throw when standard output cannot be written, and
// prepare/paths pass on the errors of resolveConfigPath and
// protectPrivateDirectory.
int runLicenses();
int runHelp();
int runVersion();
int runPrepare();
int runPaths();

// `init`: the configuration load before it is the whole work; writes
// {"configured":true}.
int runInit(OperationContext& context);

}  // namespace tarnwick::server
