#pragma once

// Who holds a lock file and who owns a TCP listener, as the kernel reports
// them (/proc and its socket diagnostics). The command line uses this to tell its own server (the
// process that holds server.lock and listens on the port) from anything else
// that could be on the port.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarnwick::server::platform {

// Whether one process both holds the exclusive flock() lock of the lock file
// at `lockPath` and owns the IPv4 TCP listener that a connection to
// `address`:`port` reaches. `address` is a dotted IPv4 literal.
// - The lock file is opened without creating it, following a link or
//   blocking (O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_NONBLOCK) and must be a regular
//   file. When flock(LOCK_SH|LOCK_NB) succeeds there is no exclusive holder
//   (that shared lock goes with the descriptor: it is held for an instant,
//   as any probe's). Otherwise the file's device and inode (fstat) select
//   the granted FLOCK WRITE entry of /proc/locks, whose pid is the holder. A
//   shared hold or a waiter is no holder.
// - The listeners are the listening IPv4 TCP sockets on `port` bound to
//   `address` or to 0.0.0.0, as the kernel's socket diagnostics
//   (NETLINK_SOCK_DIAG: the sockets /proc/net/tcp lists as LISTEN) report
//   them: there must be at least one, and /proc/<holder>/fd must hold a
//   descriptor on every one of them.
// False whenever any of this is not so or cannot be read (no /proc, no
// socket diagnostics, a holder whose descriptors this user may not list, an
// `address` that is no IPv4 literal). Never blocks and never throws.
// Reading /proc/locks makes the kernel wait out an RCU grace period (some
// milliseconds), which is why it is read only when an exclusive holder is
// there. The answer holds for the moment of the reading: a listener closed
// and rebound by another process between this check and a later connection
// is not seen.
bool lockHolderOwnsListener(const std::filesystem::path& lockPath, const std::string& address,
                            std::uint16_t port) noexcept;

// Whether process `pid` holds a descriptor on every IPv4 TCP listener on
// `port` bound to `address` or 0.0.0.0 (there must be at least one), read as
// lockHolderOwnsListener reads them but without the lock table: for a caller
// that started that process itself and so knows who it is. Never blocks and
// never throws.
bool processOwnsListener(std::uint64_t pid, const std::string& address, std::uint16_t port) noexcept;

// What one reading of the lock file and the listeners found, for a caller
// that must tell "nothing runs" from "a server runs but does not answer".
struct LockHolderReading {
    bool held = false;          // some process holds the lock exclusively
    std::uint64_t pid = 0;      // that process, 0 when /proc/locks did not name it
    bool ownsListener = false;  // as lockHolderOwnsListener
};

// The reading behind lockHolderOwnsListener, with the same rules: `held` is
// true when a shared lock of the (existing, regular) file cannot be had;
// `pid` is the holder of the granted exclusive entry of /proc/locks.
// Never blocks and never throws.
LockHolderReading readLockHolder(const std::filesystem::path& lockPath, const std::string& address,
                                 std::uint16_t port) noexcept;

}  // namespace tarnwick::server::platform
