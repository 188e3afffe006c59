// The committed fuzz seeds and minimized crashers of the parser. The fuzz
// target's own checks replay them as the test fuzz_replay.json_parser; here
// each must also either be refused with a JSON message or come back unchanged
// from its first serialise and parse (the fuzzer asks only for a fixed point
// after the second, since arbitrary number texts may shorten once).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"

namespace tarnwick::server {
namespace {

TEST(JsonCorpusTest, SeedsParseOrFailCleanlyAndRoundTrip) {
    const std::filesystem::path folder = std::filesystem::path(TARNWICK_SOURCE_DIR) / "fuzz/corpus/json_parser";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        const std::string text = content.str();
        JsonValue value;
        try {
            value = parseJson(text);
        } catch (const ConfigError& error) {
            EXPECT_EQ(std::string(error.what()).rfind("JSON ", 0), 0u) << entry.path();
            ++replayed;
            continue;
        }
        const std::string first = serializeJson(value);
        EXPECT_EQ(serializeJson(parseJson(first)), first) << entry.path();
        ++replayed;
    }
    EXPECT_GT(replayed, 0);
}

// Large texts are sized ahead of the parse; brackets, commas and escaped quotes
// inside strings must not disturb that, and the arrays come out at their exact size.
TEST(JsonCorpusTest, LargeTextsGiveExactlySizedArrays) {
    std::string text = "[";
    for (int index = 0; index < 200; ++index) {
        if (index > 0) text += ",";
        text += R"({"s":"a\"],[,\\","t":[1,[2,3],"]",{"u":[]},[]],"v":[ 4 , 5 ]})";
    }
    text += "]";
    ASSERT_GT(text.size(), 4096u);
    const JsonValue value = parseJson(text);
    ASSERT_EQ(value.asArray().size(), 200u);
    EXPECT_EQ(value.asArray().capacity(), 200u);
    for (const JsonValue& item : value.asArray()) {
        EXPECT_EQ(item.member("s").asString(), "a\"],[,\\");
        const JsonArray& inner = item.member("t").asArray();
        ASSERT_EQ(inner.size(), 5u);
        EXPECT_EQ(inner.capacity(), 5u);
        EXPECT_EQ(inner[1].asArray().capacity(), 2u);
        EXPECT_EQ(inner[2].asString(), "]");
        EXPECT_EQ(item.member("v").asArray().capacity(), 2u);
    }
    EXPECT_EQ(serializeJson(parseJson(serializeJson(value))), serializeJson(value));
    // A malformed large text still fails with the parser's own message.
    EXPECT_THROW(parseJson(text.substr(0, text.size() - 1)), ConfigError);
    EXPECT_THROW(parseJson("[" + std::string(5000, ',') + "]"), ConfigError);
}

}  // namespace
}  // namespace tarnwick::server
