#pragma once

namespace tarnwick::server::platform {

// Process start-up hygiene; the program entry calls it before anything
// else: umask(077), /dev/null opened on each of descriptors 0-2 that is
// closed, SIGPIPE ignored. Idempotent; never throws (a failure to open
// /dev/null aborts the process, as running with a stray descriptor would
// let a later open land on stdin/stdout/stderr).
void prepareProcess() noexcept;

}  // namespace tarnwick::server::platform
