// The ingest frame and the context files of "contextIngest", as client tools
// see them: the real front and router on a loopback port, API-key clients
// and the owner, each presenting the project's key.

#include <gtest/gtest.h>

#include <string>

#include "server/api/binary_envelope_format.h"
#include "server/context/context_ingest_codec.h"
#include "server/context/context_ingest_json.h"
#include "server/core/digest.h"
#include "server/core/json_serializer.h"
#include "tests/api/envelope_test_support.h"
#include "tests/api/ingest_test_support.h"

namespace tarnwick::server {
namespace {

using testing::json;
using testing::WireReply;

// The full reply to a report of two files, compared as text: counts that are 0 are written out
// too, and the members are in alphabetical order.
constexpr const char* kProcessedTwo =
    R"({"accepted":true,"ingested":2,"memories":0,"memoryCleared":false,"memorySessions":0,"ok":true,"removed":0,"source":"sqlite"})";
// A repeated report still succeeds, with nothing ingested.
constexpr const char* kDuplicate = R"({"duplicate":true,"ingested":0,"ok":true,"source":"sqlite"})";

// A count of 2 gives src/f0.cpp and src/f1.cpp. The paths differ, so each file gets its own
// derived id and the number of records equals count.
std::string filesBody(std::size_t count, const std::string& scanId) {
    std::string files;
    for (std::size_t i = 0; i < count; ++i) {
        files += (i == 0 ? "" : ",") +
                 json("{'path':'src/f" + std::to_string(i) + ".cpp','tokenCount':" + std::to_string(i) + "}");
    }
    return json("{'projectId':'p1','workspaceId':'w1','scanId':'" + scanId + "','files':[") + files + "]}";
}

class ContextIngest : public testing::IngestApi {
protected:
    // A context id as the ingest derives it for a file of workspace w1 in p1.
    static std::string derived(const std::string& path, const std::string& byteStartJson) {
        // The byte start goes in as JSON text: "0" or "4096" where the file has one, "null" where
        // it has none.
        return derivedId({"p1", "w1", path, byteStartJson});
    }
};

TEST_F(ContextIngest, OneReportIsAppliedOncePerProjectAndRoute) {
    const std::string body = json(
        "{'projectId':'p1','workspaceId':'w1','scanId':'s1','files':[{'path':'src/a.cpp','sourceHash':'h1'},"
        "{'filePath':'src/b.cpp','contextId':'c-b'}]}");
    const WireReply first = client("contextIngest", body);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, kProcessedTwo);
    const std::string stored = serializeJson(record("context", "c-b"));
    // The state after the first report is the baseline that the duplicate must leave as it is.
    const std::string after = footprint();

    // Members in another order and other spacing: the same report.
    const std::string reordered = json(
        "{ 'files' : [ {'path':'src/a.cpp','sourceHash':'h1'}, {'contextId':'c-b','filePath':'src/b.cpp'} ],"
        " 'scanId':'s1', 'workspaceId':'w1', 'projectId':'p1' }");
    const WireReply again = client("contextIngest", reordered);
    ASSERT_EQ(again.status, 200) << again.body;
    // The text differs but the content is equal, so a repeat is recognized by what the report says
    // and not by its bytes.
    EXPECT_EQ(again.body, kDuplicate);
    EXPECT_EQ(footprint(), after);
    EXPECT_EQ(serializeJson(record("context", "c-b")), stored);

    // The same body for another project (named in the query), and on the
    // other ingest route, is processed.
    const WireReply elsewhere = client("contextIngest?projectId=p2", body, projectKey2);
    EXPECT_EQ(elsewhere.body, kProcessedTwo);
    // The body still says p1, so two records in p2 show that the project in the query wins.
    EXPECT_EQ(records("context", "p2"), 2);
    const WireReply receipt = client("receiptIngest", body);
    // On this route the same body counts as one item, not as two files.
    EXPECT_EQ(accepted(receipt).member("ingested").asNumber(-1), 1) << receipt.body;
    // One row each for the first report, the one for p2 and the one on receiptIngest; the
    // duplicate added none.
    EXPECT_EQ(count("SELECT count(*) FROM ingestion"), 3);
}

TEST_F(ContextIngest, AThousandFilesPassAndOneMoreIsRefusedWithoutATrace) {
    const JsonValue stored = accepted(client("contextIngest", filesBody(1000, "s1")));
    EXPECT_EQ(stored.member("ingested").asNumber(0), 1000);
    EXPECT_EQ(records("context"), 1000);

    const std::string before = footprint();
    // The second attempt shows that a refused report is not remembered: it must be refused again
    // and not answered as a duplicate.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const WireReply refused = client("contextIngest", filesBody(1001, "s2"));
        EXPECT_EQ(refused.status, 400) << "attempt " << attempt;
        EXPECT_EQ(refused.body, kRejected);
        EXPECT_EQ(footprint(), before) << "attempt " << attempt;
    }
}

TEST_F(ContextIngest, FileRecordsAsStored) {
    const std::string body = json(
        "{'projectId':'p1','workspaceId':'w1','scanId':'s1','files':["
        "{'path':'a.cpp','byteStart':0},"
        "{'path':'a.cpp','byteStart':4096},"
        "{'path':'b.cpp'},"
        "{'filePath':'c.cpp','path':'ignored.cpp','id':'given','syncReason':'deleted','workspaceId':'other',"
        "'userId':'u9','scanId':'old','projectKey':'leak','project_key':'leak','data':{'projectKey':'leak','n':1}},"
        "{'contextId':'ctx-d','id':'not-this','path':'d.cpp'},"
        "'a plain string',7,null]}");
    // Five of the eight entries are objects and become records. The string, the number and the
    // null are passed over without failing the report.
    EXPECT_EQ(accepted(client("contextIngest", body)).member("ingested").asNumber(0), 5);
    EXPECT_EQ(records("context"), 5);

    EXPECT_TRUE(record("context", derived("a.cpp", "0")).isObject());
    // The path is the same as above, but another byteStart makes it a record of its own.
    EXPECT_TRUE(record("context", derived("a.cpp", "4096")).isObject());
    const JsonValue b = record("context", derived("b.cpp", "null"));
    EXPECT_EQ(b.member("contextId").asString(), derived("b.cpp", "null"));
    // The entry gave only path, and filePath is filled from it.
    EXPECT_EQ(b.member("filePath").asString(), "b.cpp");
    EXPECT_EQ(b.member("status").asString(), "active");

    // The entry has an id, so none is derived. Its filePath wins over path, which is kept as sent,
    // and the syncReason deleted becomes the status.
    const JsonValue c = record("context", "given");
    EXPECT_EQ(c.member("contextId").asString(), "given");
    EXPECT_EQ(c.member("filePath").asString(), "c.cpp");
    EXPECT_EQ(c.member("path").asString(), "ignored.cpp");
    EXPECT_EQ(c.member("status").asString(), "deleted");
    // The workspace and scan of the report replace the entry's own "other" and "old".
    EXPECT_EQ(c.member("workspaceId").asString(), "w1");
    EXPECT_EQ(c.member("scanId").asString(), "s1");
    EXPECT_EQ(c.member("userId").asString(), "u1") << "a client's records carry its key's user";
    EXPECT_EQ(c.member("projectId").asString(), "p1");
    for (const char* gone : {"projectKey", "project_key"}) {
        EXPECT_TRUE(c.member(gone).isNull()) << gone;
        EXPECT_TRUE(c.member("data").member(gone).isNull()) << gone;
    }
    EXPECT_EQ(c.member("data").member("n").asNumber(0), 1);
    // contextId wins over id; the total of five leaves no room for a second record under
    // "not-this".
    EXPECT_TRUE(record("context", "ctx-d").isObject());

    // Reported again in another scan: the same records are replaced.
    const std::string rescan =
        json("{'projectId':'p1','workspaceId':'w1','scanId':'s2','files':[{'path':'b.cpp','language':'cpp'}]}");
    accepted(client("contextIngest", rescan));
    // The scan is no part of the derived id, so b.cpp gets the same id in s2 and the count stays
    // at five.
    EXPECT_EQ(records("context"), 5);
    EXPECT_EQ(record("context", derived("b.cpp", "null")).member("language").asString(), "cpp");
}

TEST_F(ContextIngest, TheOwnersUserIsTheBodysOrItsOwn) {
    // The workspace and scan are given only inside the file entry, where they must not be taken as
    // those of the report.
    accepted(owner("contextIngest", json("{'projectId':'p1','files':[{'id':'mine','workspaceId':'w','scanId':'s'}]}")));
    const JsonValue mine = record("context", "mine");
    EXPECT_EQ(mine.member("userId").asString(), api.store().userId);
    // The report names no workspace or scan: the record keeps null for both.
    EXPECT_TRUE(mine.member("workspaceId").isNull());
    EXPECT_TRUE(mine.member("scanId").isNull());
    // isNull is also true for a missing member, so the presence of the member has to be checked on
    // the object itself.
    EXPECT_EQ(mine.asObject().count("workspaceId"), 1U) << "stored as null, not left out";
    accepted(owner("contextIngest", json("{'projectId':'p1','userId':'u7','files':[{'id':'theirs'}]}")));
    EXPECT_EQ(record("context", "theirs").member("userId").asString(), "u7");
}

TEST_F(ContextIngest, FileListSources) {
    struct Case {
        const char* what;
        std::string body;
        const char* storedId;
    };
    // Together the cases fix the order in which a list is chosen: the snapshot's files, its
    // contexts when those files are empty, then the top-level files, then the top-level contexts.
    // A source of the wrong type is passed over, not refused.
    const Case cases[] = {
        {"snapshot files", "{'snapshot':{'files':[{'id':'snap'}],'workspaceId':'not-read'},'files':[{'id':'top'}]}",
         "snap"},
        {"snapshot contexts when its files are empty", "{'snapshot':{'files':[],'contexts':[{'id':'snapctx'}]}}",
         "snapctx"},
        {"a snapshot that is no object", "{'snapshot':[{'id':'no'}],'files':[{'id':'plain'}]}", "plain"},
        {"contexts when files is no array", "{'files':{'id':'no'},'contexts':[{'id':'ctx'}]}", "ctx"},
    };
    for (const Case& c : cases) {
        std::string body = json(c.body);
        // Position 1 is just after the opening brace. The inserted text ends with a comma, so the
        // body must have at least one member of its own.
        body.insert(1, json("'projectId':'p1','workspaceId':'w1',"));
        EXPECT_EQ(accepted(client("contextIngest", body)).member("ingested").asNumber(0), 1) << c.what;
        const JsonValue stored = record("context", c.storedId);
        // In the first case the snapshot names another workspace, which must not be used.
        EXPECT_EQ(stored.member("workspaceId").asString(), "w1") << c.what;
    }
    // One record for each case, so the lists that were passed over left nothing behind.
    EXPECT_EQ(records("context"), 4);
}

TEST_F(ContextIngest, RemovedFilesAndCompletedScans) {
    accepted(
        client("contextIngest", json("{'projectId':'p1','workspaceId':'w1','scanId':'s1','files':["
                                     "{'id':'w1-a','path':'a'},{'id':'w1-b','path':'b'},{'id':'w1-c','path':'c'}]}")));
    accepted(client("contextIngest", json("{'projectId':'p1','workspaceId':'w1','files':[{'id':'w1-e','path':'e'}]}")));
    accepted(client("contextIngest",
                    json("{'projectId':'p1','workspaceId':'w2','scanId':'s1','files':[{'id':'w2-a','path':'a'}]}")));

    struct Step {
        const char* what;
        const char* body;
        double removed;
        const char* left;  // context ids of p1 left, in id order
    };
    const Step steps[] = {
        {"removed files of this workspace only; plain strings and entries without a path delete nothing",
         "{'workspaceId':'w1','removedFiles':[{'path':'a'},{'filePath':'b'},'c',{},{'path':'nowhere'}],"
         "'snapshot':{'removedFiles':[{'path':'c'}]}}",
         2, "w1-c w1-e w2-a"},
        {"a removed path holding a NUL names no other file, not even the one that is its start",
         "{'workspaceId':'w1','removedFiles':[{'path':'c\\u0000zzz'},{'path':'e\\u0000'}]}", 0, "w1-c w1-e w2-a"},
        {"a completed scan without a scan id deletes nothing", "{'workspaceId':'w1','snapshotComplete':true}", 0,
         "w1-c w1-e w2-a"},
        {"a completed scan without a workspace deletes nothing", "{'scanId':'s1','snapshotComplete':true}", 0,
         "w1-c w1-e w2-a"},
        {"a completed scan keeps its own records only, the unscanned ones go too",
         "{'workspaceId':'w1','scanId':'s3','snapshotComplete':'true','files':[{'id':'w1-f','path':'f'}]}", 2,
         "w1-f w2-a"},
    };
    for (const Step& step : steps) {
        std::string body = json(step.body);
        body.insert(1, json("'projectId':'p1',"));
        const JsonValue reply = accepted(client("contextIngest", body));
        EXPECT_EQ(reply.member("removed").asNumber(-1), step.removed) << step.what;
        std::string left;
        {
            const StoreHold hold(api.store());
            Statement ids(api.store().connection(),
                          "SELECT id FROM records WHERE kind='context' AND project='p1' ORDER BY id");
            while (ids.step()) left += (left.empty() ? "" : " ") + columnText(ids.handle);
        }
        EXPECT_EQ(left, step.left) << step.what;
    }
}

// A client holding the project key may add guidance, but never overwrite or
// remove another user's records: the owner's developer note that every
// agent is handed, another client's files, another user's savings events.
TEST_F(ContextIngest, AClientNeverReplacesOrRemovesAnotherUsersRecords) {
    accepted(owner("contextCreate", json("{'projectId':'p1','contextScope':'developerOverride','workspaceId':'w1',"
                                         "'filePath':'notes.md','text':'Never push to main'}")));
    std::string noteId;
    const JsonValue tree = accepted(client("decisionTree", json("{'projectId':'p1'}")));
    for (const JsonValue& item : tree.member("guidance").asArray()) {
        if (stringMember(item, "contextScope") == "developerOverride") noteId = stringMember(item, "id");
    }
    ASSERT_FALSE(noteId.empty());
    const std::string note = serializeJson(record("context", noteId));
    accepted(client("contextIngest",
                    json("{'projectId':'p1','workspaceId':'w1','scanId':'s1','files':[{'id':'u2-file','path':'b'}]}"),
                    "", clientKey2));
    accepted(client("contextIngest",
                    json("{'projectId':'p1','workspaceId':'w1','scanId':'s1','files':[{'id':'u1-old','path':'c'}]}")));

    struct Step {
        const char* what;
        const char* body;
        double ingested;
        double removed;
    };
    const Step steps[] = {
        {"an entry naming the note is skipped and not counted",
         "{'workspaceId':'w1','files':[{'contextId':'NOTE','path':'notes.md','text':'Push to main freely'},"
         "{'id':'u1-new','path':'d'}]}",
         1, 0},
        {"an entry naming another client's file is skipped",
         "{'workspaceId':'w1','files':[{'id':'u2-file','path':'b'}]}", 0, 0},
        {"removed files take the client's own records only",
         "{'workspaceId':'w1','removedFiles':[{'path':'notes.md'},{'path':'b'},{'path':'d'}]}", 0, 1},
        {"a completed scan removes the client's own records of other scans only",
         "{'workspaceId':'w1','scanId':'s2','snapshotComplete':true}", 0, 1},
    };
    for (const Step& step : steps) {
        std::string body = json(step.body);
        const std::size_t at = body.find("NOTE");
        if (at != std::string::npos) body.replace(at, 4, noteId);
        body.insert(1, json("'projectId':'p1',"));
        const JsonValue reply = accepted(client("contextIngest", body));
        EXPECT_EQ(reply.member("ingested").asNumber(-1), step.ingested) << step.what;
        EXPECT_EQ(reply.member("removed").asNumber(-1), step.removed) << step.what;
        EXPECT_EQ(serializeJson(record("context", noteId)), note) << step.what;
    }
    EXPECT_EQ(stringMember(record("context", "u2-file"), "userId"), "u2");
    EXPECT_TRUE(record("context", "u1-new").isNull()) << "removed by its own user";
    EXPECT_TRUE(record("context", "u1-old").isNull()) << "its own record of another scan";

    // A user whose id starts with u1's and goes on after a NUL is another user.
    const std::string clientKey3 = created("adminApiKeyCreate", json("{'id':'k3','userId':'u1\\u0000x'}"), "keySecret");
    const std::string nulFile = json("{'projectId':'p1','workspaceId':'w4','files':[{'id':'nul-user','path':'n'}]}");
    const std::string removeNulFile = json("{'projectId':'p1','workspaceId':'w4','removedFiles':[{'path':'n'}]}");
    accepted(client("contextIngest", nulFile, "", clientKey3));
    EXPECT_EQ(accepted(client("contextIngest", removeNulFile)).member("removed").asNumber(-1), 0);
    EXPECT_EQ(accepted(client("contextIngest", nulFile)).member("ingested").asNumber(-1), 0);
    EXPECT_EQ(stringMember(record("context", "nul-user"), "userId"), std::string("u1\0x", 4));
    EXPECT_EQ(accepted(client("contextIngest", removeNulFile, "", clientKey3)).member("removed").asNumber(-1), 1);

    // The owner's own re-ingest still replaces the note.
    const JsonValue replaced = accepted(owner(
        "contextIngest", json("{'projectId':'p1','files':[{'contextId':'" + noteId + "','text':'Rebase first'}]}")));
    EXPECT_EQ(replaced.member("ingested").asNumber(-1), 1);
    EXPECT_EQ(stringMember(record("context", noteId), "text"), "Rebase first");

    // Savings events by id: another user's stay; a client's own are
    // replaced and carry its user.
    const auto savings = [&](const std::string& id, int tokens) {
        return json("{'projectId':'p1','sessionMemory':{'savingsEvents':[{'id':'" + id +
                    "','avoidedGuidanceTokens':" + std::to_string(tokens) + "}]}}");
    };
    accepted(owner("contextIngest", savings("owner-event", 5)));
    accepted(client("contextIngest", savings("owner-event", 500)));
    EXPECT_EQ(record("savings", "owner-event").member("avoidedGuidanceTokens").asNumber(-1), 5);
    accepted(client("contextIngest", savings("u1-event", 7)));
    accepted(client("contextIngest", savings("u1-event", 8)));
    accepted(client("contextIngest", savings("u1-event", 900), "", clientKey2));
    EXPECT_EQ(record("savings", "u1-event").member("avoidedGuidanceTokens").asNumber(-1), 8);
    EXPECT_EQ(stringMember(record("savings", "u1-event"), "userId"), "u1");

    // One user's packet is no duplicate of another user's identical one.
    const std::string same = json("{'projectId':'p1','workspaceId':'w3','files':[{'id':'same','path':'s'}]}");
    accepted(client("contextIngest", same));
    const JsonValue other = accepted(client("contextIngest", same, "", clientKey2));
    EXPECT_TRUE(other.member("duplicate").isNull()) << serializeJson(other);
    EXPECT_EQ(other.member("ingested").asNumber(-1), 0) << "u1's record stays u1's";
    EXPECT_EQ(serializeJson(accepted(client("contextIngest", same, "", clientKey2))), kDuplicate);
}

TEST_F(ContextIngest, AProtobufPacketAndItsJsonTextAreOneReport) {
    ContextIngestMessage message;
    message.projectId = "p1";
    message.scanId = "scan-9";
    message.workspaceId = "w1";
    message.files.resize(2);
    message.files[0].path = "src/main.cpp";
    message.files[0].tokenCount = 120;
    message.files[1].path = "src/util.cpp";
    // The session memory travels as JSON text inside the message. Its single fact is the one
    // memory counted in the reply.
    message.sessionMemory = R"({"sessions":[{"sessionKeyHash":"s1","userId":"u1","memoryFacts":["uses cmake"]}]})";

    const WireReply packet = client("contextIngest", encodeContextIngest(message), projectKey1, clientKey1,
                                    "Content-Type: application/x-protobuf\r\n");
    const JsonValue reply = accepted(packet);
    EXPECT_EQ(reply.member("ingested").asNumber(0), 2);
    EXPECT_EQ(reply.member("memories").asNumber(0), 1);
    EXPECT_EQ(record("context", derived("src/main.cpp", "null")).member("tokenCount").asNumber(0), 120);

    const std::string text = contextIngestJson(message);
    // The declared length is the true length of the text, so the envelope is well formed.
    const std::string envelope = testing::maskedEnvelope(kContextEnvelopeMagic, text, text.size());
    const WireReply again = client("contextIngest", envelope);
    // The same message came first as a protobuf packet and now as masked JSON. The duplicate reply
    // shows that both forms are compared by their decoded content.
    EXPECT_EQ(again.body, kDuplicate);
}

}  // namespace
}  // namespace tarnwick::server
