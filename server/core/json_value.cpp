/*
 * Reads plain C++ values out of a JsonValue of unknown shape, without throwing on a wrong kind or
 * an absent key. The accessors test `kind` first and otherwise give a shared constant or the
 * caller's fallback, so a lookup chained through absent members simply arrives at null. The free
 * readers fetch a member this way and then convert it. Both string readers share memberText, so
 * text conversion is defined in one place.
 */
#include "server/core/json_value.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <type_traits>

#include "server/core/json_serializer.h"
#include "server/core/text_helpers.h"

namespace tarnwick::server {

static_assert(std::is_nothrow_move_constructible_v<JsonValue>, "arrays of values must move, not copy, when they grow");

const JsonValue sharedNullValue;
const JsonArray sharedEmptyArray;
const JsonObject sharedEmptyObject;

JsonValue::JsonValue(const char* text) : kind(JsonKind::String) {
    if (text != nullptr) string.assign(text);
}

bool JsonValue::asBool(bool fallback) const noexcept { return kind == JsonKind::Boolean ? boolean : fallback; }

double JsonValue::asNumber(double fallback) const noexcept {
    return kind == JsonKind::Number && std::isfinite(number) ? number : fallback;
}

// The string inside sharedNullValue doubles as the shared empty string, so a lasting reference can
// be returned for the other kinds too.
const std::string& JsonValue::asString() const noexcept {
    return kind == JsonKind::String ? string : sharedNullValue.string;
}

const JsonArray& JsonValue::asArray() const noexcept { return kind == JsonKind::Array ? array : sharedEmptyArray; }

const JsonObject& JsonValue::asObject() const noexcept { return kind == JsonKind::Object ? object : sharedEmptyObject; }

const JsonValue& JsonValue::member(std::string_view key) const noexcept {
    if (kind != JsonKind::Object) return sharedNullValue;
    auto found = object.find(key);
    return found == object.end() ? sharedNullValue : found->second;
}

namespace {

std::string memberText(const JsonValue& found, std::string fallback) {
    switch (found.kind) {
        case JsonKind::String: return found.string;
        case JsonKind::Number: {
            std::string text;
            // asNumber replaces NaN and infinities by 0.0, so they come out as "0" and not as the
            // fallback.
            appendJsonNumber(text, found.asNumber(0.0));
            return text;
        }
        case JsonKind::Boolean: return found.boolean ? "true" : "false";
        // An explicit null ends here, exactly like an absent key looked up through member().
        default: return fallback;
    }
}

}  // namespace

std::string stringMember(const JsonValue& value, std::string_view key, std::string fallback) {
    return memberText(value.member(key), std::move(fallback));
}

std::string stringMemberOf(const JsonObject& members, std::string_view key, std::string fallback) {
    auto found = members.find(key);
    if (found == members.end()) return fallback;
    return memberText(found->second, std::move(fallback));
}

std::uint64_t unsignedMember(const JsonValue& value, std::string_view key, std::uint64_t fallback) {
    const JsonValue& found = value.member(key);
    if (found.kind == JsonKind::Number) {
        const double number = found.asNumber(0.0);
        // Tested before truncation: -0.5 gives the fallback, not 0. -0.0 is not below zero and
        // gives 0, and 2.9 gives 2.
        if (number < 0.0) return fallback;
        // 2^64 exactly; anything at or above it cannot be converted without
        // undefined behaviour and reads as 0.
        constexpr double limit = 18446744073709551616.0;
        if (!(number < limit)) return 0;
        return static_cast<std::uint64_t>(number);
    }
    if (found.kind == JsonKind::String) {
        std::uint64_t result = 0;
        return parseUnsignedText(found.string, result) ? result : fallback;
    }
    return fallback;
}

bool boolMember(const JsonValue& value, std::string_view key, bool fallback) {
    const JsonValue& found = value.member(key);
    if (found.kind == JsonKind::Boolean) return found.boolean;
    // Any string decides the result, so "TRUE" or "yes" is false even when the fallback is true.
    if (found.kind == JsonKind::String) return found.string == "true" || found.string == "1";
    return fallback;
}

// An empty string counts as absent and the search goes on. The number 0 and the boolean false
// become "0" and "false", which are not empty, so they end it.
std::string firstStringMember(const JsonValue& value, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        std::string text = stringMember(value, key, std::string());
        if (!text.empty()) return text;
    }
    return std::string();
}

JsonValue makeJsonString(std::string_view text) { return JsonValue(text); }

JsonValue makeJsonObject(JsonObject members) { return JsonValue(std::move(members)); }

JsonValue makeJsonArray(JsonArray elements) { return JsonValue(std::move(elements)); }

JsonObject makeJsonObjectFromList(std::initializer_list<std::pair<std::string_view, JsonValue>> pairs) {
    JsonObject members;
    for (const auto& [key, item] : pairs) {
        // One search serves both purposes: lower_bound finds either the existing key or the place
        // to insert it. The list a=1, b=2, a=3 therefore gives a=1, b=2.
        auto found = members.lower_bound(key);
        if (found != members.end() && found->first == key) continue;
        members.emplace_hint(found, std::string(key), item);
    }
    return members;
}

}  // namespace tarnwick::server
