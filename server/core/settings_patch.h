#pragma once

// In-place edits of top-level members of a configuration text. The text's
// layout, member order, number spelling and untouched members are kept
// byte for byte; only value texts are spliced.

#include <string>
#include <vector>

#include "server/core/json_value.h"

namespace tarnwick::server {

// Returns `text` with the first member named by each entry of `removals`
// deleted, then every top-level member whose name is a key of `patch` given
// the compact serialisation of the patch value, then each patch key absent
// from the text inserted before the last "}" as "\n  \"key\": value\n"
// (preceded by "," when the object already has members); patch keys are
// visited in the object's key order. Pure function; the caller's text is never changed.
// Throws std::runtime_error "Expected a configuration object" (text is not
// a JSON object) or "Invalid settings property" (a key not followed by
// ":"), and the parser's ConfigError when the text or result do not parse.
std::string applySettingsPatch(std::string text, const JsonObject& patch, const std::vector<std::string>& removals);

}  // namespace tarnwick::server
