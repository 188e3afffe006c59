#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tarnwick::server {

// Two lower-case hex digits per byte, high nibble first, no separators.
// `data` may be null only when `size` is 0.
std::string hexEncode(const void* data, std::size_t size);

// 64 lower-case hex digits of a 32-byte digest.
std::string hexDigest32(const unsigned char* digest32);

// SHA-256 of the bytes (any bytes, NUL included) as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);

// The first 32 characters of sha256Hex of the parts joined with ":" (no separator
// before the first or after the last part). Record ids derived from content.
std::string derivedId(std::initializer_list<std::string_view> parts);

// Random bytes from OpenSSL's generator as lower-case hex: 16 bytes (32 digits),
// 32 bytes (64 digits), or `count` bytes (2*count digits).
// Throw std::runtime_error("random bytes failed") when the generator fails.
// Thread-safe.
std::string randomToken16();
std::string randomToken32();
std::string randomHex(std::uint64_t count);

}  // namespace tarnwick::server
