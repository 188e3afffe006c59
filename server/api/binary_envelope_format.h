#pragma once

// Wire constants of the binary request envelopes. This header is shared with
// the client tools that write envelopes, so it depends on nothing but the
// language itself: no includes, no library types.
//
// Layout (every integer is unsigned 32-bit big-endian):
//   "TWBR0001"  magic(8) | decoded size(4) | compressed length(4) | brotli stream
//   "TWBIN001"  magic(8) | payload length(4) | masked payload
//   "TWCTX001"  magic(8) | payload length(4) | masked payload
// A masked payload byte is the plain byte XOR kEnvelopeMask.

namespace tarnwick::server {

// The one-byte mask of "TWBIN001" and "TWCTX001" payloads. Changing it breaks
// every client tool that writes masked envelopes.
inline constexpr unsigned char kEnvelopeMask = 0xA7;

// Length of every envelope magic.
inline constexpr unsigned kEnvelopeMagicBytes = 8;

inline constexpr char kBrotliEnvelopeMagic[] = "TWBR0001";
inline constexpr char kMaskedEnvelopeMagic[] = "TWBIN001";
inline constexpr char kContextEnvelopeMagic[] = "TWCTX001";

// Header sizes: magic plus the length fields.
inline constexpr unsigned kBrotliEnvelopeHeaderBytes = 16;
inline constexpr unsigned kMaskedEnvelopeHeaderBytes = 12;

}  // namespace tarnwick::server
