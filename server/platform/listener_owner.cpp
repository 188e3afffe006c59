#include "server/platform/listener_owner.h"

#include "server/platform/descriptor.h"
#include "server/platform/private_fs.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick::server::platform {
namespace {

constexpr const char* kLocksTable = "/proc/locks";
// Room for one read of the diagnostics dump (the kernel fills what fits).
constexpr std::size_t kDiagnosticsBufferBytes = 16384;
constexpr std::string_view kSocketLinkPrefix = "socket:[";
// How often the tables are read before a held lock's holder is taken not to
// own the listener.
constexpr int kTableReadings = 3;

std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// The whole of `text` as an unsigned number in `base`.
bool parseWhole(std::string_view text, int base, std::uint64_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// "<major hex>:<minor hex>:<inode decimal>", as /proc/locks names a file.
bool namesFile(std::string_view text, const struct stat& file) {
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    std::uint64_t deviceMajor = 0;
    std::uint64_t deviceMinor = 0;
    std::uint64_t inode = 0;
    return parseWhole(text.substr(0, first), 16, deviceMajor) &&
           parseWhole(text.substr(first + 1, second - first - 1), 16, deviceMinor) &&
           parseWhole(text.substr(second + 1), 10, inode) && deviceMajor == ::major(file.st_dev) &&
           deviceMinor == ::minor(file.st_dev) && inode == file.st_ino;
}

// The pid of the one granted exclusive flock() lock on `file` in the lock
// table, 0 when there is none (or, which the kernel never shows, several).
// Lines read "<n>: FLOCK ADVISORY WRITE <pid> <maj>:<min>:<inode> 0 EOF";
// a waiter's line has "->" after the number, and a shared hold says READ.
std::uint64_t exclusiveFlockHolder(std::string_view table, const struct stat& file) {
    std::uint64_t holder = 0;
    bool several = false;
    while (!table.empty()) {
        const std::size_t end = std::min(table.find('\n'), table.size());
        const std::vector<std::string_view> fields = fieldsOf(table.substr(0, end));
        table.remove_prefix(std::min(end + 1, table.size()));
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[3] != "WRITE" || !namesFile(fields[5], file)) {
            continue;
        }
        std::uint64_t pid = 0;
        if (!parseWhole(fields[4], 10, pid) || (holder != 0 && holder != pid)) several = true;
        holder = pid;
    }
    return several ? 0 : holder;
}

// The socket inodes of the IPv4 TCP listeners on `port` bound to `address`
// (network byte order) or to 0.0.0.0, as the kernel's socket diagnostics
// report them; nullopt when they cannot be asked. /proc/net/tcp would do as
// well but lists every socket of the namespace, thousands on a busy machine;
// the diagnostics dump is asked for listening sockets only.
std::optional<std::vector<std::uint64_t>> listenerInodes(std::uint32_t address, std::uint16_t port) {
    const Descriptor diagnostics(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diagnostics.valid()) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = 1u << TCP_LISTEN;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diagnostics.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
        return std::nullopt;
    }

    std::vector<std::uint64_t> inodes;
    alignas(nlmsghdr) char buffer[kDiagnosticsBufferBytes];
    for (;;) {
        ssize_t left;
        do {
            left = ::recv(diagnostics.get(), buffer, sizeof buffer, 0);
        } while (left < 0 && errno == EINTR);
        if (left <= 0) return std::nullopt;
        for (const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE) return inodes;
            if (message->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                continue;
            }
            const auto* listener = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            if (listener->idiag_state != TCP_LISTEN || ntohs(listener->id.idiag_sport) != port) continue;
            const std::uint32_t bound = listener->id.idiag_src[0];
            if (bound == address || bound == INADDR_ANY) inodes.push_back(listener->idiag_inode);
        }
    }
}

// Whether /proc/<pid>/fd holds a descriptor on every socket in `inodes`.
bool holdsEverySocket(std::uint64_t pid, std::vector<std::uint64_t> inodes) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    const int folderFd = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return false;
    DIR* entries = ::fdopendir(folderFd);
    if (entries == nullptr) {
        ::close(folderFd);
        return false;
    }
    char target[64];
    while (!inodes.empty()) {
        const dirent* entry = ::readdir(entries);
        if (entry == nullptr) break;
        const ssize_t n = ::readlinkat(folderFd, entry->d_name, target, sizeof target);
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
        const std::string_view link(target, static_cast<std::size_t>(n));
        std::uint64_t inode = 0;
        if (!link.starts_with(kSocketLinkPrefix) || !link.ends_with(']') ||
            !parseWhole(link.substr(kSocketLinkPrefix.size(), link.size() - kSocketLinkPrefix.size() - 1), 10, inode)) {
            continue;
        }
        std::erase(inodes, inode);
    }
    ::closedir(entries);
    return inodes.empty();
}

}  // namespace

bool lockHolderOwnsListener(const std::filesystem::path& lockPath, const std::string& address,
                            std::uint16_t port) noexcept {
    return readLockHolder(lockPath, address, port).ownsListener;
}

bool processOwnsListener(std::uint64_t pid, const std::string& address, std::uint16_t port) noexcept {
    try {
        in_addr target{};
        if (pid == 0 || ::inet_pton(AF_INET, address.c_str(), &target) != 1) return false;
        std::optional<std::vector<std::uint64_t>> listeners = listenerInodes(target.s_addr, port);
        return listeners && !listeners->empty() && holdsEverySocket(pid, std::move(*listeners));
    } catch (...) {
        return false;
    }
}

LockHolderReading readLockHolder(const std::filesystem::path& lockPath, const std::string& address,
                                 std::uint16_t port) noexcept {
    LockHolderReading reading;
    try {
        in_addr target{};
        const bool addressValid = ::inet_pton(AF_INET, address.c_str(), &target) == 1;
        const Descriptor lock(openRegularFile(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat file {};
        if (!lock.valid() || ::fstat(lock.get(), &file) != 0) return reading;
        // A shared lock that can be had means there is no exclusive holder.
        // This cheap test (released when the descriptor closes) spares the
        // slow read of the lock table whenever no server runs.
        if (::flock(lock.get(), LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) return reading;
        reading.held = true;

        // The kernel hands both tables out a part at a time (the lock table
        // a page per read), so locks or sockets that come and go between two
        // parts can shift the holder's line or the listener out of one
        // reading: one that does not show the owner is taken again.
        for (int attempt = 0; attempt < kTableReadings; ++attempt) {
            const std::optional<std::string> locks = readWholeFile(kLocksTable);
            if (!locks) return reading;
            const std::uint64_t holder = exclusiveFlockHolder(*locks, file);
            if (holder != 0) reading.pid = holder;
            std::optional<std::vector<std::uint64_t>> listeners =
                holder == 0 || !addressValid ? std::nullopt : listenerInodes(target.s_addr, port);
            if (listeners && !listeners->empty() && holdsEverySocket(holder, std::move(*listeners))) {
                reading.ownsListener = true;
                return reading;
            }
        }
        return reading;
    } catch (...) {
        reading.ownsListener = false;
        return reading;
    }
}

}  // namespace tarnwick::server::platform
