// Feeds arbitrary bytes to parseJson. Whatever parses must serialise, and the
// canonical text must be a fixed point: once the numbers have been written in their
// short form, parsing and writing again gives the same bytes. Read as UTF-8 (as
// request bodies are), the same bytes parse exactly when they parse as bytes,
// and what is written from the result is well-formed UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"

using tarnwick::server::ConfigError;
using tarnwick::server::JsonValue;
using tarnwick::server::parseJson;
using tarnwick::server::parseJsonAsUtf8;
using tarnwick::server::serializeJson;

namespace {

[[noreturn]] void failure(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s: %.200s\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    JsonValue value;
    try {
        value = parseJson(input);
    } catch (const ConfigError& error) {
        if (std::strncmp(error.what(), "JSON ", 5) != 0) failure("unexpected message", error.what());
        return 0;
    }
    bool replaced = false;
    JsonValue readAsUtf8;
    try {
        readAsUtf8 = parseJsonAsUtf8(input, replaced);
    } catch (const ConfigError&) {
        failure("parses as bytes but not as UTF-8", std::string(input));
    }
    const std::string utf8Text = serializeJson(readAsUtf8);
    bool replacedAgain = true;
    try {
        parseJsonAsUtf8(utf8Text, replacedAgain);
    } catch (const ConfigError&) {
        failure("UTF-8 text does not parse", utf8Text);
    }
    if (replacedAgain) failure("text read as UTF-8 is not UTF-8", utf8Text);
    if (!replaced && utf8Text != serializeJson(value)) failure("well-formed text changed", utf8Text);

    const std::string first = serializeJson(value);
    JsonValue again;
    try {
        again = parseJson(first);
    } catch (const ConfigError&) {
        failure("serialised text does not parse", first);
    }
    const std::string second = serializeJson(again);
    const std::string third = serializeJson(parseJson(second));
    if (second != third) failure("canonical text is not stable", second);
    return 0;
}
