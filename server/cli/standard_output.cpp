#include "server/cli/standard_output.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace tarnwick::server {
namespace {

// Returns 0 when every byte was written, else the errno of the failed write.
int writeAll(int descriptor, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (written == 0) {
            return EIO;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

} // namespace

void writeStandardOutput(std::string_view text) {
    const int failure = writeAll(STDOUT_FILENO, text);
    if (failure != 0) {
        throw std::runtime_error(std::string("Cannot write standard output: ") + std::strerror(failure));
    }
}

void writeStandardError(std::string_view text) noexcept {
    (void)writeAll(STDERR_FILENO, text);
}

} // namespace tarnwick::server
