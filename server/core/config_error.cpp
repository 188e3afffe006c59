/*
 * Hands the message to std::runtime_error, which stores it and returns it from what().
 */
#include "server/core/config_error.h"

namespace tarnwick::server {

ConfigError::ConfigError(const std::string& message) : std::runtime_error(message) {}
ConfigError::ConfigError(const char* message) : std::runtime_error(message) {}
ConfigError::~ConfigError() = default;

}  // namespace tarnwick::server
