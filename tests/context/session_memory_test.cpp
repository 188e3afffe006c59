/*
 * Checks three rules against fixed tables: a pathway's strength from its support count, its status
 * from the stored record, the new entry and the support, and which texts are taken from a JSON
 * value. The tests share no state.
 */
#include "server/context/session_memory.h"

#include <gtest/gtest.h>

#include <string>

#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"

namespace tarnwick::server {
namespace {

TEST(PathwayStrength, BySupport) {
    // The values follow 0.5 + 0.2 * ln(1 + support), capped at 1: support 3 gives 0.777, while 12
    // would give 1.013.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {1, "0.6386294361119891"},
        {2, "0.7197224577336219"},
        {3, "0.7772588722239782"},
        {5, "0.858351893845611"},
        {11, "0.9969813299576"},
        {12, "1"},
        {1000, "1"},
    };
    for (const auto& [support, text] : cases) {
        EXPECT_EQ(serializeJson(JsonValue(pathwayStrength(support))), text) << support;
    }
}

TEST(PathwayStatus, FirstRuleThatHolds) {
    struct Case {
        const char* stored;
        const char* entry;
        std::uint64_t support;
        const char* status;
    };
    // A stored quarantine or supersession stays, then a new rejected or deleted applies. Otherwise
    // support decides: 1 is candidate, 2 or more stable.
    const Case cases[] = {
        {"null", "{}", 1, "candidate"},
        {"null", "{}", 2, "stable"},
        {R"({"status":"quarantined"})", R"({"status":"rejected"})", 5, "quarantined"},
        {R"({"status":"superseded"})", "{}", 1, "superseded"},
        {R"({"status":"active"})", "{}", 1, "candidate"},
        {R"({"status":"stable"})", R"({"status":"rejected"})", 3, "rejected"},
        {"null", R"({"status":"deleted"})", 1, "deleted"},
        {"null", R"({"status":"archived"})", 4, "stable"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pathwayStatus(parseJson(c.stored), parseJson(c.entry), c.support), c.status)
            << c.stored << " " << c.entry << " " << c.support;
    }
}

TEST(MemoryTexts, TextsAndArraysAlike) {
    const std::string longest(kMaxMemoryTextBytes, 'x');
    const std::string tooLong(kMaxMemoryTextBytes + 1, 'x');
    const JsonValue array =
        parseJson("[\"one\",2,\"\",null,[\"nested\"],\"" + longest + "\",\"" + tooLong + "\",\"two\"]");
    // The views point into `array`, which must outlive them. Text over the limit is dropped, not
    // cut, and nested arrays are not opened.
    const std::vector<std::string_view> texts = memoryTexts(array);
    ASSERT_EQ(texts.size(), 3U);
    EXPECT_EQ(texts[0], "one");
    EXPECT_EQ(texts[1].size(), kMaxMemoryTextBytes);
    EXPECT_EQ(texts[2], "two");
    EXPECT_EQ(memoryTexts(JsonValue("alone")).size(), 1U);
    for (const JsonValue& none :
         {JsonValue(""), JsonValue(tooLong), JsonValue(5), JsonValue(), JsonValue(JsonObject{})}) {
        EXPECT_TRUE(memoryTexts(none).empty()) << serializeJson(none).substr(0, 20);
    }
}

}  // namespace
}  // namespace tarnwick::server
