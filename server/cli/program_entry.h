#pragma once

#include "server/core/local_config.h"

#include <filesystem>
#include <span>
#include <string_view>

namespace tarnwick::server {

// Exit codes of the program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUnknownOperation = 2;

inline constexpr std::string_view kDefaultOperation = "status";
inline constexpr std::string_view kErrorLinePrefix = "Tarnwick local server: ";
inline constexpr const char* kSettingsOnCommandLineMessage = "Runtime settings belong in config/config.json";
inline constexpr const char* kCannotResolveExecutableMessage = "Cannot resolve native executable";

// What an operation that runs after the configuration load receives. The
// configuration may be replaced by an operation that rewrites the file and
// loads it again; both objects outlive the operation.
struct OperationContext {
    LocalConfig& config;
    const std::filesystem::path& executablePath;
};

// An operation that needs no configuration, and one that does. Each writes
// its result to standard output and returns the exit code; failures throw.
using PlainOperation = int (*)();
using ConfiguredOperation = int (*)(OperationContext& context);

// One row of the dispatch table. A row whose function is null is known by
// name but not available in this build; it answers like an unknown name.
struct PlainOperationRow {
    std::string_view name;
    PlainOperation run;
};
struct ConfiguredOperationRow {
    std::string_view name;
    ConfiguredOperation run;
};

// Runs one operation for the command-line arguments after the program name
// and returns the exit code: 0 success, 1 failure, 2 unknown operation.
// With no argument the operation is `status`; two or more arguments fail.
// Every std::exception is caught here and reported as one line
// "Tarnwick local server: <message>" on standard error (exit code 1); a
// failure to write the result to standard output is such a failure.
// Exceptions that are not std::exception pass through.
int runProgram(std::span<const std::string_view> arguments);

}  // namespace tarnwick::server
