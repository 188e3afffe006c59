#pragma once

#include <stdexcept>
#include <string>

namespace tarnwick::server {

// The exception for bad input and bad private state: configuration files, private
// files, request shapes and JSON text. It carries a fixed English message and
// nothing else (no code, no position, no nested cause). Storage and platform
// failures raise plain std::runtime_error instead, so callers tell the two apart
// by type alone. Thrown by value, caught by reference.
class ConfigError : public std::runtime_error {
public:
    explicit ConfigError(const std::string& message);
    explicit ConfigError(const char* message);
    ConfigError(const ConfigError&) = default;
    ConfigError& operator=(const ConfigError&) = default;
    ~ConfigError() override;
};

}  // namespace tarnwick::server
