// Feeds arbitrary configuration texts to applySettingsPatch. Whatever it
// accepts must come back as a JSON object that holds the patched value; an
// empty patch must return the text unchanged; and a failure may only be one
// of the two documented refusals or a JSON error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/settings_patch.h"

using namespace tarnwick::server;

namespace {

[[noreturn]] void failure(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s: %.200s\n", what, text.c_str());
    std::abort();
}

bool isDocumentedRefusal(const std::runtime_error& error) {
    const std::string message = error.what();
    return message == "Expected a configuration object" || message == "Invalid settings property";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        if (applySettingsPatch(text, JsonObject{}, {}) != text) failure("empty patch changed text", text);
    } catch (const ConfigError&) {
        return 0;
    } catch (const std::runtime_error& error) {
        if (!isDocumentedRefusal(error)) failure(error.what(), text);
        return 0;
    }

    JsonObject patch;
    patch["mode"] = makeJsonString("client");
    patch["zz\"new"] = makeJsonString("x,}]");
    const std::vector<std::string> removals = {"serverUrl", "listener"};
    try {
        const std::string result = applySettingsPatch(text, patch, removals);
        const JsonValue document = parseJson(result);
        if (!document.isObject()) failure("result is not an object", text);
        if (stringMember(document, "mode") != "client") failure("mode not patched", text);
        if (stringMember(document, "zz\"new") != "x,}]") failure("insert lost", text);
    } catch (const ConfigError&) {
    } catch (const std::runtime_error& error) {
        if (!isDocumentedRefusal(error)) failure(error.what(), text);
    }
    return 0;
}
