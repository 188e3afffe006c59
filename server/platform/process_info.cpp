/*
 * Asks the kernel, the environment and the password database about the running program, its user
 * and other processes. The three public functions share no state and can be called in any order. A
 * lookup that fails comes back as std::nullopt or false without the reason, so callers cannot
 * tell, for example, a missing home from a failed password lookup.
 */
#include "server/platform/process_info.h"

#include "server/platform/descriptor.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarnwick::server::platform {
namespace {

// Same bound as the wide-character buffer the executable path must fit.
constexpr std::size_t kExecutablePathBuffer = 32768;

constexpr const char* kProductFolder = "Tarnwick";

bool isAbsoluteText(const char* text) { return text != nullptr && text[0] == '/'; }

}  // namespace

std::optional<std::filesystem::path> executablePath() {
    std::vector<char> buffer(kExecutablePathBuffer);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink adds no terminator and cuts a long path without an error, so a result that fills
    // the buffer may be incomplete and is refused.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

std::optional<std::filesystem::path> userDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative or empty value counts as unset, so the folder never depends on the working
    // directory.
    if (isAbsoluteText(xdg)) return std::filesystem::path(xdg) / kProductFolder;
    const char* home = std::getenv("HOME");
    if (isAbsoluteText(home)) return std::filesystem::path(home) / ".local/share" / kProductFolder;

    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (true) {
        const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit: 16384 bytes grow to 32768 and so on, and at 1 MiB
        // the search gives up.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr) return std::nullopt;
        break;
    }
    if (!isAbsoluteText(entry.pw_dir)) return std::nullopt;
    // pw_dir points into `buffer`, so the path must be built before that goes out of scope.
    return std::filesystem::path(entry.pw_dir) / ".local/share" / kProductFolder;
}

bool processIsRunning(std::int64_t pid) {
    if (pid < 1 || pid > kMaxProcessId) return false;
    const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = openRetrying(statPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[512];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    const std::string text(buffer, static_cast<std::size_t>(n));
    // "<pid> (<comm>) <state> ...": comm may itself hold ')' and spaces, so
    // the state follows the last ')'.
    const std::size_t close = text.rfind(')');
    // For "42 (a) b) S 1" the last ')' is at index 8 and the state 'S' at index 10.
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace tarnwick::server::platform
