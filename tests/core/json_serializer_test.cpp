/*
 * Compares serializeJson and its string helpers with exact expected texts, then sends written text
 * back through parseJson. The fixed tables settle the number form, escaping and member order. The
 * random round trip, fed by randomTree, relies on that fixed form: it compares text with text
 * instead of tree with tree.
 */
#include "server/core/json_serializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "server/core/config_error.h"
#include "server/core/json_parser.h"

namespace tarnwick::server {
namespace {

using namespace std::string_literals;

TEST(JsonSerializerTest, NumberTable) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole numbers are written as plain digits up to 2^63 in either direction, while 1e19 is
    // already in exponent form. Others take a short text that reads back to the same double, so
    // 0.0001 becomes 1e-04 but 0.1 + 0.2 needs 17 digits. Negative zero loses its sign, and
    // infinities and NaN, which JSON cannot express, become 0.
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1234567.0, "1234567"},
        {1000000.0, "1000000"},
        {1000001.0, "1000001"},
        {-42.0, "-42"},
        {1e18, "1000000000000000000"},
        {-9223372036854775808.0, "-9223372036854775808"},
        {9223372036854775808.0, "9223372036854775808"},
        {1e19, "1e+19"},
        {-1e19, "-1e+19"},
        {0.5, "0.5"},
        {2.5, "2.5"},
        {3.14159265, "3.14159265"},
        {0.0001, "1e-04"},
        {0.00001, "1e-05"},
        {1e-7, "1e-07"},
        {123456.7, "123456.7"},
        {1234567.5, "1234567.5"},
        {0.123456789, "0.123456789"},
        {1735689600.123, "1735689600.123"},
        {0.1 + 0.2, "0.30000000000000004"},
        {9007199254740993.0, "9007199254740992"},
        {1e21, "1e+21"},
        {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
        {999999.5, "999999.5"},
        {1e300, "1e+300"},
        {-1.5e-300, "-1.5e-300"},
        {std::numeric_limits<double>::infinity(), "0"},
        {-std::numeric_limits<double>::infinity(), "0"},
        {std::nan(""), "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(serializeJson(JsonValue(c.value)), c.text) << c.text;
}

TEST(JsonSerializerTest, CompactCanonicalText) {
    EXPECT_EQ(serializeJson(JsonValue()), "null");
    EXPECT_EQ(serializeJson(JsonValue(true)), "true");
    EXPECT_EQ(serializeJson(JsonValue(false)), "false");
    EXPECT_EQ(serializeJson(JsonValue(JsonArray{})), "[]");
    EXPECT_EQ(serializeJson(JsonValue(JsonObject{})), "{}");
    EXPECT_EQ(serializeJson(JsonValue("")), "\"\"");
    JsonObject members;
    // Filled in the order b, a, B but written as B, a, b, because JsonObject keeps its keys in
    // byte order.
    members["b"] = JsonArray{1, "x", JsonValue(), JsonObject{}};
    members["a"] = true;
    members["B"] = 2.5;
    EXPECT_EQ(serializeJson(JsonValue(members)), R"({"B":2.5,"a":true,"b":[1,"x",null,{}]})");
}

TEST(JsonSerializerTest, EscapesControlBytesOnly) {
    // Quote, backslash and tab get short escapes, 0x01 the four-digit form; the slash, 0x7F and
    // the two UTF-8 bytes go out raw.
    EXPECT_EQ(escapeJsonString("\"\\\t\x01/\xC3\xA9\x7F"), "\\\"\\\\\\t\\u0001/\xC3\xA9\x7F");
    EXPECT_EQ(escapeJsonString("\b\f\n\r\x1F\x0B\0"s), "\\b\\f\\n\\r\\u001f\\u000b\\u0000");
    EXPECT_EQ(serializeJson(JsonValue(JsonObject{{"k\"", "v\n"}})), "{\"k\\\"\":\"v\\n\"}");
    EXPECT_EQ(escapeJsonString(""), "");
}

TEST(JsonSerializerTest, Fragments) {
    EXPECT_EQ(jsonStringField("k\"", "v\n"), "\"k\\\"\":\"v\\n\"");
    // The largest 64-bit value comes out digit for digit; held as a double in a JsonValue it would
    // round to 2^64.
    EXPECT_EQ(jsonIntegerField("n", 18446744073709551615ull), "\"n\":18446744073709551615");
    EXPECT_EQ(jsonBoolField("b", false), "\"b\":false");
    EXPECT_EQ(jsonBoolField("b", true), "\"b\":true");
}

// Random trees whose numbers survive the text form: integers within 2^53 and
// numbers with at most six significant digits; strings of arbitrary bytes.
JsonValue randomTree(std::mt19937_64& random, int depth) {
    // From depth 6 on, just kinds 0 to 3 can be drawn, which have no children, so the recursion
    // ends.
    const int kind = static_cast<int>(random() % (depth >= 6 ? 4 : 6));
    switch (kind) {
        case 0: return random() % 2 ? JsonValue() : JsonValue(random() % 2 == 0);
        case 1: {
            // Shifting by 11 leaves 53 bits, which a double holds exactly.
            if (random() % 2)
                return JsonValue(static_cast<double>(static_cast<std::int64_t>(random() >> 11)) *
                                 (random() % 2 ? 1 : -1));
            const double mantissa = static_cast<double>(random() % 999999 + 1);
            // The power of ten runs from -25 to 14.
            return JsonValue(mantissa * std::pow(10.0, static_cast<int>(random() % 40) - 25));
        }
        case 2:
        case 3: {
            std::string text(random() % 12, '\0');
            for (char& c : text) c = static_cast<char>(random());
            return JsonValue(std::move(text));
        }
        case 4: {
            JsonArray elements;
            for (std::uint64_t count = random() % 5; count > 0; --count)
                elements.push_back(randomTree(random, depth + 1));
            return JsonValue(std::move(elements));
        }
        default: {
            JsonObject members;
            for (std::uint64_t count = random() % 5; count > 0; --count) {
                std::string key(random() % 4, '\0');
                for (char& c : key) c = static_cast<char>(random());
                // A key drawn twice overwrites the earlier member, so an object may end up smaller
                // than the count drawn.
                members[key] = randomTree(random, depth + 1);
            }
            return JsonValue(std::move(members));
        }
    }
}

TEST(JsonSerializerTest, RandomTreesRoundTripToIdenticalBytes) {
    // The fixed seed makes a failing tree come back on the next run.
    std::mt19937_64 random(20240611);
    for (int round = 0; round < 500; ++round) {
        const JsonValue tree = randomTree(random, 0);
        const std::string text = serializeJson(tree);
        const JsonValue reparsed = parseJson(text);
        EXPECT_EQ(serializeJson(reparsed), text);
    }
}

// A stored body is written with serializeJson and read back with parseJson, so every
// number the parser accepts must be written as a text it accepts again; near the
// smallest normal double a rounded text could fall into the range the parser refuses.
TEST(JsonSerializerTest, EveryAcceptedNumberReadsBackAfterWriting) {
    int accepted = 0;
    // The smallest normal double, 2.2250738585072014e-308, cut to six digits would be
    // 2.22507e-308, which lies below it and would be refused.
    for (const char* text : {"2.2250738585072014e-308", "-2.225074e-308", "2.22508e-308", "-2.2250800001e-308",
                             "2.2999e-308", "1e-307", "1.7976931348623157e308", "-1.7976931348623157e308",
                             "9223372036854775807", "123456789012345678901234567890"}) {
        JsonValue value;
        try {
            value = parseJson(text);
        } catch (const ConfigError&) {
            continue;
        }
        ++accepted;
        const std::string written = serializeJson(value);
        EXPECT_NO_THROW(parseJson(written)) << text << " -> " << written;
    }
    // All ten texts must have been accepted; otherwise the continue above could skip a refused one
    // without a failure.
    EXPECT_EQ(accepted, 10);
}

TEST(JsonSerializerTest, ParsedStringsComeBackUnchanged) {
    std::string every;
    // The counter is an int, since an 8-bit one could not reach 256 to end the loop.
    for (int byte = 0; byte < 256; ++byte) every.push_back(static_cast<char>(byte));
    EXPECT_EQ(parseJson(serializeJson(JsonValue(every))).asString(), every);
}

}  // namespace
}  // namespace tarnwick::server
