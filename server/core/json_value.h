#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::server {

// What a JsonValue holds. Stored as a signed 32-bit integer.
enum class JsonKind : std::int32_t {
    Null = 0,
    Boolean = 1,
    Number = 2,
    String = 3,
    Array = 4,
    Object = 5,
};

class JsonValue;

// Elements in the order they were added; duplicates allowed.
using JsonArray = std::vector<JsonValue>;

// Members keyed by byte string, unique keys, ordered by plain unsigned byte
// comparison ("B" < "a" < "aa" < "b"). Every walk (and so every serialised object)
// lists members in this order. The transparent comparator allows lookups by
// std::string_view without building a std::string. Set a member with
// `object[key] = value` (inserts when absent), remove one with `object.erase(key)`.
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

// The one in-memory form of JSON: 16 bytes, a kind and one storage for it. A
// boolean or a number is held in the value itself; a string, array or object
// out of line, owned by the value. Copies are deep; a move takes the storage
// over and leaves the source null.
//
// Readers never throw and never insert: asking the wrong kind or an absent key
// yields a shared constant or the caller's fallback.
//
// Construction: bool builds a boolean (only a real bool: pointers never convert),
// any other integer type or a floating-point value builds a number (stored as
// double, so integers are exact up to 2^53), a string literal, const char*,
// std::string_view or std::string builds a string, nullptr builds null.
class JsonValue {
public:
    JsonValue() noexcept : kind_(JsonKind::Null), storage_{.number = 0.0} {}
    JsonValue(std::nullptr_t) noexcept : JsonValue() {}

    template <typename T>
    requires std::same_as<T, bool> JsonValue(T flag)
    noexcept : kind_(JsonKind::Boolean), storage_{.number = 0.0} { storage_.boolean = flag; }

    template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool>) JsonValue(T value)
    noexcept : kind_(JsonKind::Number), storage_{.number = static_cast<double>(value)} {}

    // Stored unchanged; no finiteness check.
    JsonValue(double value) noexcept : kind_(JsonKind::Number), storage_{.number = value} {}

    // A null pointer gives the empty string.
    JsonValue(const char* text);
    JsonValue(std::string_view text);
    // Takes the text over; a moved-in argument is left empty.
    JsonValue(std::string text);
    // Take the elements / members over; a moved-in argument is left empty.
    JsonValue(JsonArray elements);
    JsonValue(JsonObject members);

    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept : kind_(other.kind_), storage_(other.storage_) {
        other.kind_ = JsonKind::Null;
    }
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept {
        if (this != &other) {
            // Taken over before the old content goes, so that a value moved from
            // one of its own members is not released under it.
            const JsonKind kind = other.kind_;
            const Storage storage = other.storage_;
            other.kind_ = JsonKind::Null;
            if (kind_ >= JsonKind::String) release();
            kind_ = kind;
            storage_ = storage;
        }
        return *this;
    }
    ~JsonValue() {
        if (kind_ >= JsonKind::String) release();
    }

    JsonKind valueKind() const noexcept { return kind_; }
    bool isNull() const noexcept { return kind_ == JsonKind::Null; }
    bool isBool() const noexcept { return kind_ == JsonKind::Boolean; }
    bool isNumber() const noexcept { return kind_ == JsonKind::Number; }
    bool isString() const noexcept { return kind_ == JsonKind::String; }
    bool isArray() const noexcept { return kind_ == JsonKind::Array; }
    bool isObject() const noexcept { return kind_ == JsonKind::Object; }

    // The flag of a boolean, else the fallback.
    bool asBool(bool fallback) const noexcept { return kind_ == JsonKind::Boolean ? storage_.boolean : fallback; }
    // The number of a finite number, else the fallback (NaN and infinities included).
    double asNumber(double fallback) const noexcept;
    // The number of a number as stored (NaN and infinities too), else 0.
    double rawNumber() const noexcept { return kind_ == JsonKind::Number ? storage_.number : 0.0; }
    // The text of a string, else the shared empty string (numbers are not converted).
    const std::string& asString() const noexcept;
    // The elements of an array, else sharedEmptyArray.
    const JsonArray& asArray() const noexcept;
    // The members of an object, else sharedEmptyObject.
    const JsonObject& asObject() const noexcept;
    // The member with exactly this key (byte for byte, case-sensitive) of an object,
    // else sharedNullValue. Never inserts. The reference stays valid while this value
    // is neither modified nor destroyed.
    const JsonValue& member(std::string_view key) const noexcept;

    // Writable views: a value of another kind first becomes an empty one of this
    // kind (its old content is released). The reference stays valid while the
    // value is neither given another kind, moved from, nor destroyed.
    std::string& mutableString();
    JsonArray& mutableArray();
    JsonObject& mutableObject();

private:
    void release() noexcept;
    void copyFrom(const JsonValue& other);

    // The one storage of the active kind; copied whole by a move.
    union Storage {
        bool boolean;
        double number;
        std::string* string;
        JsonArray* array;
        JsonObject* object;
    };

    JsonKind kind_;
    Storage storage_;
};

// Shared constants: built during static initialisation, never modified, valid for
// the whole run, safe to read from any thread.
extern const JsonValue sharedNullValue;
extern const JsonArray sharedEmptyArray;
extern const JsonObject sharedEmptyObject;

// Member readers: look `key` up with JsonValue::member (a non-object or an absent
// key reads as null) and convert; none throws except on memory exhaustion.
//
// stringMember: a string's text; a number as text (whole numbers within the signed
// 64-bit range as exact digits, -0 as "0", others in the shortest text that reads
// back as the same double, NaN/infinity as "0"); a boolean as "true"/"false"; null, array
// or object give the fallback.
std::string stringMember(const JsonValue& value, std::string_view key, std::string fallback = {});

// The same conversion applied to a member map directly.
std::string stringMemberOf(const JsonObject& members, std::string_view key, std::string fallback = {});

// unsignedMember: a number (NaN/infinity as 0) that is negative gives the fallback,
// else it is truncated toward zero; 2^64 or more gives 0. A string is read as
// optional leading white space, optional '+' or '-', decimal digits up to the first
// non-digit ('-' negates modulo 2^64); no digits or more than 2^64-1 give the
// fallback. Any other kind gives the fallback.
std::uint64_t unsignedMember(const JsonValue& value, std::string_view key, std::uint64_t fallback = 0);

// boolMember: a boolean's flag; a string is true exactly for "true" or "1" and false
// for any other text; any other kind gives the fallback.
bool boolMember(const JsonValue& value, std::string_view key, bool fallback = false);

// The first non-empty stringMember(value, key, "") over the keys in order; "" when none.
std::string firstStringMember(const JsonValue& value, std::initializer_list<std::string_view> keys);

// Builders.
JsonValue makeJsonString(std::string_view text);
JsonValue makeJsonObject(JsonObject members);
JsonValue makeJsonArray(JsonArray elements);
// Fills an object in list order, copying each value; for a repeated key the first
// occurrence stays and later ones are dropped.
JsonObject makeJsonObjectFromList(std::initializer_list<std::pair<std::string_view, JsonValue>> pairs);

}  // namespace tarnwick::server
