/*
 * Turns packet bytes into message structs and back. Decoding loops over tags: each gives a field
 * number and wire type, a lookup finds the member for that number, and a typed reader fills it; a
 * nested file record is decoded by a second loop over its own slice of the same buffer. The
 * helpers share one position by reference, and each must leave it on the next tag. The first false
 * from a helper ends the whole decode. Encoding appends to a string and repeats the field numbers
 * by hand, so a layout change has to be made in both directions.
 */
#include "server/context/context_ingest_codec.h"

#include <utility>

#include "server/core/config_error.h"

namespace tarnwick::server {

namespace {

// Field numbers above these (tags above 191 and 127) are passed over by wire
// type alone; there is no upper limit on a field number.
constexpr std::uint64_t kPacketLastField = 23;
// Raise the limit with each new field: higher numbers are skipped before the lookups run, so a new
// member would silently keep its default.
constexpr std::uint64_t kFileLastField = 15;

// Splits a tag into its low three bits, the wire type, and the rest, the field number. Tag 56
// (0x38) gives 56 & 7 = 0, a varint, and 56 >> 3 = 7, field 7.
bool readTag(const ProtoReader& reader, std::uint64_t& position, std::uint64_t& fieldNumber, std::uint32_t& wireType) {
    std::uint64_t tag = 0;
    if (!reader.readVarint(position, tag) || tag == 0) {
        return false;
    }
    wireType = static_cast<std::uint32_t>(tag & 7U);
    fieldNumber = tag >> 3;
    return true;
}

// Any nonzero varint counts as true, not just 1. On failure the target keeps its former value.
bool readFlag(const ProtoReader& reader, std::uint64_t& position, std::uint32_t wireType, bool& target) {
    std::uint64_t value = 0;
    if (wireType != kWireVarint || !reader.readVarint(position, value)) {
        return false;
    }
    target = value != 0;
    return true;
}

bool readUnsigned(const ProtoReader& reader, std::uint64_t& position, std::uint32_t wireType, std::uint64_t& target) {
    return wireType == kWireVarint && reader.readVarint(position, target);
}

// Reads one length-prefixed record and appends it to the list. The outer position is already past
// the slice when the nested decode starts, so the outer loop continues at the next tag whatever
// the record contained.
bool readNestedFile(const ProtoReader& reader, std::uint64_t& position, std::uint32_t wireType,
                    std::vector<ContextFileRecord>& list, std::size_t maximum) {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    if (wireType != kWireLengthDelimited || !reader.readLengthDelimited(position, start, length)) {
        return false;
    }
    // Checked before the record is built, so with a maximum of 1000 the 1001st record fails the
    // whole packet instead of being dropped.
    if (list.size() >= maximum) {
        return false;
    }
    ContextFileRecord record;
    // The nested view ends where the slice ends and its position starts again at 0, so a wrong
    // length inside the record cannot reach into the fields that follow it in the packet.
    ProtoReader nested{length, reader.data + start};
    if (!decodeContextFile(nested, record)) {
        return false;
    }
    list.push_back(std::move(record));
    return true;
}

// Maps a field number to its string member. Null means the number belongs to another kind of
// field, and the decoder goes on to its other branches; the pointer is valid only as long as the
// message is.
std::string* packetString(ContextIngestMessage& message, std::uint64_t fieldNumber) {
    switch (fieldNumber) {
        case 1: return &message.projectId;
        case 2: return &message.scanId;
        case 3: return &message.userId;
        case 4: return &message.projectRootHash;
        case 5: return &message.developerName;
        case 6: return &message.developerFirstName;
        case 7: return &message.developerLastName;
        case 8: return &message.developerEmail;
        case 9: return &message.installationId;
        case 10: return &message.workspaceId;
        case 11: return &message.deviceFingerprint;
        case 12: return &message.deviceName;
        case 13: return &message.devicePlatform;
        case 14: return &message.memoryResetAppliedId;
        case 16: return &message.memoryClearReason;
        case 17: return &message.snapshotHash;
        case 21: return &message.sessionMemory;
        case 22: return &message.memoryClearScope;
        default: return nullptr;
    }
}

std::string* fileString(ContextFileRecord& record, std::uint64_t fieldNumber) {
    switch (fieldNumber) {
        case 1: return &record.path;
        case 2: return &record.pathHash;
        case 3: return &record.sourceHash;
        case 4: return &record.tokenHash;
        case 5: return &record.language;
        case 6: return &record.role;
        default: return nullptr;
    }
}

std::uint64_t* fileUnsigned(ContextFileRecord& record, std::uint64_t fieldNumber) {
    switch (fieldNumber) {
        case 7: return &record.byteSize;
        case 8: return &record.tokenCount;
        case 9: return &record.tokenBudget;
        default: return nullptr;
    }
}

// Last of the three lookups for a file record. Together they cover 1 to 15 without overlap, so the
// order in which the decoder tries them does not affect the result.
std::vector<std::string>* fileList(ContextFileRecord& record, std::uint64_t fieldNumber) {
    switch (fieldNumber) {
        case 10: return &record.symbols;
        case 11: return &record.references;
        case 12: return &record.chunks;
        case 13: return &record.diagnostics;
        case 14: return &record.summaries;
        case 15: return &record.dependencyEdges;
        default: return nullptr;
    }
}

// The shift leaves the low three bits zero, which is the varint wire type. Field 7 with value 5 is
// written as the bytes 0x38 0x05.
void appendUnsignedField(std::string& out, std::uint64_t fieldNumber, std::uint64_t value) {
    appendVarint(out, fieldNumber << 3);
    appendVarint(out, value);
}

void appendNonEmpty(std::string& out, std::uint64_t fieldNumber, std::string_view value) {
    if (!value.empty()) {
        appendStringField(out, fieldNumber, value);
    }
}

// Each record is encoded to its own string first, because its length has to be written ahead of
// its bytes.
void appendFileList(std::string& out, std::uint64_t fieldNumber, const std::vector<ContextFileRecord>& records) {
    for (const ContextFileRecord& record : records) {
        appendStringField(out, fieldNumber, encodeContextFile(record));
    }
}

}  // namespace

ProtoReader ProtoReader::over(std::string_view bytes) noexcept {
    return ProtoReader{bytes.size(), reinterpret_cast<const unsigned char*>(bytes.data())};
}

// Collects seven bits per byte, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300. The value
// is written only on success, but the position may have moved on failure, so a caller cannot retry
// from it.
bool ProtoReader::readVarint(std::uint64_t& position, std::uint64_t& value) const noexcept {
    std::uint64_t result = 0;
    for (std::size_t k = 0; k < kVarintMaxBytes; ++k) {
        if (position >= size) {
            return false;
        }
        const unsigned char byte = data[position++];
        // Nine bytes supply 63 bits, which leaves room for bit 63 alone.
        if (k == kVarintMaxBytes - 1) {
            if ((byte & 0x80U) != 0) {
                return false;
            }
            result |= static_cast<std::uint64_t>(byte & 0x01U) << 63;
            value = result;
            return true;
        }
        result |= static_cast<std::uint64_t>(byte & 0x7FU) << (7 * k);
        if ((byte & 0x80U) == 0) {
            value = result;
            return true;
        }
    }
    return false;  // not reached: the tenth byte always ends the loop
}

bool ProtoReader::readLengthDelimited(std::uint64_t& position, std::uint64_t& start,
                                      std::uint64_t& length) const noexcept {
    std::uint64_t value = 0;
    if (!readVarint(position, value)) {
        return false;
    }
    // Compares by subtraction because position + value could wrap around. The first test keeps
    // size - value from going below zero. With size 10 and position 4, a length of 6 passes (10 -
    // 6 = 4) and 7 fails (10 - 7 = 3).
    if (value > size || size - value < position) {
        return false;
    }
    start = position;
    length = value;
    position += value;
    return true;
}

// Replaces the target, so when a field occurs twice in the input the last occurrence wins.
bool ProtoReader::readString(std::uint64_t& position, std::uint32_t wireType, std::string& target) const {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    if (wireType != kWireLengthDelimited || !readLengthDelimited(position, start, length)) {
        return false;
    }
    target.assign(reinterpret_cast<const char*>(data + start), static_cast<std::size_t>(length));
    return true;
}

bool ProtoReader::readRepeatedString(std::uint64_t& position, std::uint32_t wireType,
                                     std::vector<std::string>& target) const {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    if (wireType != kWireLengthDelimited || !readLengthDelimited(position, start, length)) {
        return false;
    }
    target.emplace_back(reinterpret_cast<const char*>(data + start), static_cast<std::size_t>(length));
    return true;
}

bool ProtoReader::skipField(std::uint64_t& position, std::uint32_t wireType) const noexcept {
    switch (wireType) {
        case kWireVarint: {
            std::uint64_t ignored = 0;
            return readVarint(position, ignored);
        }
        case kWireFixed64:
            // The first comparison keeps the unsigned subtraction from wrapping.
            if (position > size || size - position < 8) {
                return false;
            }
            position += 8;
            return true;
        case kWireLengthDelimited: {
            std::uint64_t start = 0;
            std::uint64_t length = 0;
            return readLengthDelimited(position, start, length);
        }
        case kWireFixed32:
            if (position > size || size - position < 4) {
                return false;
            }
            position += 4;
            return true;
        default: return false;  // groups (3, 4) and the unused types 6 and 7
    }
}

// Succeeds only when the last field ends exactly at the end of the view. Repeated strings and
// integers overwrite, while list fields collect their elements in input order.
bool decodeContextFile(ProtoReader reader, ContextFileRecord& record) {
    std::uint64_t position = 0;
    while (position < reader.size) {
        std::uint64_t fieldNumber = 0;
        std::uint32_t wireType = 0;
        if (!readTag(reader, position, fieldNumber, wireType)) {
            return false;
        }
        // Starts false so that a number within the limit that matches no branch is refused rather
        // than looping on with its value unread.
        bool ok = false;
        if (fieldNumber > kFileLastField || fieldNumber == 0) {
            ok = reader.skipField(position, wireType);
        } else if (std::string* text = fileString(record, fieldNumber)) {
            ok = reader.readString(position, wireType, *text);
        } else if (std::uint64_t* number = fileUnsigned(record, fieldNumber)) {
            ok = readUnsigned(reader, position, wireType, *number);
        } else if (std::vector<std::string>* list = fileList(record, fieldNumber)) {
            ok = reader.readRepeatedString(position, wireType, *list);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool decodeContextIngest(ProtoReader reader, ContextIngestMessage& message) {
    // List fields append, so leftovers from an earlier decode would mix with the new records and
    // count towards the file limits.
    message = ContextIngestMessage{};
    std::uint64_t position = 0;
    while (position < reader.size) {
        std::uint64_t fieldNumber = 0;
        std::uint32_t wireType = 0;
        if (!readTag(reader, position, fieldNumber, wireType)) {
            return false;
        }
        bool ok = false;
        if (fieldNumber > kPacketLastField || fieldNumber == 0) {
            // Field 0 reaches here only with a non-zero wire type (tag 0 failed).
            ok = reader.skipField(position, wireType);
        } else if (std::string* text = packetString(message, fieldNumber)) {
            ok = reader.readString(position, wireType, *text);
        } else if (fieldNumber == 15) {
            ok = readFlag(reader, position, wireType, message.memoryCleared);
        } else if (fieldNumber == 20) {
            ok = readFlag(reader, position, wireType, message.snapshotComplete);
        } else if (fieldNumber == 23) {
            ok = reader.readRepeatedString(position, wireType, message.memoryClearSessionKeyHashes);
        } else if (fieldNumber == 18) {
            ok = readNestedFile(reader, position, wireType, message.files, kContextPacketMaxFiles);
        } else if (fieldNumber == 19) {
            ok = readNestedFile(reader, position, wireType, message.removedFiles, kContextPacketMaxRemovedFiles);
        }
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool decodeContextIngest(std::string_view body, ContextIngestMessage& message) {
    return decodeContextIngest(ProtoReader::over(body), message);
}

// Throwing discards the partial message, so the caller gets a complete packet or none.
ContextIngestMessage decodeContextIngest(std::string_view body) {
    ContextIngestMessage message;
    if (!decodeContextIngest(ProtoReader::over(body), message)) {
        throw ConfigError("Invalid context packet");
    }
    return message;
}

// Writes the low seven bits first and sets the high bit while more follow: 300 becomes 0xAC 0x02.
// Zero skips the loop and still writes one byte, which a reader needs after the tag.
void appendVarint(std::string& out, std::uint64_t value) {
    while (value >= 0x80U) {
        out.push_back(static_cast<char>((value & 0x7FU) | 0x80U));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Field 1 holding "ab" is written as 0x0A 0x02 0x61 0x62.
void appendStringField(std::string& out, std::uint64_t fieldNumber, std::string_view bytes) {
    appendVarint(out, (fieldNumber << 3) | kWireLengthDelimited);
    appendVarint(out, bytes.size());
    out.append(bytes);
}

// Whatever is left out here equals the default of a fresh record, so decoding the result into one
// restores an equal record.
std::string encodeContextFile(const ContextFileRecord& record) {
    std::string out;
    appendNonEmpty(out, 1, record.path);
    appendNonEmpty(out, 2, record.pathHash);
    appendNonEmpty(out, 3, record.sourceHash);
    appendNonEmpty(out, 4, record.tokenHash);
    appendNonEmpty(out, 5, record.language);
    appendNonEmpty(out, 6, record.role);
    if (record.byteSize != 0) appendUnsignedField(out, 7, record.byteSize);
    if (record.tokenCount != 0) appendUnsignedField(out, 8, record.tokenCount);
    if (record.tokenBudget != 0) appendUnsignedField(out, 9, record.tokenBudget);
    const std::pair<std::uint64_t, const std::vector<std::string>*> lists[] = {
        {10, &record.symbols},     {11, &record.references}, {12, &record.chunks},
        {13, &record.diagnostics}, {14, &record.summaries},  {15, &record.dependencyEdges},
    };
    // Empty elements are kept because leaving one out would shorten the list and shift the
    // elements after it.
    for (const auto& [fieldNumber, list] : lists) {
        for (const std::string& element : *list) {
            appendStringField(out, fieldNumber, element);
        }
    }
    return out;
}

std::string encodeContextIngest(const ContextIngestMessage& message) {
    std::string out;
    // The place in this array decides the field number, counted from 1 to 14. Inserting or
    // reordering an entry renumbers those after it and no longer matches packetString.
    const std::string* const leading[] = {
        &message.projectId,
        &message.scanId,
        &message.userId,
        &message.projectRootHash,
        &message.developerName,
        &message.developerFirstName,
        &message.developerLastName,
        &message.developerEmail,
        &message.installationId,
        &message.workspaceId,
        &message.deviceFingerprint,
        &message.deviceName,
        &message.devicePlatform,
        &message.memoryResetAppliedId,
    };
    std::uint64_t fieldNumber = 1;
    for (const std::string* value : leading) {
        appendNonEmpty(out, fieldNumber++, *value);
    }
    // A false flag needs no bytes, since the decoder starts from a message with both flags false.
    if (message.memoryCleared) appendUnsignedField(out, 15, 1);
    appendNonEmpty(out, 16, message.memoryClearReason);
    appendNonEmpty(out, 17, message.snapshotHash);
    appendFileList(out, 18, message.files);
    appendFileList(out, 19, message.removedFiles);
    if (message.snapshotComplete) appendUnsignedField(out, 20, 1);
    appendNonEmpty(out, 21, message.sessionMemory);
    appendNonEmpty(out, 22, message.memoryClearScope);
    // Dropping empty elements means such a list does not come back equal: "a", "", "b" decodes as
    // "a", "b".
    for (const std::string& hash : message.memoryClearSessionKeyHashes) {
        appendNonEmpty(out, 23, hash);
    }
    return out;
}

}  // namespace tarnwick::server
