// Store faults through the store's own bound: with the smallest storage
// bound the configuration accepts and a database filled to it, every writing
// route fails with its error reply and leaves the records as they were (or,
// when it rewrites a record in place without growing it, fits whole); the
// server keeps answering reads and "/health", and takes writes again once
// room is made. The owner-token rotation writes no
// record: its fault is a failed write of data/owner.json.

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "server/core/private_files.h"
#include "server/platform/private_fs.h"
#include "server/store/statement.h"
#include "tests/api/route_matrix_support.h"

namespace tarnwick::server {
namespace {

using testing::Fixture;
using testing::LoopbackApi;
using testing::object;
using testing::WireReply;

// The smallest storage.maximumMiB the configuration accepts.
constexpr std::uint64_t kSmallestStorageMiB = 16;
constexpr std::string_view kFillKind = "storeFaultFill";

// Every record but the filling, in key order, and every ingest digest and
// memory index row, as one text.
std::string recordRows(RecordStore& store) {
    const StoreHold hold(store);
    Statement rows(store.connection(),
                   "SELECT kind, project, id, updated, body FROM records WHERE kind<>? ORDER BY kind, project, id");
    sqlite3_bind_text(rows.handle, 1, kFillKind.data(), static_cast<int>(kFillKind.size()), SQLITE_STATIC);
    std::string text;
    while (rows.step()) {
        for (int column = 0; column < 5; ++column) {
            const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(rows.handle, column));
            text += value == nullptr ? "" : value;
            text += '\x1f';
        }
        text += '\n';
    }
    for (const char* sql : {"SELECT project || ':' || digest FROM ingestion ORDER BY project, digest",
                            "SELECT count(*) FROM memory_support", "SELECT count(*) FROM recall_index"}) {
        Statement other(store.connection(), sql);
        while (other.step()) {
            const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(other.handle, 0));
            text += std::string(value == nullptr ? "" : value) + '\n';
        }
    }
    return text;
}

// Fills the database until not even a tiny record fits, with ever smaller
// records. Returns how many were written.
int fillToTheBound(RecordStore& store) {
    const StoreHold hold(store);
    int written = 0;
    for (const std::size_t size : {std::size_t{1} << 20, std::size_t{65536}, std::size_t{4096}, std::size_t{512},
                                   std::size_t{64}, std::size_t{1}}) {
        for (;;) {
            JsonObject body;
            body["id"] = JsonValue("fill-" + std::to_string(written));
            body["text"] = JsonValue(std::string(size, 'f'));
            try {
                store.putRecord(kFillKind, "", body, false);
            } catch (const std::runtime_error&) {
                break;
            }
            ++written;
        }
    }
    return written;
}

struct Write {
    std::string route;
    std::string body;
    bool presentsProjectKey = false;  // the ingest routes want the key from the owner too
};

TEST(StoreFaults, AFullDatabaseRefusesEveryWriteWholeAndKeepsServing) {
    LoopbackApi api([](LocalConfig& config) { config.storageMaximumMiB = kSmallestStorageMiB; });
    const Fixture fixture;
    fixture.seed(api);
    const std::string project = "?projectId=" + fixture.projectId;
    const std::string text(4096, 't');
    ASSERT_EQ(api.asOwner("POST", "taskCreate" + project, testing::jsonText(object({{"id", JsonValue("t1")}}))).status,
              200);
    // A session memory of the owner's own user, for the session toggle.
    const std::string ownerUser = api.store().userId;
    ASSERT_EQ(api.asOwner("POST", "contextIngest" + project,
                          "{\"memories\":[{\"userId\":\"" + ownerUser +
                              "\",\"sessionKeyHash\":\"s1\",\"memoryFacts\":[\"tests run under ctest\"]}]}",
                          "X-Tarnwick-Project-Key: " + fixture.projectKey + "\r\n")
                  .status,
              200);
    const int filled = fillToTheBound(api.store());
    ASSERT_GT(filled, 0);

    // The routes behind the project-key gate first: the key rotation below
    // may fit and change the key.
    const std::vector<Write> writes = {
        {"memoryRecallConfigUpdate" + project,
         testing::jsonText(object({{"enabled", JsonValue(true)}, {"scope", JsonValue(text)}})), false},
        {"memorySessionToggle" + project,
         testing::jsonText(
             object({{"sessionKeyHash", JsonValue("s1")}, {"wide", JsonValue(true)}, {"note", JsonValue(text)}})),
         false},
        {"memoryRecallPreview" + project,
         testing::jsonText(
             object({{"query", JsonValue("tests")}, {"record", JsonValue(true)}, {"sessionKeyHash", JsonValue(text)}})),
         false},
        {"contextIngest" + project,
         "{\"files\":[{\"path\":\"src/full.cpp\",\"summary\":\"" + text +
             "\"}],\"memories\":[{\"userId\":\"u1\",\"sessionKeyHash\":\"s1\",\"memoryFacts\":[\"builds are "
             "reproducible\"]}]}",
         true},
        {"receiptIngest" + project, "{\"receipts\":[{\"id\":\"r1\",\"action\":\"" + text + "\"}]}", true},
        {"projectCreate", testing::jsonText(object({{"name", JsonValue("Full")}}))},
        {"projectUpdate" + project, testing::jsonText(object({{"description", JsonValue(text)}}))},
        {"projectDefaultsRestore" + project, testing::jsonText(object({{"force", JsonValue(true)}}))},
        {"adminProjectKeyRotate" + project, "{}"},
        {"decisionCreate" + project, testing::jsonText(object({{"title", JsonValue(text)}}))},
        {"taskCreate" + project, testing::jsonText(object({{"title", JsonValue(text)}}))},
        {"taskUpdate" + project, testing::jsonText(object({{"id", JsonValue("t1")}, {"title", JsonValue(text)}}))},
        {"responseCreate" + project, testing::jsonText(object({{"text", JsonValue(text)}}))},
        {"contextCreate" + project, testing::jsonText(object({{"text", JsonValue(text)}}))},
        {"receiptRuleCreate" + project, testing::jsonText(object({{"text", JsonValue(text)}}))},
        {"teamCreate" + project, testing::jsonText(object({{"name", JsonValue(text)}}))},
        {"adminApiKeyCreate", testing::jsonText(object({{"label", JsonValue("Full")}}))},
        {"adminApiKeyRotate", testing::jsonText(object({{"id", JsonValue("k1")}, {"label", JsonValue(text)}}))},
        {"userCreate", testing::jsonText(object({{"name", JsonValue(text)}}))},
        {"userUpdate", testing::jsonText(object({{"id", JsonValue("u1")}, {"name", JsonValue(text)}}))},
        {"accountUpdate", testing::jsonText(object({{"name", JsonValue(text)}}))},
    };
    int refused = 0;
    int fitted = 0;
    std::string fittedRoutes;
    for (const Write& write : writes) {
        const std::string before = recordRows(api.store());
        const WireReply reply =
            api.asOwner("POST", write.route, write.body,
                        write.presentsProjectKey ? "X-Tarnwick-Project-Key: " + fixture.projectKey + "\r\n" : "");
        ASSERT_NE(reply.status, 0) << write.route << ": the connection was dropped";
        if (reply.status == 200) {
            // A write that changes a record in place without growing it still
            // fits in a full database; it is then one whole statement.
            ++fitted;
            fittedRoutes += " " + write.route.substr(0, write.route.find('?'));
        } else {
            EXPECT_EQ(reply.status, 500) << write.route << ": " << reply.body.substr(0, 200);
            EXPECT_EQ(testing::codeOf(reply), "storage_operation_failed") << write.route;
            EXPECT_EQ(recordRows(api.store()), before) << write.route << " left a partial write";
            ++refused;
        }
        // Reads and the health probe go on.
        EXPECT_EQ(api.asOwner("GET", "projectGet" + project).status, 200) << "after " << write.route;
        EXPECT_EQ(api.asOwner("GET", "tasksList" + project).status, 200) << "after " << write.route;
        EXPECT_EQ(api.send("GET", "/health").status, 200) << "after " << write.route;
    }
    std::cout << "store faults: database filled with " << filled << " records to its " << kSmallestStorageMiB
              << " MiB bound; " << refused << " of " << writes.size()
              << " writing routes refused with storage_operation_failed and no partial write, " << fitted
              << " fitted in place (" << fittedRoutes << " )\n";
    EXPECT_GE(refused, static_cast<int>(writes.size()) - 3) << "the database was not full";

    // Once room is made, the same writes go through again.
    {
        const StoreHold hold(api.store());
        Statement clear(api.store().connection(), "DELETE FROM records WHERE kind=?");
        sqlite3_bind_text(clear.handle, 1, kFillKind.data(), static_cast<int>(kFillKind.size()), SQLITE_STATIC);
        clear.step();
    }
    fixture.seed(api);  // the project key again, should its rotation have fitted
    for (const Write& write : writes) {
        if (!write.route.starts_with("projectCreate") && !write.route.starts_with("taskUpdate") &&
            !write.route.starts_with("contextIngest")) {
            continue;
        }
        const WireReply reply =
            api.asOwner("POST", write.route, write.body,
                        write.presentsProjectKey ? "X-Tarnwick-Project-Key: " + fixture.projectKey + "\r\n" : "");
        EXPECT_EQ(reply.status, 200) << write.route << " once room is made: " << reply.body.substr(0, 200);
    }
}

TEST(StoreFaults, OwnerTokenRotationThatCannotWriteItsFileKeepsTheOldToken) {
    LoopbackApi api;
    const std::string identity = readFileText(api.store().identityPath());
    for (const platform::ReplaceFault fault : {platform::ReplaceFault::create, platform::ReplaceFault::write,
                                               platform::ReplaceFault::fsync, platform::ReplaceFault::rename}) {
        const std::string token = api.ownerToken();
        platform::setReplaceFaultForTesting(fault);
        ::testing::internal::CaptureStderr();
        const WireReply reply = api.asOwner("POST", "adminAccountApiKeyRotate", "{}");
        const std::string logged = ::testing::internal::GetCapturedStderr();
        platform::setReplaceFaultForTesting(platform::ReplaceFault::none);
        // A storage failure like any other full-disk write, not a bad request.
        EXPECT_EQ(reply.status, 500) << static_cast<int>(fault);
        EXPECT_EQ(reply.body, R"({"ok":false,"code":"storage_operation_failed"})");
        EXPECT_EQ(logged, "Local operation failed: adminAccountApiKeyRotate\n");
        EXPECT_EQ(api.ownerToken(), token) << "the server kept the token its file holds";
        EXPECT_EQ(readFileText(api.store().identityPath()), identity);
        EXPECT_EQ(api.asOwner("GET", "me").status, 200);
    }
    // The rename landed but the folder sync failed: the file holds the new
    // token, and so does the server.
    platform::setReplaceFaultForTesting(platform::ReplaceFault::folderSync);
    const WireReply landed = api.asOwner("POST", "adminAccountApiKeyRotate", "{}");
    platform::setReplaceFaultForTesting(platform::ReplaceFault::none);
    EXPECT_EQ(landed.status, 200);
    EXPECT_NE(readFileText(api.store().identityPath()).find(api.ownerToken()), std::string::npos);
    EXPECT_EQ(stringMember(testing::jsonOf(landed), "apiKey"), api.ownerToken());
}

}  // namespace
}  // namespace tarnwick::server
