// Feeds arbitrary bytes to the context packet decoder. A packet that decodes
// must encode and decode back to the same message (empty key hashes aside,
// which the encoder leaves out), and its JSON text must either be refused as
// an invalid packet or parse as an object carrying the same identity strings
// and file counts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "server/context/context_ingest_codec.h"
#include "server/context/context_ingest_json.h"
#include "server/core/config_error.h"
#include "server/core/json_parser.h"

using namespace tarnwick::server;

namespace {

[[noreturn]] void failure(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    ContextIngestMessage message;
    if (!decodeContextIngest(input, message)) return 0;
    if (message.files.size() > kContextPacketMaxFiles || message.removedFiles.size() > kContextPacketMaxRemovedFiles) {
        failure("file limits not enforced");
    }

    ContextIngestMessage again;
    if (!decodeContextIngest(encodeContextIngest(message), again)) failure("encoding does not decode");
    ContextIngestMessage expected = message;
    auto& hashes = expected.memoryClearSessionKeyHashes;
    hashes.erase(std::remove(hashes.begin(), hashes.end(), std::string()), hashes.end());
    if (!(again == expected)) failure("round trip changed the message");

    std::string text;
    try {
        text = contextIngestJson(message);
    } catch (const ConfigError& error) {
        if (std::strcmp(error.what(), "Invalid context packet") != 0) failure("unexpected message");
        if (message.sessionMemory.empty()) failure("refused without a session memory");
        return 0;
    }
    JsonValue parsed;
    try {
        parsed = parseJson(text);
    } catch (const ConfigError&) {
        failure("packet text does not parse");
    }
    if (!parsed.isObject()) failure("packet text is not an object");
    if (parsed.member("projectId").asString() != message.projectId ||
        parsed.member("devicePlatform").asString() != message.devicePlatform ||
        parsed.member("files").asArray().size() != message.files.size() ||
        parsed.member("removedFiles").asArray().size() != message.removedFiles.size()) {
        failure("packet text lost members");
    }
    if (!message.sessionMemory.empty() && !parsed.member("sessionMemory").isObject()) {
        failure("session memory is not an object");
    }
    return 0;
}
