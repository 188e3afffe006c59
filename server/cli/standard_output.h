#pragma once

#include <string_view>

namespace tarnwick::server {

// Writes all of `text` to standard output (descriptor 1) with write(2),
// retrying after EINTR and short writes. Nothing is buffered, so once this
// returns the bytes have reached the descriptor. Throws std::runtime_error
// "Cannot write standard output: <reason>" when a write fails (EPIPE with
// SIGPIPE ignored, ENOSPC, EIO, a closed descriptor), so that a run whose
// result could not be delivered never ends with exit code 0.
void writeStandardOutput(std::string_view text);

// Writes all of `text` to standard error (descriptor 2). Failures are
// ignored: standard error is where failures are reported, so there is
// nowhere left to report its own. Never throws.
void writeStandardError(std::string_view text) noexcept;

}  // namespace tarnwick::server
