/*
 * Turns context records and whole ingest messages into JSON text. The append helpers all write to
 * the end of one string owned by the caller, so call order is member order, and each helper must
 * leave the text ready for the next comma or closing bracket. Strings are escaped on the way in;
 * session memory is the exception, being JSON already, and is parsed as a check before its raw
 * text is joined on. The public functions for arrays, records and lists wrap the same helpers that
 * the packet uses, so both give the same text for the same data.
 */
#include "server/context/context_ingest_json.h"

#include <algorithm>

#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/core/json_value.h"
#include "server/core/text_helpers.h"

namespace tarnwick::server {

namespace {

// The result is a view into the caller's bytes, so it is valid only as long as they are. A text of
// nothing but white space ends up empty.
std::string_view trimAsciiSpace(std::string_view text) {
    while (!text.empty() && isAsciiSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// Nesting depth of a value: 1 for a scalar or an empty container.
int nestingDepth(const JsonValue& value) {
    // Both loops run for every kind of value and find nothing in a scalar, which leaves 0 here and
    // returns 1. For `{"a":[1]}` the number gives 1, the array 2 and the object 3.
    int deepest = 0;
    for (const JsonValue& element : value.asArray()) deepest = std::max(deepest, nestingDepth(element));
    for (const auto& [key, member] : value.asObject()) deepest = std::max(deepest, nestingDepth(member));
    return deepest + 1;
}

// The size test comes first because front() and back() need a non-empty view. Only the two end
// bytes are looked at, so `{x}` and `{"a":1},{"b":2}` pass as well; contextIngestJson parses the
// text for that reason.
bool isBraceFramed(std::string_view text) { return text.size() >= 2 && text.front() == '{' && text.back() == '}'; }

void appendQuoted(std::string& out, std::string_view value) {
    out.push_back('"');
    out.append(escapeJsonString(value));
    out.push_back('"');
}

// `,"key":"value"` (the key is one of our own fixed names).
void appendStringMember(std::string& out, std::string_view fragment, std::string_view value) {
    // The fragment already ends with the value's opening quote, so only the closing one is added
    // below. `,"role":"` with the value `a"b` gives `,"role":"a\"b"`.
    out.append(fragment);
    out.append(escapeJsonString(value));
    out.push_back('"');
}

void appendStringArray(std::string& out, const std::vector<std::string>& values) {
    out.push_back('[');
    bool first = true;
    for (const std::string& value : values) {
        if (!first) out.push_back(',');
        first = false;
        appendQuoted(out, value);
    }
    out.push_back(']');
}

void appendFile(std::string& out, const ContextFileRecord& record) {
    // This fragment opens the object and has no comma, while every later one starts with a comma.
    // The path must therefore stay first and be written unconditionally.
    appendStringMember(out, "{\"path\":\"", record.path);
    appendStringMember(out, ",\"pathHash\":\"", record.pathHash);
    appendStringMember(out, ",\"filePathHash\":\"", record.pathHash);
    appendStringMember(out, ",\"sourceHash\":\"", record.sourceHash);
    appendStringMember(out, ",\"tokenHash\":\"", record.tokenHash);
    appendStringMember(out, ",\"language\":\"", record.language);
    appendStringMember(out, ",\"role\":\"", record.role);
    // Numbers stand without quotes, so these fragments end at the colon, unlike the string
    // fragments above.
    out.append(",\"byteSize\":").append(std::to_string(record.byteSize));
    out.append(",\"tokenCount\":").append(std::to_string(record.tokenCount));
    out.append(",\"tokenBudget\":").append(std::to_string(record.tokenBudget));
    out.append(",\"symbols\":");
    appendStringArray(out, record.symbols);
    out.append(",\"references\":");
    appendStringArray(out, record.references);
    out.append(",\"dependencyEdges\":");
    appendStringArray(out, record.dependencyEdges);
    out.append(",\"chunks\":");
    appendStringArray(out, record.chunks);
    out.append(",\"diagnostics\":");
    appendStringArray(out, record.diagnostics);
    out.append(",\"summaries\":");
    appendStringArray(out, record.summaries);
    out.push_back('}');
}

void appendFileList(std::string& out, const std::vector<ContextFileRecord>& records) {
    out.push_back('[');
    bool first = true;
    for (const ContextFileRecord& record : records) {
        if (!first) out.push_back(',');
        first = false;
        appendFile(out, record);
    }
    out.push_back(']');
}

// An empty value leaves the member out altogether, so a reader of the packet can't tell an empty
// string from one that was not set. The fragment must begin with a comma, since something always
// precedes it.
void appendIfNotEmpty(std::string& out, std::string_view fragment, std::string_view value) {
    if (!value.empty()) appendStringMember(out, fragment, value);
}

}  // namespace

std::string jsonStringArray(const std::vector<std::string>& values) {
    std::string out;
    appendStringArray(out, values);
    return out;
}

std::string contextFileJson(const ContextFileRecord& record) {
    std::string out;
    appendFile(out, record);
    return out;
}

std::string contextFileListJson(const std::vector<ContextFileRecord>& records) {
    std::string out;
    appendFileList(out, records);
    return out;
}

// ` {"a":1} ` gives `{"a":1}`, while `[1]`, plain words and an empty text all give `{}`. Text
// without the frame is thus replaced, not reported.
std::string sessionMemoryText(std::string_view sessionMemory) {
    const std::string_view trimmed = trimAsciiSpace(sessionMemory);
    if (isBraceFramed(trimmed)) {
        return std::string(trimmed);
    }
    return "{}";
}

std::string contextIngestJson(const ContextIngestMessage& message) {
    std::string out;
    // Opens the packet object. Because this member is always written, each optional member further
    // down can start with a comma without checking what came before it.
    appendStringMember(out, "{\"projectId\":\"", message.projectId);
    appendStringMember(out, ",\"scanId\":\"", message.scanId);
    appendStringMember(out, ",\"userId\":\"", message.userId);
    appendStringMember(out, ",\"projectRootHash\":\"", message.projectRootHash);
    appendStringMember(out, ",\"developerName\":\"", message.developerName);
    appendStringMember(out, ",\"developerFirstName\":\"", message.developerFirstName);
    appendStringMember(out, ",\"developerLastName\":\"", message.developerLastName);
    appendStringMember(out, ",\"developerEmail\":\"", message.developerEmail);
    appendStringMember(out, ",\"installationId\":\"", message.installationId);
    appendStringMember(out, ",\"workspaceId\":\"", message.workspaceId);
    appendStringMember(out, ",\"deviceFingerprint\":\"", message.deviceFingerprint);
    appendStringMember(out, ",\"deviceName\":\"", message.deviceName);
    appendStringMember(out, ",\"devicePlatform\":\"", message.devicePlatform);
    appendIfNotEmpty(out, ",\"memoryResetAppliedId\":\"", message.memoryResetAppliedId);
    // A flag that is not set is left out instead of being written as false.
    if (message.memoryCleared) out.append(",\"memoryCleared\":true");
    appendIfNotEmpty(out, ",\"memoryClearReason\":\"", message.memoryClearReason);
    appendIfNotEmpty(out, ",\"memoryClearScope\":\"", message.memoryClearScope);
    if (!message.memoryClearSessionKeyHashes.empty()) {
        out.append(",\"memoryClearSessionKeyHashes\":");
        appendStringArray(out, message.memoryClearSessionKeyHashes);
    }
    appendIfNotEmpty(out, ",\"snapshotHash\":\"", message.snapshotHash);
    out.append(",\"files\":");
    appendFileList(out, message.files);
    out.append(",\"removedFiles\":");
    appendFileList(out, message.removedFiles);
    if (message.snapshotComplete) out.append(",\"snapshotComplete\":true");
    // Tested before trimming: an empty text writes no member, but one of only white space becomes
    // `{}` and is written.
    if (!message.sessionMemory.empty()) {
        const std::string text = sessionMemoryText(message.sessionMemory);
        // The framed text goes into the packet as it is, so it must be exactly
        // one JSON object: anything else (say `{"a":1},"x":{}`) could add or
        // override members of the packet itself. One level below the packet it
        // must also stay within the parser's nesting limit, so that whatever
        // text is returned parses.
        bool isOneObject = false;
        try {
            const JsonValue parsed = parseJson(text);
            // Strictly less, because the packet object adds one level around the text: a text of
            // depth kJsonMaxDepth - 1 reaches exactly the limit once inside. The depth is measured
            // only when the value is an object.
            isOneObject = parsed.isObject() && nestingDepth(parsed) < kJsonMaxDepth;
        } catch (const ConfigError&) {
            // A parse failure takes the same path as a value that is not an object, so the caller
            // sees one message for both.
            isOneObject = false;
        }
        if (!isOneObject) {
            throw ConfigError("Invalid context packet");
        }
        // The checked text is appended byte for byte, not serialised again, so its member order,
        // inner white space and number spelling survive.
        out.append(",\"sessionMemory\":").append(text);
    }
    out.push_back('}');
    return out;
}

}  // namespace tarnwick::server
