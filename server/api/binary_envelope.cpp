/*
 * Turns a request body wrapped in a binary envelope back into its plain payload, in place. The
 * prefix decides whether a body is an envelope at all, and the eight-byte magic then picks the
 * Brotli or the masked decoder. Each decoder checks the header's lengths against the limit and the
 * real body size before it produces output. Every failed check throws the same error, and the
 * caller's string is replaced only after a decoder has returned.
 */
#include "server/api/binary_envelope.h"

#include <utility>

#include "server/core/compression.h"
#include "server/core/config_error.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kEnvelopeShortPrefix = "TWB";
constexpr std::string_view kEnvelopeContextPrefix = "TWCTX";
constexpr const char* kInvalidPacket = "Invalid binary packet";

// Shortest body that can hold an envelope header; shorter bodies with an
// envelope prefix are refused before their magic is looked at.
constexpr std::size_t kShortestEnvelopeBytes = kMaskedEnvelopeHeaderBytes;

// The caller must ensure that four bytes exist at the offset. Bytes 00 00 01 02 give 258. The
// 64-bit result lets a header size be added to a length of 0xFFFFFFFF without wrapping.
std::uint64_t readBigEndian32(std::string_view bytes, std::size_t offset) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
    return (static_cast<std::uint64_t>(p[0]) << 24) | (static_cast<std::uint64_t>(p[1]) << 16) |
           (static_cast<std::uint64_t>(p[2]) << 8) | static_cast<std::uint64_t>(p[3]);
}

[[noreturn]] void refuse() { throw ConfigError(kInvalidPacket); }

bool magicIs(std::string_view body, const char* magic) noexcept {
    return body.substr(0, kEnvelopeMagicBytes) == std::string_view(magic, kEnvelopeMagicBytes);
}

std::string unwrapBrotli(std::string_view body, std::uint64_t maximum) {
    if (body.size() < kBrotliEnvelopeHeaderBytes) refuse();
    const std::uint64_t declared = readBigEndian32(body, 8);
    if (declared > maximum) refuse();
    const std::uint64_t compressed = readBigEndian32(body, 12);
    if (static_cast<std::uint64_t>(body.size()) != kBrotliEnvelopeHeaderBytes + compressed) refuse();
    std::string output;
    if (!brotliDecompress(body.substr(kBrotliEnvelopeHeaderBytes), maximum, output)) refuse();
    // A stream that decodes to fewer bytes than declared is refused, and so is an empty result,
    // even when the header declares 0.
    if (output.empty() || static_cast<std::uint64_t>(output.size()) != declared) refuse();
    return output;
}

std::string unwrapMasked(std::string_view body, std::uint64_t maximum) {
    const std::uint64_t length = readBigEndian32(body, 8);
    if (length > maximum) refuse();
    // A 5-byte payload needs a body of exactly 17 bytes, so trailing bytes are refused as well as
    // missing ones.
    if (static_cast<std::uint64_t>(body.size()) != kMaskedEnvelopeHeaderBytes + length) refuse();
    if (length == 0) refuse();
    std::string output;
    output.reserve(static_cast<std::size_t>(length));
    for (char c : body.substr(kMaskedEnvelopeHeaderBytes)) {
        output.push_back(static_cast<char>(static_cast<unsigned char>(c) ^ kEnvelopeMask));
    }
    return output;
}

}  // namespace

bool hasEnvelopePrefix(std::string_view body) noexcept {
    return (body.size() > 2 && body.starts_with(kEnvelopeShortPrefix)) ||
           (body.size() > 4 && body.starts_with(kEnvelopeContextPrefix));
}

void unwrapBinaryEnvelope(std::string& body, std::uint64_t maximum) {
    if (!hasEnvelopePrefix(body)) return;
    // unwrapMasked reads bytes 8 to 11 relying on this check; unwrapBrotli needs 16 bytes and
    // tests again.
    if (body.size() < kShortestEnvelopeBytes) refuse();
    std::string payload;
    if (magicIs(body, kBrotliEnvelopeMagic)) {
        payload = unwrapBrotli(body, maximum);
    } else if (magicIs(body, kMaskedEnvelopeMagic) || magicIs(body, kContextEnvelopeMagic)) {
        payload = unwrapMasked(body, maximum);
    } else {
        refuse();
    }
    body = std::move(payload);
}

}  // namespace tarnwick::server
