#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/core/json_value.h"

namespace tarnwick::server {

// Compact canonical JSON text: no white space, object members in key byte order,
// strings escaped by escapeJsonString, numbers as appendJsonNumber writes them.
// Equal values always give equal text (derived identifiers hash it). No depth limit.
// Throws only std::bad_alloc. Thread-safe.
std::string serializeJson(const JsonValue& value);

// Appends serializeJson(value) to `out`.
void appendJson(std::string& out, const JsonValue& value);

// The text escaped for the inside of a JSON string, without quotes: \" \\ \b \t \n
// \f \r, other bytes below 0x20 as \u00xx (lower-case hex); every other byte,
// including '/', 0x7F and bytes of 0x80 and above, unchanged (no UTF-8 check).
std::string escapeJsonString(std::string_view text);

// Appends escapeJsonString(text) to `out`.
void appendEscapedJsonString(std::string& out, std::string_view text);

// Appends the canonical text of a number: NaN and infinities as "0"; a number equal
// to its signed 64-bit conversion as exact integer digits (-0 as "0"); any other
// number in the shortest text that parses back to the same double (std::to_chars
// without a precision: 2.5, 1e-07, 1234567.5, 1e+19), independent of the locale.
void appendJsonNumber(std::string& out, double number);

// Fragments: "key":"value" / "key":digits / "key":true|false, key and value escaped.
std::string jsonStringField(std::string_view key, std::string_view value);
std::string jsonIntegerField(std::string_view key, std::uint64_t value);
std::string jsonBoolField(std::string_view key, bool value);

}  // namespace tarnwick::server
