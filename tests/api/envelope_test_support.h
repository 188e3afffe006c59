#pragma once

// Builders of binary request envelopes for the API tests.

#include <cstdint>
#include <string>
#include <string_view>

#include "server/api/binary_envelope_format.h"

namespace tarnwick::server::testing {

// `value` as 4 big-endian bytes (the envelope length fields).
inline std::string bigEndian32(std::uint64_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[3 - i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// A masked envelope of `plain` under `magic` whose length field says `declared`.
inline std::string maskedEnvelope(std::string_view magic, std::string_view plain, std::uint64_t declared) {
    std::string out(magic);
    out += bigEndian32(declared);
    for (char c : plain) out += static_cast<char>(static_cast<unsigned char>(c) ^ kEnvelopeMask);
    return out;
}

}  // namespace tarnwick::server::testing
