#pragma once

// Whole-text compression helpers over brotli and zlib.
//
// Every function takes its input as a read-only byte view, empties the
// caller's output text first and reports success as a boolean. None of them
// raises, except for the allocation and length errors of std::string itself.
// Empty input succeeds and leaves the output empty (no stream is produced).
// They keep no state between calls, so any number of threads may use them
// at once.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::server {

// Size of the fixed step buffer used while decoding brotli and encoding gzip.
inline constexpr std::size_t kCompressionStepBytes = 16384;

// zlib window setting for gzip members: a 32 KiB window with the gzip
// wrapper (and, for inflate, a gzip wrapper only).
inline constexpr int kGzipWindowBits = 31;

// brotliCompress settings: fast, 4 MiB window, tuned for text.
inline constexpr int kBrotliCompressQuality = 1;
inline constexpr int kBrotliCompressWindowBits = 22;

// Decodes one brotli stream into `output`.
// Returns true exactly when `input` is one complete brotli stream, used to
// its last byte, whose decoded size is at most `limit` bytes. The limit is
// checked before every append, so `output` never grows past it whatever the
// stream claims and a small bomb fails after at most one step. On false the
// output is empty; callers use the output only on true.
[[nodiscard]] bool brotliDecompress(std::string_view input, std::uint64_t limit, std::string& output);

// Encodes `input` as one brotli stream (quality 1, window 22 bits, text mode)
// into `output`. Returns false (output empty) when the encoder refuses the
// input, for example when it is too large for the encoder.
bool brotliCompress(std::string_view input, std::string& output);

// Compresses `input` into one gzip member (default level, 32 KiB window)
// into `output`. Returns false (output empty) when zlib fails.
bool gzipCompress(std::string_view input, std::string& output);

}  // namespace tarnwick::server
