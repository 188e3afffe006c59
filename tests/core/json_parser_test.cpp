/*
 * Feeds literal texts to the JSON parser and pins down what comes back: the exact refusal message
 * and offset, the limits on depth and value count, and the bytes or doubles that accepted text
 * turns into. Two helpers carry much of the work: parseFailure turns a refusal into a string that
 * can be compared, and nested builds deep texts. parseJson keeps raw string bytes as they are,
 * while parseJsonAsUtf8 repairs them and reports through a flag whether it did.
 */
#include "server/core/json_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "server/core/config_error.h"

namespace tarnwick::server {
namespace {

using namespace std::string_literals;

// Returns the refusal text, or the marker "(parsed)" when the parse succeeds, so one EXPECT_EQ
// covers both outcomes. The marker cannot be mistaken for a refusal expected here, because those
// messages begin with "JSON ". An exception of another type is not caught and fails the calling
// test.
std::string parseFailure(std::string_view text) {
    try {
        parseJson(text);
    } catch (const ConfigError& error) {
        return error.what();
    }
    return "(parsed)";
}

// Puts depth copies of open before inner and as many of close after it: nested(2, "[", "1", "]")
// gives [[1]]. For objects, open has to carry the key as well.
std::string nested(int depth, const std::string& open, const std::string& inner, const std::string& close) {
    std::string text;
    for (int level = 0; level < depth; ++level) text += open;
    text += inner;
    for (int level = 0; level < depth; ++level) text += close;
    return text;
}

TEST(JsonParserTest, EveryFaultHasItsFixedMessage) {
    struct Case {
        // A std::string rather than a const char*, so that the row with an embedded NUL keeps the
        // byte after the bracket; as a C string it would end early and parse.
        std::string text;
        const char* message;
    };
    // Close neighbours differ by where the text stops: "[1," ends where a value is due, so it is
    // missing, while "[1,]" has a byte there that cannot start one, so it is invalid. The row that
    // repeats the key a still fails on its empty second value. 1e400 and 1e-310 have good syntax
    // but lie outside the range of normal doubles.
    const Case cases[] = {
        {"nullnull", "JSON payload has trailing content"},
        {"[1,2]\0"s, "JSON payload has trailing content"},
        {"truex", "JSON payload has trailing content"},
        {"{} {}", "JSON payload has trailing content"},
        {"[1,", "JSON value is missing"},
        {"{\"a\":", "JSON value is missing"},
        {"[", "JSON value is missing"},
        {"[1,]", "JSON value is invalid"},
        {"+1", "JSON value is invalid"},
        {".5", "JSON value is invalid"},
        {"\x01", "JSON value is invalid"},
        {"{\"a\":1,\"a\":}", "JSON value is invalid"},
        {"nul", "JSON literal is invalid"},
        {"tru", "JSON literal is invalid"},
        {"fals", "JSON literal is invalid"},
        {"[nope]", "JSON literal is invalid"},
        {"-", "JSON number is invalid"},
        {"-x", "JSON number is invalid"},
        {"-e5", "JSON number is invalid"},
        {"-.", "JSON number is invalid"},
        {"1e400", "JSON number is invalid"},
        {"-1e400", "JSON number is invalid"},
        {"1e-400", "JSON number is invalid"},
        {"1e-310", "JSON number is invalid"},
        {"[1 2]", "JSON array separator is invalid"},
        {"[1", "JSON array separator is invalid"},
        {"[truex]", "JSON array separator is invalid"},
        {"{\"a\" 1}", "JSON object separator is invalid"},
        {"{\"a\"", "JSON object separator is invalid"},
        {"{\"a\":1 \"b\":2}", "JSON object comma is invalid"},
        {"{\"a\":1", "JSON object comma is invalid"},
        {"{1:2}", "JSON string is invalid"},
        {"{\"a\":1,}", "JSON string is invalid"},
        {"{\"a\":1,", "JSON string is invalid"},
        {"\"abc", "JSON string is unterminated"},
        {"\"", "JSON string is unterminated"},
        {"\"ab\\", "JSON escape is invalid"},
        {"\"\\x\"", "JSON escape is unsupported"},
        {"\"\\U0041\"", "JSON escape is unsupported"},
        {"\"\\u12\"", "JSON unicode escape is invalid"},
        {"\"\\u12", "JSON unicode escape is invalid"},
        {"\"\\u12g4\"", "JSON unicode escape is invalid"},
    };
    for (const Case& c : cases) EXPECT_EQ(parseFailure(c.text), c.message) << c.text;
}

// Where a fault was found, for messages that point the user at a byte of
// a file: the first byte the parse could not take, or just past it.
TEST(JsonParserTest, FaultsCarryTheirOffsetAndFileMessagesNameTheFile) {
    struct Case {
        std::string text;
        std::size_t offset;
    };
    // Offsets count from zero. In the fifth row the byte found in place of a comma is the quote at
    // 7 and the offset is 8, just past it; in the last row the brace at 7 is itself the offset. A
    // bad literal reports its start, so "  nul" gives 2.
    const Case cases[] = {
        {"nullnull", 4}, {"[1,", 3}, {"[1,]", 3}, {"  nul", 2}, {"{\"a\":1 \"b\":2}", 8}, {"{\"a\":1,}", 7},
    };
    for (const Case& c : cases) {
        try {
            parseJson(c.text);
            ADD_FAILURE() << c.text;
        } catch (const JsonSyntaxError& fault) {
            EXPECT_EQ(fault.offset(), c.offset) << c.text;
        }
    }
    const std::filesystem::path file = "/data/config/config.json";
    // The inner handler checks the wording and rethrows, so that EXPECT_THROW also sees that the
    // call threw; swallowing the exception there would make the outer check fail.
    EXPECT_THROW(
        {
            try {
                parseJsonFile("[1,]", file, true);
            } catch (const ConfigError& fault) {
                EXPECT_STREQ(fault.what(), "JSON value is invalid at byte 3 (/data/config/config.json)");
                throw;
            }
        },
        ConfigError);
    try {
        parseJsonFile("{\"token\":", file, false);
        ADD_FAILURE() << "parsed";
    } catch (const ConfigError& fault) {
        EXPECT_STREQ(fault.what(), "JSON value is missing (/data/config/config.json)");
    }
    EXPECT_EQ(parseJsonFile("{\"a\":1}", file, true).member("a").asNumber(0), 1.0);
}

TEST(JsonParserTest, NestingLimitIsSixtyFourValues) {
    // The value inside the brackets counts as a level too: 64 arrays with nothing inside end at
    // level 64 and pass, but a 1 in the innermost one is level 65.
    EXPECT_NO_THROW(parseJson(nested(64, "[", "", "]")));
    EXPECT_EQ(parseFailure(nested(64, "[", "1", "]")), "JSON nesting exceeds limit");
    EXPECT_EQ(parseFailure(nested(65, "[", "", "]")), "JSON nesting exceeds limit");
    EXPECT_NO_THROW(parseJson(nested(63, "{\"k\":", "{}", "}")));
    EXPECT_EQ(parseFailure(nested(63, "{\"k\":", "{\"x\":1}", "}")), "JSON nesting exceeds limit");
    // Deep input is refused early rather than exhausting the stack.
    EXPECT_EQ(parseFailure(std::string(1'000'000, '[')), "JSON nesting exceeds limit");
}

// Every value counts, the top-level one included, whatever the shape.
TEST(JsonParserTest, ValueCountLimit) {
    // Builds an array of count zeros, which is count + 1 values with the array itself: zeros(2)
    // gives [0,0], three values. So kJsonMaxValues - 1 elements land exactly on the limit, which
    // is still allowed.
    const auto zeros = [](std::size_t count) {
        std::string text = "[";
        for (std::size_t index = 0; index < count; ++index) text += index == 0 ? "0" : ",0";
        return text + "]";
    };
    const JsonValue full = parseJson(zeros(kJsonMaxValues - 1));
    EXPECT_EQ(full.asArray().size(), kJsonMaxValues - 1);
    EXPECT_EQ(parseFailure(zeros(kJsonMaxValues)), "JSON value count exceeds limit");

    // Members of objects and nested containers count like array elements.
    std::string members = "{";
    // Each round adds two values, an array and the zero in it. Half the limit in rounds therefore
    // reaches an even limit, and the enclosing object takes the count one past it.
    for (std::size_t index = 0; index < kJsonMaxValues / 2; ++index) {
        members += (index == 0 ? "\"" : ",\"") + std::to_string(index) + "\":[0]";
    }
    EXPECT_EQ(parseFailure(members + "}"), "JSON value count exceeds limit");
    EXPECT_EQ(parseFailure("[\"" + std::string(2 * kJsonMaxValues, 'x') + "\"]"), "(parsed)")
        << "one long string is one value";
    // Repeated keys are parsed, so they count too.
    std::string repeats = "{";
    for (std::size_t index = 0; index < kJsonMaxValues; ++index) repeats += index == 0 ? "\"k\":0" : ",\"k\":0";
    EXPECT_EQ(parseFailure(repeats + "}"), "JSON value count exceeds limit");
}

// Blank text is a null value for parseJson, and blank includes \v and \f, which standard JSON does
// not count as whitespace. parseJsonObjectOrEmpty gives an empty object for blank text and for a
// well-formed array, but a syntax fault such as a lone brace still throws.
TEST(JsonParserTest, BlankTextAndObjectOrEmpty) {
    EXPECT_TRUE(parseJson("").isNull());
    EXPECT_TRUE(parseJson(" \t\r\n\v\f").isNull());
    EXPECT_TRUE(parseJson("[1,2]\v\f").isArray());
    EXPECT_TRUE(parseJsonObjectOrEmpty("").isObject());
    EXPECT_TRUE(parseJsonObjectOrEmpty("  ").asObject().empty());
    EXPECT_TRUE(parseJsonObjectOrEmpty("[1]").isObject());
    EXPECT_TRUE(parseJsonObjectOrEmpty("[1]").asObject().empty());
    EXPECT_EQ(parseJsonObjectOrEmpty("{\"a\":1}").member("a").rawNumber(), 1.0);
    EXPECT_THROW(parseJsonObjectOrEmpty("{"), ConfigError);
    // The text need not be NUL-terminated: only the view is read.
    const std::string buffer = "[12345]";
    // The view stops after [123, so the closing bracket further on in the buffer must not be seen;
    // reading on would make the parse succeed. The next view takes 123 out of the middle and must
    // not pick up the 45 behind it.
    EXPECT_EQ(parseFailure(std::string_view(buffer.data(), 4)), "JSON array separator is invalid");
    EXPECT_EQ(parseJson(std::string_view(buffer.data() + 1, 3)).rawNumber(), 123.0);
}

TEST(JsonParserTest, NumberSyntaxAndValues) {
    struct Case {
        const char* text;
        double value;
    };
    // The accepted syntax is looser than standard JSON: a leading zero, a point with digits on one
    // side, and an exponent without digits, which is ignored so that 1e+ is 1. At the low end
    // 2.22508e-308 is just above the smallest normal double, and 0e-400 passes because its value
    // is a true zero.
    const Case cases[] = {
        {"0", 0.0},
        {"01", 1.0},
        {"-.5", -0.5},
        {"1.", 1.0},
        {"1e", 1.0},
        {"1e+", 1.0},
        {"1E2", 100.0},
        {"2.5e-3", 0.0025},
        {"-12.75", -12.75},
        {"123456789012345", 123456789012345.0},
        {"9007199254740993", 9007199254740992.0},  // rounds like strtod
        {"0.1", 0.1},
        {"0.30000000000000004", 0.30000000000000004},
        {"3.141592653589793", 3.141592653589793},
        {"1e308", 1e308},
        {"2.22508e-308", 2.22508e-308},
        {"0e-400", 0.0},
    };
    for (const Case& c : cases) {
        const JsonValue value = parseJson(c.text);
        EXPECT_EQ(value.valueKind(), JsonKind::Number) << c.text;
        EXPECT_EQ(value.rawNumber(), c.value) << c.text;
    }
    // Checked through the sign bit because -0.0 == 0.0 holds, so an equality check would not
    // notice a lost sign.
    EXPECT_TRUE(std::signbit(parseJson("-0").rawNumber()));
    EXPECT_TRUE(std::signbit(parseJson("-0.0").rawNumber()));
    // A long token is still converted exactly.
    EXPECT_EQ(parseJson("0." + std::string(200, '0') + "1e201").rawNumber(), 1.0);
}

TEST(JsonParserTest, StringsAreBytesAndEscapesOneUnitAtATime) {
    EXPECT_EQ(parseJson("\"a\tb\nc\"").asString(), "a\tb\nc");
    EXPECT_EQ(parseJson("\"\\u00e9\"").asString(), "\xC3\xA9");
    EXPECT_EQ(parseJson("\"\\u00E9\"").asString(), "\xC3\xA9");
    EXPECT_EQ(parseJson("\"\\u0000\"").asString(), "\0"s);
    EXPECT_EQ(parseJson("\"\\u0041\\u07ff\\uffff\"").asString(), "A\xDF\xBF\xEF\xBF\xBF");
    EXPECT_EQ(parseJson("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"").asString(), "\"\\/\b\f\n\r\t");
    // Bytes that are not UTF-8, and a raw NUL, stay in the string; the s suffix on both literals
    // keeps the text from ending at that NUL.
    EXPECT_EQ(parseJson("\"\xFF\x80\0x\""s).asString(), "\xFF\x80\0x"s);
}

// A high surrogate escape followed at once by a low one is one code point; any
// other surrogate escape stands alone (three bytes when read as stored bytes).
TEST(JsonParserTest, SurrogatePairsDecodeToOneCodePoint) {
    // The pair d83d de00 works out as 0x10000 + (0x3d << 10) + 0x200 = U+1F600, stored as F0 9F 98
    // 80. The row with two pairs takes both ends of the range, U+10000 and U+10FFFF.
    const struct {
        const char* text;
        std::string decoded;
    } cases[] = {
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("deploy note \uD83D\uDE00!")", "deploy note \xF0\x9F\x98\x80!"},
        {R"("\ud800\udc00\udbff\udfff")", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {R"("\ud83dx\ude00")", "\xED\xA0\xBDx\xED\xB8\x80"},  // split by other text
        {R"("\ud83d\u0041")",
         "\xED\xA0\xBD"
         "A"},                                                        // high, then not a low one
        {R"("\ud83d\ud83d\ude00")", "\xED\xA0\xBD\xF0\x9F\x98\x80"},  // the second high pairs
        {R"("\ude00\ud83d")", "\xED\xB8\x80\xED\xA0\xBD"},            // low before high
        {R"("\ud83d\n")", "\xED\xA0\xBD\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseJson(c.text).asString(), c.decoded) << c.text;
        EXPECT_EQ(parseJson(std::string("{") + c.text + ":1}").asObject().begin()->first, c.decoded) << c.text;
    }
    EXPECT_EQ(parseFailure(R"("\ud83d\ude0")"), "JSON unicode escape is invalid");
}

// Text from outside is read as a browser reads UTF-8: one U+FFFD for each
// maximal ill-formed part; well-formed text comes through byte for byte.
TEST(JsonParserTest, ReadingAsUtf8ReplacesEachIllFormedPart) {
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string inside;  // the bytes between the quotes
        std::string decoded;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBD\xF4\x8F\xBF\xBF", "\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
        {"\xFF\xFE", r + r},
        {"a\x80"
         "b",
         "a" + r + "b"},
        {"\xC0\xAF", r + r},                  // overlong
        {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},          // encoded surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xE2\x82", r},                      // truncated: one part
        {"\xE2\x82x", r + "x"},
        {"\xF0\x9F\x98", r},
        {"\xF0\x9F\x98\xE2\x82\xAC", r + "\xE2\x82\xAC"},
        {"\xC3", r},
        {"\\ud800", r},  // lone surrogate escapes
        {"x\\udc00y", "x" + r + "y"},
        {"\\ud83d\\ud83d\\ude00", r + "\xF0\x9F\x98\x80"},
        {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"\xE2\x82\\u00e9", r + "\xC3\xA9"},  // a raw part before an escape
        {std::string(40, 'a') + "\xFF" + std::string(40, 'b'), std::string(40, 'a') + r + std::string(40, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inside);
        // Starts as true so that a parse which replaces nothing must write false itself.
        bool replaced = true;
        const JsonValue value = parseJsonAsUtf8("{\"" + c.inside + "\":[\"" + c.inside + "\"]}", replaced);
        // A replacement is expected when U+FFFD shows up in the result without having been in the
        // input; the row that already contains it is well-formed and must leave the flag false. A
        // row mixing the two would be misjudged here.
        EXPECT_EQ(replaced, c.decoded.find(r) != std::string::npos && c.inside.find(r) == std::string::npos);
        ASSERT_EQ(value.asObject().size(), 1u);
        EXPECT_EQ(value.asObject().begin()->first, c.decoded);
        EXPECT_EQ(value.asObject().begin()->second.asArray().at(0).asString(), c.decoded);
        // Stored bodies are read as they are.
        if (c.inside.find('\\') == std::string::npos) {
            EXPECT_EQ(parseJson("\"" + c.inside + "\"").asString(), c.inside);
        }
    }
    bool replaced = true;
    EXPECT_TRUE(parseJsonAsUtf8("", replaced).isNull());
    EXPECT_FALSE(replaced);
    EXPECT_EQ(parseFailure("\"\xFF"), "JSON string is unterminated");
}

// Long runs of each escape form decode whole (these texts are also the escape
// benchmark's: parsing them must take time in proportion to their size).
TEST(JsonParserTest, EscapeHeavyStringsDecodeWhole) {
    constexpr std::size_t kTextBytes = 4u << 20;
    const struct {
        const char* name;
        std::string escape;
        std::string decoded;
    } forms[] = {
        {"line feed", "\\n", "\n"},
        {"backslash", "\\\\", "\\"},
        {"quote", "\\\"", "\""},
        {"control unit", "\\u0001", "\x01"},
        {"surrogate pair", "\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"lone surrogate", "\\ud83d", "\xED\xA0\xBD"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        // Integer division keeps the escapes whole: 4194304 / 2 gives 2097152 line feeds, and
        // 4194304 / 12 gives 349525 surrogate pairs.
        const std::size_t count = kTextBytes / form.escape.size();
        std::string text = "{\"a\":\"";
        for (std::size_t index = 0; index < count; ++index) text += form.escape;
        // Drops the six bytes {"a":" and has to run before the tail is appended, so that content
        // holds nothing but escapes.
        const std::string content = text.substr(6);
        text += "x\"}";
        const JsonValue value = parseJson(text);
        const std::string& decoded = value.member("a").asString();
        ASSERT_EQ(decoded.size(), count * form.decoded.size() + 1);
        for (std::size_t at = 0; at < count * form.decoded.size(); at += form.decoded.size()) {
            ASSERT_EQ(decoded.compare(at, form.decoded.size(), form.decoded), 0) << at;
        }
        EXPECT_EQ(decoded.back(), 'x');
        // The same run without its closing quote, and with a broken last escape.
        EXPECT_EQ(parseFailure("\"" + content), "JSON string is unterminated");
        // The added backslash has no byte after it. Even in the backslash form it stays unpaired,
        // because content ends on a complete escape.
        EXPECT_EQ(parseFailure("\"" + content + "\\"), "JSON escape is invalid");
        EXPECT_EQ(parseFailure("\"" + content + "\\u00\""), "JSON unicode escape is invalid");
        EXPECT_EQ(parseFailure("[\"" + content + "\\q\"]"), "JSON escape is unsupported");
    }
    // Escapes mixed with plain runs, in keys too.
    const JsonValue mixed = parseJson(R"({"k\"ey\n":"ab\"cd\\\"ef\u0041g\"","z":"\"\"\""})");
    EXPECT_EQ(stringMember(mixed, "k\"ey\n"), "ab\"cd\\\"efAg\"");
    EXPECT_EQ(stringMember(mixed, "z"), "\"\"\"");
}

// JsonObject sorts by byte value, which gives B, a, b, and the first of two equal keys wins, so b
// stays 1.
TEST(JsonParserTest, ObjectsKeepFirstKeyAndByteOrder) {
    const JsonValue value = parseJson(R"({"b":1,"a":{"x":[true,false,null]},"B":"s","b":2})");
    ASSERT_TRUE(value.isObject());
    EXPECT_EQ(value.member("b").rawNumber(), 1.0);
    std::string keys;
    for (const auto& entry : value.asObject()) keys += entry.first;
    EXPECT_EQ(keys, "Bab");
    const JsonArray& flags = value.member("a").member("x").asArray();
    ASSERT_EQ(flags.size(), 3u);
    EXPECT_TRUE(flags[0].asBool(false));
    // asBool(false) gives false for a wrong kind too, so the kind is checked first.
    EXPECT_TRUE(flags[1].isBool());
    EXPECT_FALSE(flags[1].asBool(false));
    EXPECT_TRUE(flags[2].isNull());
    EXPECT_TRUE(parseJson(" { } ").asObject().empty());
    EXPECT_TRUE(parseJson(" [ ] ").asArray().empty());
}

}  // namespace
}  // namespace tarnwick::server
