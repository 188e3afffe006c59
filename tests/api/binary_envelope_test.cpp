/*
 * Checks how unwrapBinaryEnvelope treats a request body in place: a valid masked or brotli
 * envelope is replaced by its plain text, a body that does not claim to be an envelope stays as it
 * is, and a broken one throws ConfigError. Masked envelopes come from the shared support helper,
 * brotli ones are put together here from a compressed stream and two length fields. Because the
 * helpers take those lengths as arguments, a case can make a field disagree with the bytes behind
 * it.
 */
#include "server/api/binary_envelope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "server/core/compression.h"
#include "server/core/config_error.h"
#include "tests/api/envelope_test_support.h"

namespace tarnwick::server {
namespace {

using testing::bigEndian32;
using testing::maskedEnvelope;

// Small on purpose of the cases: one byte over is a text of 65, and the 18-byte JSON of the first
// test still fits.
constexpr std::uint64_t kMaximum = 64;

// An empty text gives an empty stream without a call to the compressor. A failed compression marks
// the test as failed but still returns.
std::string brotli(std::string_view plain) {
    std::string compressed;
    if (!plain.empty()) {
        EXPECT_TRUE(brotliCompress(plain, compressed));
    }
    return compressed;
}

// Layout: magic, decoded size, stream length, stream. Neither number is computed from the stream,
// so the caller must pass stream.size() for a valid envelope.
std::string brotliEnvelope(std::uint64_t declared, const std::string& stream, std::uint64_t lengthField) {
    return std::string(kBrotliEnvelopeMagic) + bigEndian32(declared) + bigEndian32(lengthField) + stream;
}

TEST(BinaryEnvelope, ValidEnvelopesUnwrap) {
    const std::string plain = R"({"projectId":"p1"})";
    const std::string stream = brotli(plain);
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"masked TWBIN001", maskedEnvelope(kMaskedEnvelopeMagic, plain, plain.size())},
        {"masked TWCTX001", maskedEnvelope(kContextEnvelopeMagic, plain, plain.size())},
        {"brotli TWBR0001", brotliEnvelope(plain.size(), stream, stream.size())},
    };
    for (const Case& c : cases) {
        std::string body = c.body;
        unwrapBinaryEnvelope(body, kMaximum);
        EXPECT_EQ(body, plain) << c.what;
    }
}

TEST(BinaryEnvelope, NonEnvelopesPassUnchanged) {
    // "TWC" and "TWCT" stop short of the "TWCTX" prefix, so they count as ordinary bodies; the
    // next test shows that a bare "TWB" or "TWCTX" is already refused.
    for (std::string body : {std::string(""), std::string("{}"), std::string("TW"), std::string("TWX-anything"),
                             std::string("TWC"), std::string("TWCT"), std::string("[1,2]")}) {
        const std::string before = body;
        unwrapBinaryEnvelope(body, kMaximum);
        EXPECT_EQ(body, before);
    }
}

TEST(BinaryEnvelope, MalformedEnvelopesAreRefusedAndLeaveBodyUnchanged) {
    const std::string plain = R"({"a":1})";
    const std::string stream = brotli(plain);
    const std::string nineBytes = "123456789";
    const std::string nineStream = brotli(nineBytes);
    struct Case {
        const char* what;
        std::string body;
    };
    // Each row breaks one rule. "not brotli" is exactly 10 bytes, so its length field agrees and
    // only decoding can refuse it; nineStream inflates to 9 bytes against a declared 10. The
    // fields of 0xFFFFFFFF would wrap if a header size were added in 32 bits.
    const Case cases[] = {
        {"bare TWB", "TWB"},
        {"bare TWCTX", "TWCTX"},
        {"eleven bytes", "TWBIN001abc"},
        {"unknown magic after TWB", "TWBXXXXX" + bigEndian32(1) + "x"},
        {"unknown magic after TWCTX", "TWCTX002" + bigEndian32(1) + "x"},
        {"zero-length TWBIN001", maskedEnvelope(kMaskedEnvelopeMagic, "", 0)},
        {"declared 10 with 11 behind", maskedEnvelope(kMaskedEnvelopeMagic, "01234567890", 10)},
        {"declared 10 with 9 behind", maskedEnvelope(kMaskedEnvelopeMagic, "012345678", 10)},
        {"masked length over the maximum",
         maskedEnvelope(kMaskedEnvelopeMagic, std::string(kMaximum + 1, 'a'), kMaximum + 1)},
        {"masked length field near 2^32", maskedEnvelope(kMaskedEnvelopeMagic, "ab", 0xFFFFFFFFu)},
        {"brotli header only", std::string(kBrotliEnvelopeMagic) + bigEndian32(1)},
        {"brotli decoded size disagrees", brotliEnvelope(10, nineStream, nineStream.size())},
        {"brotli declared zero, empty stream", brotliEnvelope(0, "", 0)},
        {"brotli declared one above maximum", brotliEnvelope(kMaximum + 1, stream, stream.size())},
        {"brotli trailing byte", brotliEnvelope(plain.size(), stream + "x", stream.size())},
        {"brotli length field too large", brotliEnvelope(plain.size(), stream, 0xFFFFFFFFu)},
        {"brotli damaged stream", brotliEnvelope(plain.size(), "not brotli", 10)},
    };
    for (const Case& c : cases) {
        // Unwrapping works on a copy, so c.body stays as the reference that shows a refusal
        // changed nothing.
        std::string body = c.body;
        try {
            unwrapBinaryEnvelope(body, kMaximum);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ConfigError& error) {
            EXPECT_STREQ(error.what(), "Invalid binary packet") << c.what;
        }
        EXPECT_EQ(body, c.body) << c.what;
    }
}

// The 256 bytes of 'z' declare a size of 8, which is below the maximum of 64, so checking the
// declared number against the maximum cannot stop them.
TEST(BinaryEnvelope, BrotliOutputIsBoundedByTheMaximumNotTheDeclaredSize) {
    // A stream that inflates past the maximum fails even when it declares a small size.
    const std::string large(kMaximum * 4, 'z');
    const std::string stream = brotli(large);
    std::string body = brotliEnvelope(8, stream, stream.size());
    EXPECT_THROW(unwrapBinaryEnvelope(body, kMaximum), ConfigError);
}

}  // namespace
}  // namespace tarnwick::server
