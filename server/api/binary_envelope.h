#pragma once

// Unwrapping of binary request envelopes ("TWBR0001", "TWBIN001",
// "TWCTX001"); the wire constants are in binary_envelope_format.h.

#include <cstdint>
#include <string>
#include <string_view>

#include "server/api/binary_envelope_format.h"

namespace tarnwick::server {

// True when `body` is meant as an envelope: longer than 2 bytes and starting
// with "TWB", or longer than 4 bytes and starting with "TWCTX".
bool hasEnvelopePrefix(std::string_view body) noexcept;

// Replaces an envelope `body` by its payload; leaves any body without an
// envelope prefix unchanged. `maximum` bounds both the declared payload size
// and the decoded output (the server's maximum request size); it is checked
// before any output is reserved or decoded.
// Throws ConfigError "Invalid binary packet" for a body that has an envelope
// prefix but is not a valid, complete, non-empty envelope; `body` is then
// unchanged. No locks; pure function of its inputs.
void unwrapBinaryEnvelope(std::string& body, std::uint64_t maximum);

}  // namespace tarnwick::server
