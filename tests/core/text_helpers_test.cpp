/*
 * Pins down the edge cases of small string helpers: comparison, whitespace folding, identifiers,
 * path redaction and port digits. The tests share no state and compare exact results, including
 * inputs with embedded NUL and non-ASCII bytes.
 */
#include "server/core/text_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::server {
namespace {

TEST(TextHelpersTest, ConstantTimeEquals) {
    const std::string long1(33, 'z');
    std::string long2 = long1;
    // Two empty strings count as unequal, so an unset value cannot match an empty input.
    EXPECT_FALSE(constantTimeEquals("", ""));
    EXPECT_FALSE(constantTimeEquals("a", ""));
    EXPECT_FALSE(constantTimeEquals("", "a"));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(constantTimeEquals("abc", "abcd"));
    EXPECT_TRUE(constantTimeEquals(long1, long2));
    long2.back() = 'y';
    EXPECT_FALSE(constantTimeEquals(long1, long2));
    EXPECT_TRUE(constantTimeEquals(std::string("a\0b", 3), std::string("a\0b", 3)));
    EXPECT_FALSE(constantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(TextHelpersTest, CollapseWhitespace) {
    struct Case {
        std::string text;
        std::size_t maximum;
        std::string expected;
    };
    // A pending space and the character behind it count as one step against the limit, so the
    // result can be one longer: "ab cd" with 3 goes from "ab" to "ab c", 4 characters.
    const Case cases[] = {
        {"  a \t\r\n b  ", 100, "a b"},
        {" \t\n\v\f\r ", 100, ""},
        {"", 10, ""},
        {"a\xC2\xA0"
         "b",
         100,
         "a\xC2\xA0"
         "b"},
        {"abcdef", 4, "abcd"},
        {"ab cd", 3, "ab c"},
        {"x y", 2, "x y"},
        {"ab   ", 2, "ab"},
        {"abc", 0, "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collapseWhitespace(c.text, c.maximum), c.expected) << c.text << " / " << c.maximum;
    }
    EXPECT_EQ(collapseWhitespace(std::string("a\0b", 3), 10), std::string("a\0b", 3));
}

TEST(TextHelpersTest, CollapseWhitespaceLowerFoldsAsciiOnly) {
    // The literal is split because B and C would otherwise be read as part of the hex escape.
    EXPECT_EQ(collapseWhitespaceLower(" \xC3\x84"
                                      "BC ",
                                      10),
              "\xC3\x84"
              "bc");
    EXPECT_EQ(collapseWhitespaceLower("Hello   WORLD", 7), "hello w");
    EXPECT_EQ(collapseWhitespaceLower("AB CD", 3), "ab c");
}

TEST(TextHelpersTest, UncalledHelpers) {
    EXPECT_EQ(identifierFilter("Hello, World!", 100), "hello-world");
    EXPECT_EQ(identifierFilter("--a--", 100), "--a");
    EXPECT_EQ(identifierFilter("  !!x y", 100), "x-y");
    EXPECT_EQ(canonicalHexId("0123ABCD-4567-89ef-AbCd-0123456789AB"), "0123abcd456789efabcd0123456789ab");
    // Without dashes, exactly 32 hex digits are needed; 31, 33 or a foreign letter give an empty
    // string.
    EXPECT_EQ(canonicalHexId(std::string(31, 'a')), "");
    EXPECT_EQ(canonicalHexId(std::string(33, 'a')), "");
    EXPECT_EQ(canonicalHexId(std::string(31, 'a') + "g"), "");
    EXPECT_EQ(redactLocalPaths("see /home/ann/x.txt) and /Users/bo"), "see [local path]) and [local path]");
    EXPECT_EQ(redactLocalPaths("a /var/folders/x/y'b /homer"), "a [local path]'b /homer");
    EXPECT_EQ(digitString(7), "7");
}

TEST(TextHelpersTest, PortDigitsAreOneToFiveDigitsOnly) {
    struct Case {
        std::string text;
        bool accepted;
        unsigned value;
    };
    // The five-digit limit counts leading zeros, so 00080 gives 80 and 000080 is refused. 99999 is
    // accepted, so the upper bound for ports is not checked here.
    const Case cases[] = {
        {"0", true, 0},    {"8080", true, 8080}, {"00080", true, 80}, {"99999", true, 99999},
        {"", false, 7},    {"000080", false, 7}, {"+80", false, 7},   {" 80", false, 7},
        {"80 ", false, 7}, {"8x", false, 7},     {"-1", false, 7},
    };
    for (const Case& c : cases) {
        // Starting from 7 shows that a refusal leaves the output untouched.
        unsigned value = 7;
        EXPECT_EQ(parsePortDigits(c.text, value), c.accepted) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

}  // namespace
}  // namespace tarnwick::server
