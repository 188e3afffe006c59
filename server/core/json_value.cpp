/*
 * Manages the heap storage behind a tagged JSON value and converts object members into plain C++
 * types. The kind tells which pointer of the storage is live, so construction, copying and release
 * must keep the two in step. Strings, arrays and objects each belong to one value, and copying or
 * releasing a container recurses through its elements. Readers answer a wrong kind or an absent
 * key with shared constants, which lets the member converters work without separate presence
 * checks.
 */
#include "server/core/json_value.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <type_traits>

#include "server/core/json_serializer.h"
#include "server/core/text_helpers.h"

namespace tarnwick::server {

// A growing std::vector moves its elements only if their move cannot throw; otherwise it would
// deep-copy every subtree on each reallocation.
static_assert(std::is_nothrow_move_constructible_v<JsonValue>, "arrays of values must move, not copy, when they grow");
static_assert(sizeof(JsonValue) <= 32, "a value is at most 32 bytes");

const JsonValue sharedNullValue;
const JsonArray sharedEmptyArray;
const JsonObject sharedEmptyObject;

namespace {

const std::string sharedEmptyString;

}  // namespace

// The null test comes first because building a string_view from a null pointer is undefined.
JsonValue::JsonValue(const char* text) : JsonValue(std::string_view(text != nullptr ? text : "")) {}

JsonValue::JsonValue(std::string_view text) : kind_(JsonKind::String), storage_{.string = new std::string(text)} {}

JsonValue::JsonValue(std::string text)
    : kind_(JsonKind::String), storage_{.string = new std::string(std::move(text))} {}

// Taken by value: a temporary or moved argument costs no element copies, an lvalue one deep copy.
JsonValue::JsonValue(JsonArray elements)
    : kind_(JsonKind::Array), storage_{.array = new JsonArray(std::move(elements))} {}

JsonValue::JsonValue(JsonObject members)
    : kind_(JsonKind::Object), storage_{.object = new JsonObject(std::move(members))} {}

// Delegating first makes this a complete null value, so if copyFrom throws, the destructor runs
// and finds nothing to delete.
JsonValue::JsonValue(const JsonValue& other) : JsonValue() { copyFrom(other); }

JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) {
        // Built aside first, so that a failed copy leaves this value as it was
        // (and a value copied from one of its own members stays readable).
        JsonValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Expects a target that owns nothing, since the old pointer is overwritten without being deleted.
void JsonValue::copyFrom(const JsonValue& other) {
    switch (other.kind_) {
        case JsonKind::String: storage_.string = new std::string(*other.storage_.string); break;
        case JsonKind::Array: storage_.array = new JsonArray(*other.storage_.array); break;
        case JsonKind::Object: storage_.object = new JsonObject(*other.storage_.object); break;
        default: storage_ = other.storage_; break;
    }
    // Set last: if an allocation above throws, the kind still says null and no unset pointer is
    // ever deleted.
    kind_ = other.kind_;
}

// Leaves a null value behind, so a second release does nothing. Deleting a container destroys its
// elements, which release their own storage in turn.
void JsonValue::release() noexcept {
    switch (kind_) {
        case JsonKind::String: delete storage_.string; break;
        case JsonKind::Array: delete storage_.array; break;
        case JsonKind::Object: delete storage_.object; break;
        default: break;
    }
    kind_ = JsonKind::Null;
    storage_.number = 0.0;
}

double JsonValue::asNumber(double fallback) const noexcept {
    return kind_ == JsonKind::Number && std::isfinite(storage_.number) ? storage_.number : fallback;
}

const std::string& JsonValue::asString() const noexcept {
    return kind_ == JsonKind::String ? *storage_.string : sharedEmptyString;
}

const JsonArray& JsonValue::asArray() const noexcept {
    return kind_ == JsonKind::Array ? *storage_.array : sharedEmptyArray;
}

const JsonObject& JsonValue::asObject() const noexcept {
    return kind_ == JsonKind::Object ? *storage_.object : sharedEmptyObject;
}

// Lookups can be chained: with "a" absent, member("a").member("b") asks the shared null value and
// gets it back again.
const JsonValue& JsonValue::member(std::string_view key) const noexcept {
    if (kind_ != JsonKind::Object) return sharedNullValue;
    auto found = storage_.object->find(key);
    return found == storage_.object->end() ? sharedNullValue : found->second;
}

// The empty replacement is allocated before the old content is released, so a failed allocation
// leaves the value unchanged.
std::string& JsonValue::mutableString() {
    if (kind_ != JsonKind::String) *this = JsonValue(std::string());
    return *storage_.string;
}

JsonArray& JsonValue::mutableArray() {
    if (kind_ != JsonKind::Array) *this = JsonValue(JsonArray());
    return *storage_.array;
}

JsonObject& JsonValue::mutableObject() {
    if (kind_ != JsonKind::Object) *this = JsonValue(JsonObject());
    return *storage_.object;
}

namespace {

std::string memberText(const JsonValue& found, std::string fallback) {
    switch (found.valueKind()) {
        case JsonKind::String: return found.asString();
        case JsonKind::Number: {
            std::string text;
            // Uses the serializer's own number format, so 3.0 gives "3" and 2.5 gives "2.5"; NaN
            // has already become 0.0 and gives "0".
            appendJsonNumber(text, found.asNumber(0.0));
            return text;
        }
        case JsonKind::Boolean: return found.asBool(false) ? "true" : "false";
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
    if (found.isNumber()) {
        const double number = found.asNumber(0.0);
        // Tested before the cast, as converting -1.0 or below to unsigned is undefined. -0.0 is
        // not below zero and gives 0; 3.9 gives 3.
        if (number < 0.0) return fallback;
        // 2^64 exactly; anything at or above it cannot be converted without
        // undefined behaviour and reads as 0.
        constexpr double limit = 18446744073709551616.0;
        if (!(number < limit)) return 0;
        return static_cast<std::uint64_t>(number);
    }
    if (found.isString()) {
        std::uint64_t result = 0;
        return parseUnsignedText(found.asString(), result) ? result : fallback;
    }
    return fallback;
}

bool boolMember(const JsonValue& value, std::string_view key, bool fallback) {
    const JsonValue& found = value.member(key);
    if (found.isBool()) return found.asBool(fallback);
    // The fallback plays no part for strings: "TRUE" or "" reads as false even when it is true.
    if (found.isString()) return found.asString() == "true" || found.asString() == "1";
    return fallback;
}

std::string firstStringMember(const JsonValue& value, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        // With an empty fallback, an absent, null, container or empty-string member is passed over
        // alike, while a number 0 ("0") or a false ("false") counts as found.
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
        // One search serves both as duplicate test and as insertion hint. For b=1, a=2, b=3 the
        // third pair finds "b" and is skipped, leaving a=2, b=1.
        auto found = members.lower_bound(key);
        if (found != members.end() && found->first == key) continue;
        members.emplace_hint(found, std::string(key), item);
    }
    return members;
}

}  // namespace tarnwick::server
