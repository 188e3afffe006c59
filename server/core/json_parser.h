#pragma once

#include <string_view>

#include "server/core/json_value.h"

namespace tarnwick::server {

// Deepest nesting accepted: the top-level value is at depth 1.
inline constexpr int kJsonMaxDepth = 64;

// Parses one JSON text into a value. The text is only borrowed (it need not end with
// NUL); the result owns copies of everything. Blank text (empty or only white space:
// space, tab, LF, VT, FF, CR) gives null. Repeated keys keep their first value.
// Strings are taken as bytes (not checked as UTF-8); \uXXXX escapes are encoded one
// code unit at a time.
// Throws ConfigError with a fixed message starting "JSON" on any fault (trailing
// content, nesting beyond kJsonMaxDepth, missing/invalid value, literal, number,
// separators, strings, escapes); std::bad_alloc on memory exhaustion. No partial
// result ever escapes. Thread-safe (no shared state).
JsonValue parseJson(std::string_view text);

// As parseJson, but blank text and any value that is not an object give an empty
// object. Raises the same faults.
JsonValue parseJsonObjectOrEmpty(std::string_view text);

}  // namespace tarnwick::server
