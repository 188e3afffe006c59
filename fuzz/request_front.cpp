// The whole request front: the bytes of one request in, a reply out, on a
// record store in a temporary data root that is removed when the run ends.
// The text "@OWNER@" in the input is replaced by the store's owner token so
// that the fuzzer can reach the owner's paths; a reply may carry the token
// only when the input did. The store holds one project, "p1", whose key is
// kFuzzProjectKey, so that inputs presenting it reach the handlers behind the
// project-key gate.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "server/api/request_front.h"
#include "server/core/json_value.h"
#include "server/core/local_config.h"
#include "server/governance/project_records.h"
#include "server/http/connection.h"
#include "server/http/http_server.h"
#include "server/store/record_store.h"

using namespace tarnwick::server;

namespace {

constexpr std::uint64_t kFuzzRequestLimit = 65536;
constexpr std::string_view kOwnerPlaceholder = "@OWNER@";
constexpr std::string_view kFuzzProjectKey = "fuzz-project-key-0123456789abcdef0123456789abcdef0123456789abcdef";

void check(bool condition) {
    if (!condition) std::abort();
}

// One store for the whole run; its data root goes with it.
struct FuzzStore {
    FuzzStore() {
        char pattern[] = "/tmp/tarnwick-fuzz-front-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        check(made != nullptr);
        root = made;
        config.dataRoot = root;
        config.databasePath = root / "data" / "tarnwick.sqlite";
        config.server.maxRequestBytes = kFuzzRequestLimit;
        config.server.port = 47770;
        LocalConfig copy = config;
        store = std::make_unique<RecordStore>(std::move(copy));
        JsonObject project;
        project["id"] = JsonValue("p1");
        project["name"] = JsonValue("Fuzz");
        project["status"] = JsonValue("active");
        setProjectKey(project, kFuzzProjectKey);
        (void)store->putRecord(kProjectRecordKind, "", project, false);
    }
    ~FuzzStore() {
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path root;
    LocalConfig config;
    std::unique_ptr<RecordStore> store;
};

FuzzStore& fuzzStore() {
    static FuzzStore instance;
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzStore& fuzz = fuzzStore();
    // Read afresh each time: a request may rotate the owner token.
    const auto ownerToken = [&fuzz] {
        const StoreHold hold(*fuzz.store);
        return fuzz.store->ownerToken(hold);
    };
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bool presentsOwner = false;
    for (std::size_t at = bytes.find(kOwnerPlaceholder); at != std::string::npos;
         at = bytes.find(kOwnerPlaceholder, at)) {
        const std::string token = ownerToken();
        bytes.replace(at, kOwnerPlaceholder.size(), token);
        at += token.size();
        presentsOwner = true;
    }
    presentsOwner = presentsOwner || bytes.find(ownerToken()) != std::string::npos;

    auto parsed = parseRequestBytes(bytes, kFuzzRequestLimit);
    const auto* request = std::get_if<HttpRequest>(&parsed);
    if (request == nullptr) return 0;

    const LocalHandlerContext context{&fuzz.config, nullptr, fuzz.store.get()};
    const HttpResponse reply = handleLocalRequest(context, *request);
    check(reply.status >= 200 && reply.status <= 599);
    check(!serializeResponse(reply).empty());
    if (!presentsOwner) {
        check(reply.body.find(ownerToken()) == std::string::npos);
        for (const auto& [name, value] : reply.extraHeaders) {
            check(value.find(ownerToken()) == std::string::npos);
        }
    }
    stopRequested.store(false);
    return 0;
}
