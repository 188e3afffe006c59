// Envelope unwrapping: any body in; either the body unchanged, a refusal with
// the body unchanged, or a non-empty payload within the bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/api/binary_envelope.h"
#include "server/core/config_error.h"

using namespace tarnwick::server;

namespace {

// Serves both as the limit handed to the unwrapper and as the bound its result is checked against,
// so the two cannot drift apart.
constexpr std::uint64_t kFuzzMaximum = 65536;

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The unwrapper rewrites its argument in place, so it works on a copy and the checks below
    // compare against the untouched input.
    std::string body = input;
    try {
        unwrapBinaryEnvelope(body, kFuzzMaximum);
    } catch (const ConfigError&) {
        // Only input that starts like an envelope may be refused; plain bytes have to pass
        // through.
        check(hasEnvelopePrefix(input));
        check(body == input);
        return 0;
    }
    if (!hasEnvelopePrefix(input)) {
        check(body == input);
        return 0;
    }
    check(!body.empty());
    check(body.size() <= kFuzzMaximum);
    const std::string_view magic = std::string_view(input).substr(0, kEnvelopeMagicBytes);
    if (magic == kMaskedEnvelopeMagic || magic == kContextEnvelopeMagic) {
        check(body.size() + kMaskedEnvelopeHeaderBytes == input.size());
        for (std::size_t i = 0; i < body.size(); ++i) {
            const auto stored = static_cast<unsigned char>(input[kMaskedEnvelopeHeaderBytes + i]);
            // These two envelopes keep the length: payload byte i sits XORed with the mask just
            // after the header.
            check((static_cast<unsigned char>(body[i]) ^ kEnvelopeMask) == stored);
        }
    } else {
        check(magic == kBrotliEnvelopeMagic);
    }
    return 0;
}
