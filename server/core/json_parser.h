#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "server/core/config_error.h"
#include "server/core/json_value.h"

namespace tarnwick::server {

// Deepest nesting accepted: the top-level value is at depth 1.
inline constexpr int kJsonMaxDepth = 64;

// Most values one text may hold (every string, number, literal, array and
// object, the top-level value included), so that one text's tree stays
// bounded whatever its shape. Far above the largest document of the system
// (a context packet of 1,000 files, a stored body of 1 MiB).
inline constexpr std::size_t kJsonMaxValues = 1048576;

// Parses one JSON text into a value. The text is only borrowed (it need not end with
// NUL); the result owns copies of everything. Blank text (empty or only white space:
// space, tab, LF, VT, FF, CR) gives null. Repeated keys keep their first value.
// Strings are taken as bytes (not checked as UTF-8), so stored text reads back as
// it was written; a high surrogate escape followed by a low one gives the one
// four-byte sequence of its code point, and any other \uXXXX escape is encoded
// on its own (a lone surrogate as three bytes).
// Throws ConfigError with a fixed message starting "JSON" on any fault (trailing
// content, nesting beyond kJsonMaxDepth, more than kJsonMaxValues values ("JSON
// value count exceeds limit"), missing/invalid value, literal, number,
// separators, strings, escapes); std::bad_alloc on memory exhaustion. No partial
// result ever escapes. Thread-safe (no shared state but the test observer).
JsonValue parseJson(std::string_view text);

// As parseJson, but reads the text of strings (keys included) as UTF-8 the way a
// browser decodes it, for text that comes from outside (request bodies, decoded
// packets): each maximal ill-formed part (a byte that cannot start or continue a
// sequence, an overlong form, an encoded surrogate, a truncated sequence) and
// each lone surrogate escape becomes U+FFFD, so every string of the result is
// UTF-8. `replacedIllFormed` tells whether anything was replaced. Raises the
// same faults as parseJson.
JsonValue parseJsonAsUtf8(std::string_view text, bool& replacedIllFormed);

// The ConfigError parseJson throws for a fault in the text (not for memory
// exhaustion): the same message, and the byte offset at which the parse
// stood when it found the fault (the first byte it could not take, or just
// past it).
class JsonSyntaxError : public ConfigError {
public:
    JsonSyntaxError(const char* message, std::size_t offset);
    JsonSyntaxError(const JsonSyntaxError&) = default;
    JsonSyntaxError& operator=(const JsonSyntaxError&) = default;
    ~JsonSyntaxError() override;
    std::size_t offset() const noexcept { return offset_; }

private:
    std::size_t offset_;
};

// parseJson of the text of a file. A fault in the text raises ConfigError
// with parseJson's message followed by " at byte <offset>" when withOffset,
// and by " (<file>)", so that the user learns which file to mend.
JsonValue parseJsonFile(std::string_view text, const std::filesystem::path& file, bool withOffset);

// As parseJson, but blank text and any value that is not an object give an empty
// object. Raises the same faults.
JsonValue parseJsonObjectOrEmpty(std::string_view text);

// Test seam: when set, every parseJson call passes its text to `observer`
// (on the parsing thread, before parsing) so a test can count the parses of
// a request's body. The observer must be thread-safe; null turns it off.
using JsonParseObserver = void (*)(std::string_view text);
void setJsonParseObserverForTesting(JsonParseObserver observer);

}  // namespace tarnwick::server
