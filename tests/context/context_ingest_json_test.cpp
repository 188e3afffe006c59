/*
 * Pins the JSON text built from a context packet. Some tests compare the whole text, so member
 * order and the absence of spaces count; others parse it again with parseJson and look at single
 * values. Several deal with sessionMemory, which goes into the packet as raw JSON and not as a
 * quoted string: depending on its form it is left out, replaced by {}, copied, or makes the writer
 * throw ConfigError.
 */
#include "server/context/context_ingest_json.h"

#include <gtest/gtest.h>

#include <string>

#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"

namespace tarnwick::server {
namespace {

// These members are written even when empty; optional ones are absent. Later tests cut this text
// before "files" to build the head they expect, so a change of order reaches them too.
constexpr std::string_view kDefaultMessageText =
    "{\"projectId\":\"\",\"scanId\":\"\",\"userId\":\"\",\"projectRootHash\":\"\","
    "\"developerName\":\"\",\"developerFirstName\":\"\",\"developerLastName\":\"\","
    "\"developerEmail\":\"\",\"installationId\":\"\",\"workspaceId\":\"\","
    "\"deviceFingerprint\":\"\",\"deviceName\":\"\",\"devicePlatform\":\"\","
    "\"files\":[],\"removedFiles\":[]}";

constexpr std::string_view kDefaultFileText =
    "{\"path\":\"\",\"pathHash\":\"\",\"filePathHash\":\"\",\"sourceHash\":\"\","
    "\"tokenHash\":\"\",\"language\":\"\",\"role\":\"\",\"byteSize\":0,\"tokenCount\":0,"
    "\"tokenBudget\":0,\"symbols\":[],\"references\":[],\"dependencyEdges\":[],\"chunks\":[],"
    "\"diagnostics\":[],\"summaries\":[]}";

TEST(ContextIngestJson, GoldenTextsOfDefaults) {
    EXPECT_EQ(contextIngestJson(ContextIngestMessage{}), kDefaultMessageText);
    EXPECT_EQ(contextFileJson(ContextFileRecord{}), kDefaultFileText);
    EXPECT_EQ(contextFileListJson({}), "[]");
    EXPECT_EQ(contextFileListJson({ContextFileRecord{}, ContextFileRecord{}}),
              "[" + std::string(kDefaultFileText) + "," + std::string(kDefaultFileText) + "]");
    EXPECT_EQ(jsonStringArray({}), "[]");
    EXPECT_EQ(jsonStringArray({"", "a\"b"}), "[\"\",\"a\\\"b\"]");
}

// pathHash is written twice, as pathHash and as filePathHash. byteSize is 2^64 - 1 and keeps all
// 20 digits, which a detour through a double would lose.
TEST(ContextIngestJson, FileRecordMembersInTheirOrder) {
    ContextFileRecord record;
    record.path = "a";
    record.pathHash = "h";
    record.byteSize = ~std::uint64_t{0};
    record.dependencyEdges = {"dep"};
    record.summaries = {"sum"};
    record.symbols = {""};
    EXPECT_EQ(contextFileJson(record),
              "{\"path\":\"a\",\"pathHash\":\"h\",\"filePathHash\":\"h\",\"sourceHash\":\"\","
              "\"tokenHash\":\"\",\"language\":\"\",\"role\":\"\","
              "\"byteSize\":18446744073709551615,\"tokenCount\":0,\"tokenBudget\":0,"
              "\"symbols\":[\"\"],\"references\":[],\"dependencyEdges\":[\"dep\"],\"chunks\":[],"
              "\"diagnostics\":[],\"summaries\":[\"sum\"]}");
}

// Optional members do not depend on each other: the scope is written though memoryCleared is
// false, and a list holding one empty hash counts as set. snapshotComplete and sessionMemory come
// after removedFiles, the others before files.
TEST(ContextIngestJson, OptionalMembersOnlyWhenSet) {
    ContextIngestMessage message;
    message.memoryClearSessionKeyHashes = {""};
    message.memoryClearScope = "all";
    EXPECT_EQ(contextIngestJson(message),
              std::string(kDefaultMessageText.substr(0, kDefaultMessageText.find(",\"files\""))) +
                  ",\"memoryClearScope\":\"all\",\"memoryClearSessionKeyHashes\":[\"\"]"
                  ",\"files\":[],\"removedFiles\":[]}");

    message = ContextIngestMessage{};
    message.memoryResetAppliedId = "r";
    message.memoryCleared = true;
    message.memoryClearReason = "why";
    message.snapshotHash = "s";
    message.snapshotComplete = true;
    message.sessionMemory = "{}";
    const std::string text = contextIngestJson(message);
    const std::string head(kDefaultMessageText.substr(0, kDefaultMessageText.find(",\"files\"")));
    EXPECT_EQ(text, head +
                        ",\"memoryResetAppliedId\":\"r\",\"memoryCleared\":true,"
                        "\"memoryClearReason\":\"why\",\"snapshotHash\":\"s\",\"files\":[],"
                        "\"removedFiles\":[],\"snapshotComplete\":true,\"sessionMemory\":{}}");
    EXPECT_EQ(text.find("false"), std::string::npos);
}

// White space of the ASCII kind is trimmed from both ends first. Text that then does not run from
// an opening to a closing brace becomes {}, as does a lone brace. A byte such as 0xA0 is not
// trimmed, so text with one at its edge no longer starts or ends with a brace.
TEST(ContextIngestJson, SessionMemoryForms) {
    const struct {
        const char* name;
        std::string memory;
        std::string written;  // empty: the member is left out
    } cases[] = {
        {"empty", "", ""},
        {"only spaces", "   ", "{}"},
        {"single brace", "{", "{}"},
        {"array", "[1,2]", "{}"},
        {"bare word", "hello", "{}"},
        {"object with white space around", " \t\n\v\f\r{\"a\":[1]}\r\n ", "{\"a\":[1]}"},
        {"no-break space is content", "{\"a\":1}\xC2\xA0", "{}"},
        {"Latin-1 0xA0 is content", "\xA0{\"a\":1}", "{}"},
    };
    for (const auto& c : cases) {
        ContextIngestMessage message;
        message.sessionMemory = c.memory;
        const std::string text = contextIngestJson(message);
        const JsonValue parsed = parseJson(text);
        // member() gives null for a missing member, so the exact text is compared as well, to tell
        // a member left out from one written as null.
        if (c.written.empty()) {
            EXPECT_TRUE(parsed.member("sessionMemory").isNull()) << c.name;
            EXPECT_EQ(text, kDefaultMessageText) << c.name;
        } else {
            EXPECT_EQ(serializeJson(parsed.member("sessionMemory")), c.written) << c.name;
            EXPECT_NE(text.find(",\"sessionMemory\":" + c.written + "}"), std::string::npos) << c.name;
        }
    }
}

// These texts start and end with a brace, so looking at the braces alone would let them in. Pasted
// into the packet, the first would close sessionMemory early and add a second projectId; the text
// therefore has to be one complete object on its own.
TEST(ContextIngestJson, SessionMemoryCannotInjectPacketMembers) {
    for (const char* memory :
         {"{\"a\":1},\"projectId\":\"other\",\"x\":{}", "{not json}", "{\"a\":1}}", "{\"a\":\"unterminated}"}) {
        ContextIngestMessage message;
        message.projectId = "mine";
        message.sessionMemory = memory;
        EXPECT_THROW(contextIngestJson(message), ConfigError) << memory;
    }
}

TEST(ContextIngestJson, SessionMemoryStaysWithinTheParserDepth) {
    // nested(3) gives {"a":{"a":{}}}, three objects deep. The packet object adds one level, so
    // kJsonMaxDepth - 1 is the deepest memory that still fits.
    const auto nested = [](int depth) {
        std::string text;
        for (int i = 1; i < depth; ++i) text += "{\"a\":";
        text += "{}";
        for (int i = 1; i < depth; ++i) text += "}";
        return text;
    };
    ContextIngestMessage message;
    message.sessionMemory = nested(kJsonMaxDepth - 1);
    EXPECT_TRUE(parseJson(contextIngestJson(message)).isObject());
    message.sessionMemory = nested(kJsonMaxDepth);
    ASSERT_TRUE(parseJson(message.sessionMemory).isObject());  // fine alone, too deep inside the packet
    EXPECT_THROW(contextIngestJson(message), ConfigError);
}

// Control characters below 0x20, quotes and backslashes are escaped, the newline by its short
// form. Other bytes pass through unchanged, even 0xFF, which is not valid UTF-8, and parsing must
// return the same bytes, NUL included.
TEST(ContextIngestJson, ValuesAreEscapedAndBytesKept) {
    ContextIngestMessage message;
    message.projectId = std::string("q\"b\\c\x01\x1f\n", 8);
    message.developerName = "J\xC3\xB6rg\x7F\xFF";
    ContextFileRecord file;
    file.path = std::string("a\0b", 3);
    message.files.push_back(file);
    const std::string text = contextIngestJson(message);
    EXPECT_NE(text.find("\"projectId\":\"q\\\"b\\\\c\\u0001\\u001f\\n\""), std::string::npos);
    EXPECT_NE(text.find("\"developerName\":\"J\xC3\xB6rg\x7F\xFF\""), std::string::npos);
    EXPECT_NE(text.find("\"path\":\"a\\u0000b\""), std::string::npos);
    const JsonValue parsed = parseJson(text);
    EXPECT_EQ(parsed.member("projectId").asString(), message.projectId);
    EXPECT_EQ(parsed.member("files").asArray().at(0).member("path").asString(), file.path);
}

}  // namespace
}  // namespace tarnwick::server
