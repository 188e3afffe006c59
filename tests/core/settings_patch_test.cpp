/*
 * Checks that a JSON configuration text is edited in place: applySettingsPatch takes the text, the
 * members to set and the names to remove, and the text around the touched members must come back
 * unchanged. The tables compare whole strings, so a changed space or newline fails a row. The last
 * test separates two kinds of error: text that is no object and text that does not parse.
 */
#include "server/core/settings_patch.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/local_config.h"

namespace tarnwick::server {
namespace {

JsonObject patchOf(std::initializer_list<std::pair<std::string_view, JsonValue>> pairs) {
    return makeJsonObjectFromList(pairs);
}

TEST(SettingsPatch, WorkedExampleOnDefaultProfile) {
    const std::string text(kDefaultProfileText);
    const std::string patched = applySettingsPatch(text, patchOf({{"mode", makeJsonString("client")}}), {});
    std::string expected = text;
    const std::size_t at = expected.find("\"client_server\"");
    // 15 is the length of "client_server" with its quotes (13 + 2). The new value takes 8, which
    // explains the 7 characters lost below.
    expected.replace(at, 15, "\"client\"");
    EXPECT_EQ(patched, expected);
    EXPECT_EQ(patched.size(), text.size() - 7);

    const std::string inserted = applySettingsPatch(text, patchOf({{"extra", JsonValue(5.0)}}), {});
    // The closing brace and final newline are cut off and written again, because a new member goes
    // right before the brace; 5.0 is printed as 5.
    EXPECT_EQ(inserted, text.substr(0, text.size() - 2) + ",\n  \"extra\": 5\n}\n");
}

TEST(SettingsPatch, ReplacementsKeepEverythingElse) {
    struct Case {
        std::string text;
        JsonObject patch;
        std::string expected;
    };
    // An insertion goes directly before the closing brace. With b and a added to {}, a comes first
    // and ends with a newline; the comma for b follows that newline and so starts a line of its
    // own.
    const Case cases[] = {
        // Nothing to do: the text comes back as it was, layout included.
        {"  {\"a\" :1 ,\n\"b\":[ 1,2 ]}  ", {}, "  {\"a\" :1 ,\n\"b\":[ 1,2 ]}  "},
        // Nested values and strings full of brackets, commas and escaped quotes are replaced whole.
        {R"({"a": {"x": [1, {"y": "}"}]}, "b": 2})", patchOf({{"a", JsonValue(true)}}), R"({"a": true, "b": 2})"},
        {R"({"s": "a,}]\"{[", "t": 0})", patchOf({{"s", makeJsonString("n")}}), R"({"s": "n", "t": 0})"},
        {"{\"v\": [1,\n  2]  \n}", patchOf({{"v", JsonValue()}}), "{\"v\": null  \n}"},
        // Two members changing length independently; untouched members keep their spelling.
        {R"({"a": "short", "n": 1.50, "b": "x"})",
         patchOf({{"a", makeJsonString("much longer text")}, {"b", JsonValue(12.0)}}),
         R"({"a": "much longer text", "n": 1.50, "b": 12})"},
        // A name present twice has both values replaced and is not inserted.
        {R"({"k": 1, "k": 2})", patchOf({{"k", JsonValue(3.0)}}), R"({"k": 3, "k": 3})"},
        // Insertions: no comma for the first member, byte order of names, escapes in keys.
        {"{}", patchOf({{"k", JsonValue(1.0)}}), "{\n  \"k\": 1\n}"},
        {"{}", patchOf({{"b", JsonValue(2.0)}, {"a", JsonValue(1.0)}}), "{\n  \"a\": 1\n,\n  \"b\": 2\n}"},
        {"{\"x\":0}", patchOf({{"q\"\\", makeJsonString("v")}}), "{\"x\":0,\n  \"q\\\"\\\\\": \"v\"\n}"},
        {"{\"o\":{}}", patchOf({{"o", makeJsonObject(patchOf({{"z", JsonValue(1.0)}}))}}), "{\"o\":{\"z\":1}}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(applySettingsPatch(c.text, c.patch, {}), c.expected) << c.text;
    }
}

TEST(SettingsPatch, Removals) {
    struct Case {
        std::string text;
        std::vector<std::string> removals;
        std::string expected;
    };
    // A removed first member takes the comma after it, a removed last one the comma and layout
    // before it, and a sole member leaves the spaces on both sides. Unknown or repeated names are
    // ignored, and where the text has a twice only the first goes.
    const Case cases[] = {
        {"{\"a\": 1,\n  \"b\": 2,\n  \"c\": 3}", {"a"}, "{\n  \"b\": 2,\n  \"c\": 3}"},
        {"{\"a\": 1,\n  \"b\": 2\n}", {"b"}, "{\"a\": 1\n}"},
        {"{ \"only\": [1] }", {"only"}, "{  }"},
        {R"({"a":1,"b":2,"c":3})", {"missing", "c", "a"}, R"({"b":2})"},
        {R"({"a":1,"b":2})", {"a", "a"}, R"({"b":2})"},
        {R"({"a":1,"a":2})", {"a"}, R"({"a":2})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(applySettingsPatch(c.text, {}, c.removals), c.expected) << c.text;
    }
    // Removal and patch together: the patch applies to what remains.
    EXPECT_EQ(applySettingsPatch(R"({"a":1,"b":2})", patchOf({{"b", JsonValue(9.0)}, {"a", JsonValue(0.0)}}), {"a"}),
              "{\"b\":9,\n  \"a\": 0\n}");
}

TEST(SettingsPatch, Failures) {
    const JsonObject patch = patchOf({{"mode", makeJsonString("client")}});
    // An empty or blank text counts as no object rather than as a syntax error.
    for (const char* text : {"[1,2]", "", "  ", "\"s\"", "7"}) {
        try {
            applySettingsPatch(text, patch, {});
            ADD_FAILURE() << "accepted " << text;
        } catch (const ConfigError& error) {
            // This handler must come before the runtime_error one, or a ConfigError derived from
            // that type would be taken for the expected error.
            ADD_FAILURE() << text << " gave " << error.what();
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Expected a configuration object") << text;
        }
    }
    for (const char* text : {"{", "{\"a\":}", "{\"a\":1}x"}) {
        EXPECT_THROW(applySettingsPatch(text, patch, {}), ConfigError) << text;
    }
}

}  // namespace
}  // namespace tarnwick::server
