#pragma once

#include <cstdint>

namespace tarnwick::server::platform {

// Process start-up hygiene; the program entry calls it before anything
// else: umask(077), /dev/null opened on each of descriptors 0-2 that is
// closed, SIGPIPE ignored. Idempotent; never throws (a failure to open
// /dev/null aborts the process, as running with a stray descriptor would
// let a later open land on stdin/stdout/stderr).
void prepareProcess() noexcept;

// Raises the soft limit of open descriptors (RLIMIT_NOFILE) to the hard
// limit, so a serving process can hold as many connections as the system
// lets it. Returns the soft limit in force afterwards (the old one when the
// raise was refused), or 0 when it cannot be read or has no bound. Never
// throws.
std::uint64_t raiseOpenFileLimit() noexcept;

}  // namespace tarnwick::server::platform
