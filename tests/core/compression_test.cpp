/*
 * Checks Brotli in both directions and gzip compression, including what the output string holds
 * after a failure. Compressible text from sampleText goes through the functions under test; gzip
 * output is unpacked by the local gunzip, which calls zlib directly and so gives an independent
 * reading. Outputs are often preset to "stale" to show that they are replaced.
 */
#include "server/core/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace tarnwick::server {
namespace {

std::string sampleText(std::size_t size) {
    std::string text;
    text.reserve(size);
    std::uint32_t state = 12345;
    while (text.size() < size) {
        // Unsigned arithmetic wraps modulo 2^32, so every run yields the same text. The first
        // state is 3554416254; shifted right by 16 it is 54236, which is 0 modulo 26, so the text
        // starts with 'a'.
        state = state * 1103515245u + 12345u;
        text.push_back(static_cast<char>('a' + (state >> 16) % 26));
        if ((state >> 8) % 7 == 0) {
            text.push_back(' ');
        }
    }
    // A letter and a space can be added in one round, which may overshoot the size by one byte.
    text.resize(size);
    return text;
}

std::string gunzip(const std::string& data) {
    z_stream stream{};
    // 31 is the largest window, 15 bits, plus 16, which makes zlib accept only the gzip wrapper.
    EXPECT_EQ(inflateInit2(&stream, 31), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[4096];
    int result = Z_OK;
    // Any result but Z_OK ends the loop. Truncated input therefore stops with an error instead of
    // looping, and the check for Z_STREAM_END reports it.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(result, Z_STREAM_END);
    // Bytes left over here would mean that something follows the gzip stream.
    EXPECT_EQ(stream.avail_in, 0u);
    inflateEnd(&stream);
    return out;
}

TEST(Compression, EmptyInputSucceedsWithEmptyOutput) {
    std::string out = "stale";
    EXPECT_TRUE(brotliDecompress({}, 0, out));
    EXPECT_TRUE(out.empty());
    out = "stale";
    EXPECT_TRUE(brotliCompress({}, out));
    EXPECT_TRUE(out.empty());
    out = "stale";
    EXPECT_TRUE(gzipCompress({}, out));
    EXPECT_TRUE(out.empty());
}

TEST(Compression, BrotliRoundTripAtExactlyTheLimitAndOneByteMoreFails) {
    // Spans several 16 KiB decoding steps.
    const std::string text = sampleText(100000);
    std::string packed;
    ASSERT_TRUE(brotliCompress(text, packed));
    ASSERT_FALSE(packed.empty());

    std::string out;
    EXPECT_TRUE(brotliDecompress(packed, text.size(), out));
    EXPECT_EQ(out, text);

    out = "stale";
    // The limit is now 99999 for a text of 100000 bytes, and the part already decoded must not be
    // left in the output.
    EXPECT_FALSE(brotliDecompress(packed, text.size() - 1, out));
    EXPECT_TRUE(out.empty());
}

TEST(Compression, BrotliBombStopsAtTheLimitWithEmptyOutput) {
    const std::string zeros(16u << 20, '\0');
    std::string bomb;
    ASSERT_TRUE(brotliCompress(zeros, bomb));
    ASSERT_LT(bomb.size(), 64u * 1024);
    std::string out;
    EXPECT_FALSE(brotliDecompress(bomb, 1000, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(brotliDecompress(bomb, 0, out));
}

TEST(Compression, BrotliRefusesTrailingBytesAndTruncatedStreams) {
    const std::string text = sampleText(3000);
    std::string packed;
    ASSERT_TRUE(brotliCompress(text, packed));

    std::string out;
    // The limit is large enough for the text, so the extra byte alone causes the refusal.
    EXPECT_FALSE(brotliDecompress(packed + "x", text.size(), out));
    EXPECT_TRUE(out.empty());

    // Cuts start at 1 because empty input counts as success.
    for (std::size_t cut = 1; cut < packed.size(); ++cut) {
        EXPECT_FALSE(brotliDecompress(packed.substr(0, cut), text.size(), out)) << "cut at " << cut;
        EXPECT_TRUE(out.empty());
    }
    EXPECT_FALSE(brotliDecompress("not brotli at all", 1000, out));
}

TEST(Compression, GzipOutputHasTheMagicAndInflatesBack) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{70000}}) {
        const std::string text = sampleText(size);
        std::string packed;
        ASSERT_TRUE(gzipCompress(text, packed));
        ASSERT_GE(packed.size(), 2u);
        // The cast is needed where char is signed: 0x8b would otherwise compare as -117.
        EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8b);
        EXPECT_EQ(gunzip(packed), text);
    }
}

}  // namespace
}  // namespace tarnwick::server
