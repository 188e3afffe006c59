/*
 * Produces lowercase hex text from SHA-256 digests and from OpenSSL's random generator. The digest
 * and token functions all end in hexEncode, so each byte becomes two characters. Random bytes come
 * through fillRandom, which throws on failure, so no token is built from a partly filled buffer.
 */
#include "server/core/digest.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <vector>

namespace tarnwick::server {

namespace {

// Largest request passed to the generator in one call (its length is an int).
constexpr std::size_t kRandomChunk = 1 << 20;

void fillRandom(unsigned char* buffer, std::size_t size) {
    while (size > 0) {
        // A request for 2500000 bytes is filled as 1048576, 1048576 and 402848, which keeps each
        // length within an int.
        const std::size_t chunk = std::min(size, kRandomChunk);
        if (RAND_bytes(buffer, static_cast<int>(chunk)) != 1) throw std::runtime_error("random bytes failed");
        buffer += chunk;
        size -= chunk;
    }
}

}  // namespace

std::string hexEncode(const void* data, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(size * 2, '\0');
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t index = 0; index < size; ++index) {
        // The high half of the byte comes first: 0xA7 is written as "a7".
        out[2 * index] = kHex[bytes[index] >> 4];
        out[2 * index + 1] = kHex[bytes[index] & 0x0F];
    }
    return out;
}

// The caller must supply at least 32 readable bytes; no length is checked.
std::string hexDigest32(const unsigned char* digest32) { return hexEncode(digest32, 32); }

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return hexDigest32(digest);
}

// The parts "ab" and "c" are hashed as "ab:c", so both their order and their boundaries shape the
// id.
std::string derivedId(std::initializer_list<std::string_view> parts) {
    std::string joined;
    std::size_t length = parts.size();
    for (std::string_view part : parts) length += part.size();
    joined.reserve(length);
    bool first = true;
    for (std::string_view part : parts) {
        if (!first) joined.push_back(':');
        first = false;
        joined.append(part);
    }
    std::string id = sha256Hex(joined);
    // Keeps the first 32 of 64 hex characters, which is 128 bits of the digest.
    id.resize(32);
    return id;
}

std::string randomToken16() {
    unsigned char bytes[16];
    fillRandom(bytes, sizeof bytes);
    return hexEncode(bytes, sizeof bytes);
}

std::string randomToken32() {
    unsigned char bytes[32];
    fillRandom(bytes, sizeof bytes);
    return hexEncode(bytes, sizeof bytes);
}

// count is in bytes, so 8 gives 16 characters and 0 gives an empty string.
std::string randomHex(std::uint64_t count) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
    fillRandom(bytes.data(), bytes.size());
    return hexEncode(bytes.data(), bytes.size());
}

}  // namespace tarnwick::server
