/*
 * Converts whole byte strings to and from compressed form: one call for brotli encoding, a
 * step-buffer loop for brotli decoding and gzip encoding. In both loops the library fills the
 * buffer, the bytes produced are appended, and the returned status decides whether to go on.
 * Leaving either loop leads to one cleanup point that frees the codec state and clears partial
 * output on failure.
 */
#include "server/core/compression.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <climits>
#include <vector>

namespace tarnwick::server {

bool brotliDecompress(std::string_view input, std::uint64_t limit, std::string& output) {
    output.clear();
    if (input.empty()) {
        return true;
    }
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (decoder == nullptr) {
        return false;
    }
    std::vector<std::uint8_t> step(kCompressionStepBytes, 0);
    std::size_t availableIn = input.size();
    const auto* nextIn = reinterpret_cast<const std::uint8_t*>(input.data());
    bool ok = false;
    for (;;) {
        std::size_t availableOut = step.size();
        std::uint8_t* nextOut = step.data();
        const BrotliDecoderResult result =
            BrotliDecoderDecompressStream(decoder, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
        // The test below is split in two so that limit - produced cannot wrap: it is evaluated
        // only once produced is known to fit. With limit 100, 90 bytes held and 16 produced, 90 >
        // 84 ends the loop.
        const std::size_t produced = step.size() - availableOut;
        // Checked before the append, so the output never grows past the limit.
        if (produced > limit || output.size() > limit - produced) {
            break;
        }
        output.append(reinterpret_cast<const char*>(step.data()), produced);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Input left over after the end of the stream makes the call fail, even though the
            // decoded part was valid.
            ok = availableIn == 0;
            break;
        }
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            break;  // an error, or a truncated stream asking for more input
        }
    }
    BrotliDecoderDestroyInstance(decoder);
    if (!ok) {
        output.clear();
    }
    return ok;
}

bool brotliCompress(std::string_view input, std::string& output) {
    output.clear();
    if (input.empty()) {
        return true;
    }
    const std::size_t bound = BrotliEncoderMaxCompressedSize(input.size());
    if (bound == 0) {
        return false;
    }
    output.resize(bound);
    // Goes in as the room available and comes back as the bytes written, to which the output is
    // then cut.
    std::size_t encodedSize = bound;
    const BROTLI_BOOL done = BrotliEncoderCompress(kBrotliCompressQuality, kBrotliCompressWindowBits, BROTLI_MODE_TEXT,
                                                   input.size(), reinterpret_cast<const std::uint8_t*>(input.data()),
                                                   &encodedSize, reinterpret_cast<std::uint8_t*>(output.data()));
    if (done != BROTLI_TRUE) {
        output.clear();
        return false;
    }
    output.resize(encodedSize);
    return true;
}

bool gzipCompress(std::string_view input, std::string& output) {
    output.clear();
    if (input.empty()) {
        return true;
    }
    z_stream stream{};
    constexpr int kMemoryLevel = 8;
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return false;
    }
    std::vector<unsigned char> step(kCompressionStepBytes, 0);
    // zlib counts in 32-bit units; offer larger inputs in portions.
    const auto* next = reinterpret_cast<const unsigned char*>(input.data());
    std::size_t remaining = input.size();
    int result = Z_OK;
    for (;;) {
        // A new portion is offered only once zlib has used up the last. With a 64-bit size_t, 5
        // GiB goes in as 4294967295 bytes, then 1073741825.
        if (stream.avail_in == 0 && remaining > 0) {
            const std::size_t portion = remaining > UINT_MAX ? UINT_MAX : remaining;
            stream.next_in = const_cast<unsigned char*>(next);
            stream.avail_in = static_cast<uInt>(portion);
            next += portion;
            remaining -= portion;
        }
        stream.next_out = step.data();
        stream.avail_out = static_cast<uInt>(step.size());
        // Z_FINISH is passed only after the last portion has been handed over. From then on Z_OK
        // means that more output is waiting, so the loop runs until Z_STREAM_END or an error.
        result = deflate(&stream, remaining > 0 ? Z_NO_FLUSH : Z_FINISH);
        // The append comes before the status test because the call that returns Z_STREAM_END also
        // delivers the last bytes.
        output.append(reinterpret_cast<const char*>(step.data()), step.size() - stream.avail_out);
        if (result != Z_OK) {
            break;
        }
    }
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        output.clear();
        return false;
    }
    return true;
}

}  // namespace tarnwick::server
