/*
 * Checks how context packets are read from and written to their binary form, using packets spelled
 * out byte by byte. Tables of malformed and of tolerated packets go through decodes() into a
 * message, the malformed ones also through the overload that throws. The later tests encode filled
 * values and compare what decoding gives back, and pin the varint and string field helpers to
 * exact bytes. Several tests reuse one message, which works because a decode replaces what it
 * held.
 */
#include "server/context/context_ingest_codec.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "server/core/config_error.h"

namespace tarnwick::server {
namespace {

// Takes int because a braced constant above 0x7F, such as 0x92, would be a narrowing error where
// char is signed. Each value is cut to one byte, and a 0x00 is kept where a C string would end.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

bool decodes(const std::string& packet, ContextIngestMessage& message) {
    return decodeContextIngest(ProtoReader::over(packet), message);
}

// The message is filled first, so the test fails if decoding merges into old content instead of
// starting from the defaults.
TEST(ContextIngestCodec, EmptyInputIsTheDefaultMessage) {
    ContextIngestMessage message;
    message.projectId = "left over";
    message.files.emplace_back();
    ASSERT_TRUE(decodes("", message));
    EXPECT_EQ(message, ContextIngestMessage{});
}

// A tag is a varint holding the field number times 8 plus the wire type: 0x0A is field 1 with type
// 2 (length-delimited), 0x78 is field 15 with type 0 (varint). A known field with the wrong type
// is refused, not skipped, and so are groups, types 6 and 7, and values cut short. Nested records
// follow the same rules.
TEST(ContextIngestCodec, MalformedPacketsFail) {
    const struct {
        const char* name;
        std::string packet;
    } cases[] = {
        {"tag zero", bytes({0x00})},
        {"truncated tag", bytes({0x80})},
        {"truncated length", bytes({0x0A})},
        {"value past the end", bytes({0x0A, 0x05, 'a', 'b'})},
        {"length beyond any size", bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
        {"field 15 as length-delimited", bytes({0x7A, 0x00})},
        {"field 20 as fixed32", bytes({0xA5, 0x01, 0, 0, 0, 0})},
        {"field 1 as varint", bytes({0x08, 0x01})},
        {"field 18 as varint", bytes({0x90, 0x01, 0x00})},
        {"field 23 as varint", bytes({0xB8, 0x01, 0x00})},
        {"field 24 start group", bytes({0xC3, 0x01})},
        {"field 24 end group", bytes({0xC4, 0x01})},
        {"field 24 wire type 6", bytes({0xC6, 0x01})},
        {"field 24 wire type 7", bytes({0xC7, 0x01})},
        {"field 24 fixed64 truncated", bytes({0xC1, 0x01, 1, 2, 3, 4, 5, 6, 7})},
        {"field 24 fixed32 truncated", bytes({0xC5, 0x01, 1, 2, 3})},
        {"field 0 group", bytes({0x03})},
        {"tenth varint byte with high bit",
         bytes({0x78, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00})},
        {"nested record past the end", bytes({0x92, 0x01, 0x05, 0x0A, 0x01})},
        {"nested record past its own span", bytes({0x92, 0x01, 0x02, 0x0A, 0x05, 0x0A, 0x00})},
        {"nested tag zero", bytes({0x92, 0x01, 0x01, 0x00})},
        {"nested byteSize as length-delimited", bytes({0x92, 0x01, 0x02, 0x3A, 0x00})},
        {"nested symbols as varint", bytes({0x9A, 0x01, 0x02, 0x50, 0x00})},
        {"nested group", bytes({0x92, 0x01, 0x02, 0x83, 0x01})},
    };
    for (const auto& c : cases) {
        ContextIngestMessage message;
        EXPECT_FALSE(decodes(c.packet, message)) << c.name;
        EXPECT_THROW(decodeContextIngest(c.packet), ConfigError) << c.name;
    }
}

TEST(ContextIngestCodec, RepeatedAndLastWinsRules) {
    ContextIngestMessage message;
    // Field 1 twice: the last text wins.
    ASSERT_TRUE(decodes(bytes({0x0A, 0x01, 'a', 0x0A, 0x02, 'b', 'c'}), message));
    EXPECT_EQ(message.projectId, "bc");

    // Field 15: 2 is true, a later 0 turns it back to false.
    ASSERT_TRUE(decodes(bytes({0x78, 0x02}), message));
    EXPECT_TRUE(message.memoryCleared);
    ASSERT_TRUE(decodes(bytes({0x78, 0x02, 0x78, 0x00}), message));
    EXPECT_FALSE(message.memoryCleared);

    // Field 23 three times, the middle one empty.
    ASSERT_TRUE(decodes(bytes({0xBA, 0x01, 0x01, 'x', 0xBA, 0x01, 0x00, 0xBA, 0x01, 0x01, 'y'}), message));
    // An empty hash stays an element when decoded, though the encoder leaves such hashes out.
    EXPECT_EQ(message.memoryClearSessionKeyHashes, (std::vector<std::string>{"x", "", "y"}));

    // Field 18 of length 0 appends one default record; field 20 sets the flag.
    ASSERT_TRUE(decodes(bytes({0x92, 0x01, 0x00, 0xA0, 0x01, 0x01}), message));
    ASSERT_EQ(message.files.size(), 1U);
    EXPECT_EQ(message.files[0], ContextFileRecord{});
    EXPECT_TRUE(message.snapshotComplete);

    // Strings are bytes: a NUL survives.
    ASSERT_TRUE(decodes(bytes({0xAA, 0x01, 0x03, '{', 0x00, '}'}), message));
    EXPECT_EQ(message.sessionMemory, std::string("{\0}", 3));
}

TEST(ContextIngestCodec, UnlistedFieldsArePassedOver) {
    const struct {
        const char* name;
        std::string packet;
    } cases[] = {
        {"field 24 varint", bytes({0xC0, 0x01, 0x96, 0x01})},
        {"field 24 fixed64", bytes({0xC1, 0x01, 1, 2, 3, 4, 5, 6, 7, 8})},
        {"field 24 length-delimited", bytes({0xC2, 0x01, 0x02, 'z', 'z'})},
        {"field 24 fixed32", bytes({0xC5, 0x01, 1, 2, 3, 4})},
        {"huge field number", bytes({0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00})},
        {"field 0 fixed64", bytes({0x01, 1, 2, 3, 4, 5, 6, 7, 8})},
        {"field 0 length-delimited", bytes({0x02, 0x01, 'q'})},
        {"field 0 fixed32", bytes({0x05, 1, 2, 3, 4})},
    };
    for (const auto& c : cases) {
        ContextIngestMessage message;
        // Field 1 follows each skipped field to prove that the skip ended on the right byte: one
        // byte short or long, and the tag 0x0A would be misread and projectId would not come out
        // as "p".
        ASSERT_TRUE(decodes(c.packet + bytes({0x0A, 0x01, 'p'}), message)) << c.name;
        ContextIngestMessage expected;
        expected.projectId = "p";
        EXPECT_EQ(message, expected) << c.name;
    }

    // Inside a file record, field 16 and above is passed over for 0, 1, 2 and 5.
    const std::string nestedSkips = bytes({0x80, 0x01, 0x05, 0x81, 0x01, 1, 2, 3, 4, 5,    6,    7,  8,
                                           0x82, 0x01, 0x00, 0x85, 0x01, 1, 2, 3, 4, 0x0A, 0x01, 'f'});
    // The length goes out as a single byte, which is a complete varint only below 128; the skipped
    // fields and the path make 25 bytes.
    std::string packet = bytes({0x92, 0x01, static_cast<int>(nestedSkips.size())}) + nestedSkips;
    ContextIngestMessage message;
    ASSERT_TRUE(decodes(packet, message));
    ASSERT_EQ(message.files.size(), 1U);
    EXPECT_EQ(message.files[0].path, "f");
}

TEST(ContextIngestCodec, TenByteVarints) {
    ContextIngestMessage message;
    // Nine 0xFF bytes give 63 bits, so only the lowest bit of the tenth byte still fits in 64. The
    // endings 0x01 and 0x7F therefore both give 2^64 - 1, the upper bits of 0x7F being dropped. An
    // ending of 0x81 is refused above, as its high bit asks for an eleventh byte.
    for (int last : {0x01, 0x7F}) {
        // byteSize of a nested record: tag 0x38 and a ten-byte varint.
        const std::string record = bytes({0x38, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, last});
        ASSERT_TRUE(decodes(bytes({0x92, 0x01, static_cast<int>(record.size())}) + record, message));
        EXPECT_EQ(message.files.at(0).byteSize, ~std::uint64_t{0}) << last;
    }
    // Over-long forms that end in time are accepted: 0x80 0x00 is zero.
    ASSERT_TRUE(decodes(bytes({0xF8, 0x00, 0x01}), message));  // padded tag of field 15
    EXPECT_TRUE(message.memoryCleared);
    // The 1 comes first because false is also the default: without it, a zero that was skipped
    // would go unnoticed.
    ASSERT_TRUE(decodes(bytes({0x78, 0x01, 0x78, 0x80, 0x00}), message));  // padded zero
    EXPECT_FALSE(message.memoryCleared);
}

TEST(ContextIngestCodec, FileCountsAreBounded) {
    // Builds `count` empty records, each a two-byte tag and a length of 0: 0x92 0x01 is field 18
    // (files), 0x9A 0x01 is field 19 (removed files). Both limits are inclusive, and one record
    // more makes the whole packet fail.
    const auto packetOf = [](std::size_t count, int tag) {
        std::string packet;
        for (std::size_t i = 0; i < count; ++i) packet += bytes({tag, 0x01, 0x00});
        return packet;
    };
    ContextIngestMessage message;
    EXPECT_TRUE(decodes(packetOf(kContextPacketMaxFiles, 0x92), message));
    EXPECT_EQ(message.files.size(), kContextPacketMaxFiles);
    EXPECT_FALSE(decodes(packetOf(kContextPacketMaxFiles + 1, 0x92), message));
    EXPECT_TRUE(decodes(packetOf(kContextPacketMaxRemovedFiles, 0x9A), message));
    EXPECT_EQ(message.removedFiles.size(), kContextPacketMaxRemovedFiles);
    EXPECT_FALSE(decodes(packetOf(kContextPacketMaxRemovedFiles + 1, 0x9A), message));
}

// The values differ from field to field so that two swapped fields cannot compare equal. byteSize
// needs the longest varint, tokenCount 300 needs two bytes, and some lists hold empty strings,
// which must keep their place.
ContextFileRecord fullRecord() {
    ContextFileRecord record;
    record.path = "src/a.ts";
    record.pathHash = "ph";
    record.sourceHash = "sh";
    record.tokenHash = "th";
    record.language = "typescript";
    record.role = "source";
    record.byteSize = ~std::uint64_t{0};
    record.tokenCount = 300;
    record.tokenBudget = 1;
    record.symbols = {"f", ""};
    record.references = {""};
    record.chunks = {"c1", "c2"};
    record.diagnostics = {"d"};
    record.summaries = {"s"};
    record.dependencyEdges = {"e", "", "g"};
    return record;
}

TEST(ContextIngestCodec, EncodeThenDecodeRoundTrips) {
    ContextFileRecord record = fullRecord();
    ContextFileRecord decodedRecord;
    const std::string recordBytes = encodeContextFile(record);
    ASSERT_TRUE(decodeContextFile(ProtoReader::over(recordBytes), decodedRecord));
    EXPECT_EQ(decodedRecord, record);  // empty list elements included

    ContextIngestMessage message;
    message.projectId = "p";
    message.scanId = "s";
    message.userId = "u";
    message.projectRootHash = "r";
    message.developerName = "n";
    message.developerFirstName = "f";
    message.developerLastName = "l";
    message.developerEmail = "e";
    message.installationId = "i";
    message.workspaceId = "w";
    message.deviceFingerprint = "d";
    message.deviceName = "dn";
    message.devicePlatform = "linux";
    message.memoryResetAppliedId = "reset";
    message.memoryCleared = true;
    message.memoryClearReason = "why";
    message.memoryClearScope = "session";
    message.memoryClearSessionKeyHashes = {"h1", "", "h2"};
    message.snapshotHash = "snap";
    // A default record encodes to no bytes, so it travels as a field of length 0 and must still
    // come back as a list element.
    message.files = {record, ContextFileRecord{}};
    message.removedFiles = {ContextFileRecord{}};
    message.snapshotComplete = true;
    message.sessionMemory = std::string("{\"a\":\0}", 7);

    ContextIngestMessage decoded;
    ASSERT_TRUE(decodes(encodeContextIngest(message), decoded));
    ContextIngestMessage expected = message;
    expected.memoryClearSessionKeyHashes = {"h1", "h2"};  // empty hashes are not sent
    EXPECT_EQ(decoded, expected);

    EXPECT_EQ(encodeContextIngest(ContextIngestMessage{}), "");
    EXPECT_EQ(encodeContextFile(ContextFileRecord{}), "");
}

// Each byte carries seven bits, lowest first, with the high bit set when more follow. For 300 the
// low seven bits are 44 (0x2C), sent as 0xAC, and 300 >> 7 leaves 0x02. The step from 127 to 128
// is where a second byte starts.
TEST(ContextIngestCodec, VarintEncodingIsShortest) {
    const struct {
        std::uint64_t value;
        std::string encoded;
    } cases[] = {
        {0, bytes({0x00})},
        {127, bytes({0x7F})},
        {128, bytes({0x80, 0x01})},
        {300, bytes({0xAC, 0x02})},
        {~std::uint64_t{0}, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
    };
    for (const auto& c : cases) {
        std::string out;
        appendVarint(out, c.value);
        EXPECT_EQ(out, c.encoded) << c.value;
    }
    std::string field;
    appendStringField(field, 18, "ab");
    EXPECT_EQ(field, bytes({0x92, 0x01, 0x02, 'a', 'b'}));
}

}  // namespace
}  // namespace tarnwick::server
