#pragma once

// Wire codec of the `contextIngest` packet: a Protocol Buffers message written
// and read here by hand (no libprotobuf). Field numbers and wire types are
// fixed by the packet layout below; the decoder is deliberately strict about
// wire types of known fields and refuses groups.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::server {

// Most file records one packet may carry in `files` (the ingest's own limit).
inline constexpr std::size_t kContextPacketMaxFiles = 1000;
// Most file records one packet may carry in `removedFiles`. Each empty nested
// record costs two bytes on the wire but a full record in memory, so the count
// is bounded before any credential has been checked.
inline constexpr std::size_t kContextPacketMaxRemovedFiles = 10000;
// A varint never takes more than this many bytes.
inline constexpr std::size_t kVarintMaxBytes = 10;

// Protocol Buffers wire types used (or recognised) by the packet.
inline constexpr std::uint32_t kWireVarint = 0;
inline constexpr std::uint32_t kWireFixed64 = 1;
inline constexpr std::uint32_t kWireLengthDelimited = 2;
inline constexpr std::uint32_t kWireFixed32 = 5;

// One file of a scan. Strings are byte strings (any bytes, NUL included).
// A default record has empty strings, zero integers and empty lists.
struct ContextFileRecord {
    std::string path;                          // field 1
    std::string pathHash;                      // field 2
    std::string sourceHash;                    // field 3
    std::string tokenHash;                     // field 4
    std::string language;                      // field 5
    std::string role;                          // field 6
    std::uint64_t byteSize = 0;                // field 7
    std::uint64_t tokenCount = 0;              // field 8
    std::uint64_t tokenBudget = 0;             // field 9
    std::vector<std::string> symbols;          // field 10
    std::vector<std::string> references;       // field 11
    std::vector<std::string> chunks;           // field 12
    std::vector<std::string> diagnostics;      // field 13
    std::vector<std::string> summaries;        // field 14
    std::vector<std::string> dependencyEdges;  // field 15

    bool operator==(const ContextFileRecord&) const = default;
};

// One decoded packet. A default message has empty strings, empty lists and
// both booleans false. The message owns everything in it by value.
struct ContextIngestMessage {
    std::string projectId;                                 // field 1
    std::string scanId;                                    // field 2
    std::string userId;                                    // field 3
    std::string projectRootHash;                           // field 4
    std::string developerName;                             // field 5
    std::string developerFirstName;                        // field 6
    std::string developerLastName;                         // field 7
    std::string developerEmail;                            // field 8
    std::string installationId;                            // field 9
    std::string workspaceId;                               // field 10
    std::string deviceFingerprint;                         // field 11
    std::string deviceName;                                // field 12
    std::string devicePlatform;                            // field 13
    std::string memoryResetAppliedId;                      // field 14
    bool memoryCleared = false;                            // field 15
    std::string memoryClearReason;                         // field 16
    std::string memoryClearScope;                          // field 22
    std::vector<std::string> memoryClearSessionKeyHashes;  // field 23
    std::string snapshotHash;                              // field 17
    std::vector<ContextFileRecord> files;                  // field 18
    std::vector<ContextFileRecord> removedFiles;           // field 19
    bool snapshotComplete = false;                         // field 20
    std::string sessionMemory;                             // field 21

    bool operator==(const ContextIngestMessage&) const = default;
};

// Read-only view over the bytes being decoded. It does not own them and holds
// no position: every reading operation takes the position by reference and
// advances it past what it consumed. No operation reads a byte at or beyond
// `size`; each returns false on malformed or truncated input and never throws.
struct ProtoReader {
    std::uint64_t size = 0;
    const unsigned char* data = nullptr;

    // A view over `bytes` (which must outlive the reader).
    static ProtoReader over(std::string_view bytes) noexcept;

    // One base-128 varint of at most 10 bytes; the tenth byte contributes only
    // its lowest bit and must not have its high bit set.
    bool readVarint(std::uint64_t& position, std::uint64_t& value) const noexcept;
    // A length prefix and the span after it; `start`/`length` locate the span.
    bool readLengthDelimited(std::uint64_t& position, std::uint64_t& start, std::uint64_t& length) const noexcept;
    // One length-delimited value (wire type must be 2) replacing `target`.
    bool readString(std::uint64_t& position, std::uint32_t wireType, std::string& target) const;
    // One length-delimited value (wire type must be 2) appended to `target`.
    bool readRepeatedString(std::uint64_t& position, std::uint32_t wireType, std::vector<std::string>& target) const;
    // Passes over one value of wire type 0, 1, 2 or 5; false for 3, 4, 6, 7.
    bool skipField(std::uint64_t& position, std::uint32_t wireType) const noexcept;
};

// Decodes a whole packet into `message`, which is reset to the default first.
// An empty input succeeds with the default message. Returns false on any
// malformed input, and also when `files` would exceed kContextPacketMaxFiles
// or `removedFiles` kContextPacketMaxRemovedFiles; after a failure the message
// holds a partial decode and must not be used. Throws only std::bad_alloc.
bool decodeContextIngest(ProtoReader reader, ContextIngestMessage& message);
// Same, over the body bytes.
bool decodeContextIngest(std::string_view body, ContextIngestMessage& message);
// Returns the decoded packet of `body`; throws ConfigError "Invalid context
// packet" when it does not decode.
ContextIngestMessage decodeContextIngest(std::string_view body);

// Decodes the bytes of one nested file record into `record` (which the caller
// hands in as a default record; it is not reset). Returns false on malformed
// input.
bool decodeContextFile(ProtoReader reader, ContextFileRecord& record);

// Appends `value` in the shortest varint form (1 to 10 bytes).
void appendVarint(std::string& out, std::uint64_t value);
// Appends the tag (fieldNumber * 8 + 2), the length as a varint and the bytes.
void appendStringField(std::string& out, std::uint64_t fieldNumber, std::string_view bytes);

// Encodes a record (empty strings and zero integers left out, every list
// element written, empty ones included).
std::string encodeContextFile(const ContextFileRecord& record);
// Encodes a packet in ascending field order; empty strings, false flags and
// empty elements of memoryClearSessionKeyHashes are left out, every file
// record is written even when its own encoding is empty.
std::string encodeContextIngest(const ContextIngestMessage& message);

}  // namespace tarnwick::server
