#include "server/cli/program_entry.h"

#include "server/cli/basic_operations.h"
#include "server/cli/client_operations.h"
#include "server/cli/mode_operations.h"
#include "server/cli/serving_process.h"
#include "server/cli/standard_output.h"
#include "server/core/config_error.h"
#include "server/core/config_path.h"
#include "server/platform/process_info.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace tarnwick::server {
namespace {

// Reports success whenever serve returns, so a failure reaches the exit code only as an exception.
int runService(OperationContext& context) {
    serve(context.config, context.executablePath);
    return kExitSuccess;
}

// Rows 1 to 6: compared before anything is resolved or loaded.
constexpr std::array<PlainOperationRow, 6> kPlainOperations{{
    {"licenses", &runLicenses},
    {"--help", &runHelp},
    {"help", &runHelp},
    {"--version", &runVersion},
    {"prepare", &runPrepare},
    {"paths", &runPaths},
}};

// Rows 7 to 19: compared after the configuration has been loaded.
constexpr std::array<ConfiguredOperationRow, 13> kConfiguredOperations{{
    {"mode", &runModeReport},
    {"mode-client", &runModeClient},
    {"mode-server", &runModeServer},
    {"mode-client-server", &runModeClientServer},
    {"await-stop", &runAwaitStop},
    {"service", &runService},
    {"init", &runInit},
    {"password-reset", &runPasswordReset},
    {"start", &runStart},
    {"connect", &runConnect},
    {"dashboard", &runDashboard},
    {"status", &runStatus},
    {"stop", &runStop},
}};

int dispatch(std::span<const std::string_view> arguments) {
    if (arguments.size() > 1) {
        throw ConfigError(kSettingsOnCommandLineMessage);
    }
    const std::string_view operation = arguments.empty() ? kDefaultOperation : arguments.front();

    for (const PlainOperationRow& row : kPlainOperations) {
        if (row.name == operation) {
            return row.run();
        }
    }

    const std::optional<std::filesystem::path> executable = platform::executablePath();
    if (!executable) {
        throw ConfigError(kCannotResolveExecutableMessage);
    }
    const std::filesystem::path configFile = resolveConfigPath(*executable);
    LocalConfig config = loadLocalConfig(dataRootOf(configFile));
    for (const std::string& warning : config.warnings) {
        writeStandardError(std::string(kErrorLinePrefix) + warning + "\n");
    }

    for (const ConfiguredOperationRow& row : kConfiguredOperations) {
        if (row.name == operation) {
            if (row.run == nullptr) {
                break;
            }
            OperationContext context{config, *executable};
            return row.run(context);
        }
    }
    writeStandardError(kUsageText);
    return kExitUnknownOperation;
}

}  // namespace

int runProgram(std::span<const std::string_view> arguments) {
    try {
        const int exitCode = dispatch(arguments);
        // Results are written unbuffered, but anything a component may have
        // put through stdio must reach the descriptor too before success is
        // reported.
        if (std::fflush(stdout) != 0) {
            throw std::runtime_error(std::string("Cannot write standard output: ") + std::strerror(errno));
        }
        // Reached only after the flush succeeded; an unknown operation's own code passes through
        // here unchanged.
        return exitCode;
    } catch (const std::exception& failure) {
        std::string line(kErrorLinePrefix);
        line += failure.what();
        line += '\n';
        writeStandardError(line);
        return kExitFailure;
    }
}

}  // namespace tarnwick::server
