/*
 * Sends text straight to the process's output descriptors through the platform writer, whose
 * nonzero result is an error number that one function throws as text and the other drops.
 */
#include "server/cli/standard_output.h"

#include <unistd.h>
#include <cstring>
#include <stdexcept>
#include <string>

#include "server/platform/descriptor.h"

namespace tarnwick::server {

void writeStandardOutput(std::string_view text) {
    const int failure = platform::writeAllBytes(STDOUT_FILENO, text);
    if (failure != 0) {
        throw std::runtime_error(std::string("Cannot write standard output: ") + std::strerror(failure));
    }
}

void writeStandardError(std::string_view text) noexcept { (void)platform::writeAllBytes(STDERR_FILENO, text); }

}  // namespace tarnwick::server
