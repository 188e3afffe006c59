/*
 * Checks which kind a JsonValue takes from its constructor argument, what moves and copies leave
 * behind, and how reads and writes treat a value of the wrong kind. Readers answer with shared
 * constants or the caller's fallback and leave the value alone, whereas the mutable views change
 * its kind. The member helpers add conversions between kinds, spelled out in tables of member and
 * expected result. serializeJson turns whole values into text where a test compares them.
 */
#include "server/core/json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <type_traits>

#include "server/core/json_serializer.h"

namespace tarnwick::server {
namespace {

// A string literal must never silently become a boolean, and pointers of other
// types must not convert at all.
static_assert(std::is_constructible_v<JsonValue, const char*>);
static_assert(!std::is_constructible_v<JsonValue, const int*>);
static_assert(!std::is_constructible_v<JsonValue, void*>);
// A std::vector moves its elements when it grows if their move cannot throw; otherwise it copies
// them where it can, here whole subtrees.
static_assert(std::is_nothrow_move_constructible_v<JsonValue>);

TEST(JsonValueTest, ConstructorsPickTheKindTheArgumentNames) {
    EXPECT_EQ(JsonValue("abc").valueKind(), JsonKind::String);
    EXPECT_EQ(JsonValue("abc").asString(), "abc");
    EXPECT_FALSE(JsonValue("abc").asBool(false));
    EXPECT_EQ(JsonValue(std::string_view("sv")).asString(), "sv");
    EXPECT_EQ(JsonValue(true).valueKind(), JsonKind::Boolean);
    EXPECT_EQ(JsonValue(7).valueKind(), JsonKind::Number);
    EXPECT_EQ(JsonValue(7).rawNumber(), 7.0);
    EXPECT_EQ(JsonValue(std::uint64_t{1} << 40).rawNumber(), 1099511627776.0);
    EXPECT_EQ(JsonValue(-3L).rawNumber(), -3.0);
    EXPECT_EQ(JsonValue(2.5).rawNumber(), 2.5);
    EXPECT_EQ(JsonValue(nullptr).valueKind(), JsonKind::Null);
    // A null character pointer still means a string, by its type; nullptr itself means JSON null.
    EXPECT_EQ(JsonValue(static_cast<const char*>(nullptr)).valueKind(), JsonKind::String);
    EXPECT_EQ(JsonValue(JsonArray{1, "x"}).asArray().size(), 2u);
    EXPECT_EQ(static_cast<int>(JsonKind::Object), 5);

    JsonObject members;
    members["name"] = "literal";
    members["flag"] = false;
    members["count"] = 3;
    EXPECT_EQ(members["name"].valueKind(), JsonKind::String);
    EXPECT_EQ(members["flag"].valueKind(), JsonKind::Boolean);
    EXPECT_EQ(members["count"].valueKind(), JsonKind::Number);
}

TEST(JsonValueTest, MoveLeavesTheSourceNull) {
    static_assert(sizeof(JsonValue) <= 32);
    // One value of each kind, because scalars must leave null behind too, though moving a double
    // or bool would by itself change nothing. The list elements are const, so source is a copy.
    for (const JsonValue& original : {JsonValue(std::string("text")), JsonValue(JsonArray{1, "x"}),
                                      JsonValue(JsonObject{{"a", 1}}), JsonValue(2.5), JsonValue(true), JsonValue()}) {
        JsonValue source = original;
        JsonValue target(std::move(source));
        EXPECT_TRUE(source.isNull());  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(serializeJson(target), serializeJson(original));
        JsonValue assigned("old");
        assigned = std::move(target);
        EXPECT_TRUE(target.isNull());  // NOLINT(bugprone-use-after-move)
        EXPECT_EQ(serializeJson(assigned), serializeJson(original));
    }

    std::string moved = "taken";
    JsonValue fromString(std::move(moved));
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)

    JsonValue deep(JsonObject{{"a", JsonArray{1, 2}}});
    JsonValue copy = deep;
    copy.mutableObject()["a"].mutableArray().push_back(3);
    EXPECT_EQ(deep.member("a").asArray().size(), 2u);
    copy = copy;  // self-assignment leaves the value unchanged
    EXPECT_EQ(copy.member("a").asArray().size(), 3u);

    // A value given one of its own members, by copy or by move.
    JsonValue nested(JsonObject{{"inner", JsonObject{{"x", "y"}}}});
    // The source lives inside the value being overwritten, so freeing the old content first would
    // destroy what is about to be read.
    nested = nested.member("inner");
    EXPECT_EQ(serializeJson(nested), R"({"x":"y"})");
    JsonValue holder(JsonArray{JsonArray{"z"}});
    holder = std::move(holder.mutableArray()[0]);
    EXPECT_EQ(serializeJson(holder), R"(["z"])");
}

// The writable views give a value of another kind that kind, empty.
TEST(JsonValueTest, WritableViewsTakeTheirKind) {
    JsonValue value(5);
    // Asking for an object discards the 5. The next mutableObject() call finds the right kind and
    // keeps the object, so k is replaced inside it.
    value.mutableObject()["k"] = JsonValue("v");
    EXPECT_EQ(serializeJson(value), R"({"k":"v"})");
    value.mutableObject()["k"] = JsonValue("w");
    EXPECT_EQ(serializeJson(value), R"({"k":"w"})");
    value.mutableArray().push_back(JsonValue(nullptr));
    EXPECT_EQ(serializeJson(value), "[null]");
    value.mutableString() += "s";
    EXPECT_EQ(serializeJson(value), R"("s")");
    // A value that is not a number reads as 0 here; a NaN comes through as stored, unlike with
    // asNumber, which swaps it for the fallback.
    EXPECT_EQ(value.rawNumber(), 0.0);
    EXPECT_TRUE(std::isnan(JsonValue(std::nan("")).rawNumber()));
}

TEST(JsonValueTest, ReadersYieldSharedConstantsWithoutInserting) {
    JsonValue object(JsonObject{{"Key", 1}});
    // Compares addresses, not contents: a miss gives the shared null itself, and the lookup is
    // case-sensitive, so "key" does not find "Key".
    EXPECT_EQ(&object.member("key"), &sharedNullValue);
    EXPECT_EQ(object.asObject().size(), 1u);
    for (const JsonValue& other : {JsonValue("s"), JsonValue(1), JsonValue(JsonArray{}), JsonValue()}) {
        EXPECT_EQ(&other.member("Key"), &sharedNullValue);
    }
    EXPECT_EQ(&JsonValue(5).asString(), &sharedNullValue.asString());
    EXPECT_TRUE(JsonValue(5).asString().empty());
    EXPECT_EQ(&JsonValue(5).asArray(), &sharedEmptyArray);
    EXPECT_EQ(&JsonValue(5).asObject(), &sharedEmptyObject);
    EXPECT_EQ(JsonValue(std::numeric_limits<double>::infinity()).asNumber(5.0), 5.0);
    EXPECT_EQ(JsonValue(std::nan("")).asNumber(5.0), 5.0);
    EXPECT_EQ(JsonValue(-2.0).asNumber(5.0), -2.0);
    EXPECT_EQ(JsonValue("2").asNumber(5.0), 5.0);
    EXPECT_TRUE(JsonValue(true).asBool(false));
    EXPECT_FALSE(JsonValue(1).asBool(false));
}

TEST(JsonValueTest, StringMemberConvertsScalars) {
    struct Case {
        JsonValue member;
        const char* expected;
    };
    // Scalars become text, numbers in the same form serializeJson gives them. An empty string is a
    // result of its own and is returned as it is; null, arrays and objects give the fallback, as
    // does an absent key.
    const Case cases[] = {
        {JsonValue("plain"), "plain"},
        {JsonValue(""), ""},
        {JsonValue(42.0), "42"},
        {JsonValue(-7.0), "-7"},
        {JsonValue(3.0), "3"},
        {JsonValue(-0.0), "0"},
        {JsonValue(1234567.0), "1234567"},
        {JsonValue(0.1), "0.1"},
        {JsonValue(2.5), "2.5"},
        {JsonValue(1234567.8), "1234567.8"},
        {JsonValue(0.0000001), "1e-07"},
        {JsonValue(1e19), "1e+19"},
        {JsonValue(-9223372036854775808.0), "-9223372036854775808"},
        {JsonValue(9223372036854775808.0), "9223372036854775808"},
        {JsonValue(std::numeric_limits<double>::infinity()), "0"},
        {JsonValue(std::nan("")), "0"},
        {JsonValue(true), "true"},
        {JsonValue(false), "false"},
        {JsonValue(), "fallback"},
        {JsonValue(JsonArray{1}), "fallback"},
        {JsonValue(JsonObject{}), "fallback"},
    };
    for (const Case& c : cases) {
        const JsonValue holder(JsonObject{{"k", c.member}});
        EXPECT_EQ(stringMember(holder, "k", "fallback"), c.expected) << c.expected;
        EXPECT_EQ(stringMemberOf(holder.asObject(), "k", "fallback"), c.expected);
    }
    EXPECT_EQ(stringMember(JsonValue(JsonObject{}), "absent", "fb"), "fb");
    EXPECT_EQ(stringMember(JsonValue("not an object"), "k", "fb"), "fb");
    EXPECT_EQ(stringMemberOf(JsonObject{}, "k", "fb"), "fb");
}

TEST(JsonValueTest, UnsignedMemberConversions) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        JsonValue member;
        std::uint64_t expected;
    };
    // Text is read as strtoull reads base 10: leading whitespace is skipped, a sign is allowed and
    // reading stops at the first other character, so 0x10 is 0, and -1 wraps to the maximum. No
    // digits, or a value past 2^64 - 1, gives the fallback. Numbers follow other rules: 3.9 is cut
    // to 3, -1.0 gives the fallback, and NaN, both infinities and values from 2^64 up give 0.
    // 18446744073709549568 is 2^64 - 2048, the largest double below that bound.
    const Case cases[] = {
        {JsonValue(" 42abc"), 42},
        {JsonValue("\t\n\v\f\r 9"), 9},
        {JsonValue("+7"), 7},
        {JsonValue("0x10"), 0},
        {JsonValue("abc"), 99},
        {JsonValue(""), 99},
        {JsonValue("-"), 99},
        {JsonValue("18446744073709551615"), kMax},
        {JsonValue("18446744073709551616"), 99},
        {JsonValue("99999999999999999999999"), 99},
        {JsonValue("-1"), kMax},
        {JsonValue(-1.0), 99},
        {JsonValue(-0.0), 0},
        {JsonValue(3.9), 3},
        {JsonValue(1e20), 0},
        {JsonValue(18446744073709551616.0), 0},
        {JsonValue(18446744073709549568.0), 18446744073709549568ull},
        {JsonValue(std::numeric_limits<double>::infinity()), 0},
        {JsonValue(-std::numeric_limits<double>::infinity()), 0},
        {JsonValue(std::nan("")), 0},
        {JsonValue(true), 99},
        {JsonValue(), 99},
        {JsonValue(JsonArray{}), 99},
    };
    for (const Case& c : cases) {
        const JsonValue holder(JsonObject{{"k", c.member}});
        EXPECT_EQ(unsignedMember(holder, "k", 99), c.expected) << c.member.asString() << " / " << c.member.rawNumber();
    }
    EXPECT_EQ(unsignedMember(JsonValue(JsonObject{}), "absent", 5), 5u);
}

// A string is true for the exact texts 1 and true, and false otherwise, the empty one included. A
// boolean is taken as it is; numbers, null and objects give the fallback, so in this table even
// the number 0 yields true.
TEST(JsonValueTest, BoolMemberAcceptsOnlyExactTexts) {
    struct Case {
        JsonValue member;
        bool expected;
    };
    // Fallback is true, so a false result proves the member was read.
    const Case cases[] = {
        {JsonValue("1"), true},     {JsonValue("true"), true}, {JsonValue("TRUE"), false},
        {JsonValue("True"), false}, {JsonValue("yes"), false}, {JsonValue("0"), false},
        {JsonValue(""), false},     {JsonValue(false), false}, {JsonValue(1), true},
        {JsonValue(0), true},       {JsonValue(), true},       {JsonValue(JsonObject{}), true},
    };
    for (const Case& c : cases) {
        const JsonValue holder(JsonObject{{"k", c.member}});
        EXPECT_EQ(boolMember(holder, "k", true), c.expected) << c.member.asString();
    }
    // With false as fallback the number 1 gives false, which shows that its true in the table came
    // from the fallback and not from a conversion.
    EXPECT_FALSE(boolMember(JsonValue(JsonObject{{"n", 1}}), "n", false));
    EXPECT_TRUE(boolMember(JsonValue(JsonObject{}), "absent", true));
}

// Keys are tried in the order given and the first non-empty text wins: a is empty and b is the
// number 0, which becomes "0", so c is not reached. A missing key or an array counts as empty.
TEST(JsonValueTest, FirstStringMemberSkipsEmptyResults) {
    const JsonValue value(JsonObject{{"a", ""}, {"b", 0}, {"c", "x"}, {"d", JsonArray{}}});
    EXPECT_EQ(firstStringMember(value, {"a", "b", "c"}), "0");
    EXPECT_EQ(firstStringMember(value, {"missing", "d", "a", "c"}), "x");
    EXPECT_EQ(firstStringMember(value, {"a", "d"}), "");
}

TEST(JsonValueTest, BuildersAndKeyOrder) {
    // The first k wins, as in a parsed object; assigning through members[key] would keep the last.
    const JsonObject fromList = makeJsonObjectFromList({{"k", 1}, {"k", 2}, {"j", "x"}});
    ASSERT_EQ(fromList.size(), 2u);
    EXPECT_EQ(fromList.at("k").rawNumber(), 1.0);

    JsonObject members;
    // Bytes compare as unsigned, so 0xC3 sorts after b even where char is signed, and a prefix
    // comes before the longer key.
    for (const char* key : {"b", "a", "B", "aa", "\xC3\xA9", ""}) members[key] = JsonValue();
    std::vector<std::string> order;
    for (const auto& entry : members) order.push_back(entry.first);
    EXPECT_EQ(order, (std::vector<std::string>{"", "B", "a", "aa", "b", "\xC3\xA9"}));

    EXPECT_EQ(makeJsonString("t").asString(), "t");
    JsonArray elements{1, 2};
    EXPECT_EQ(makeJsonArray(std::move(elements)).asArray().size(), 2u);
    EXPECT_TRUE(makeJsonObject(JsonObject{{"a", 1}}).isObject());
}

}  // namespace
}  // namespace tarnwick::server
