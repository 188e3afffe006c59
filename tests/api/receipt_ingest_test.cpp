// "receiptIngest" over loopback: where receipts are found, how many may
// come, and what of each is stored once.

#include <gtest/gtest.h>

#include <string>

#include "server/core/digest.h"
#include "tests/api/ingest_test_support.h"

namespace tarnwick::server {
namespace {

using testing::json;
using testing::WireReply;

// The fixture for the tests below, each of which sends a report through the server and then reads
// the store to see what was kept. The two helpers build bodies that name p1 as the project, and
// the requests themselves go through client() and owner().
class ReceiptIngest : public testing::IngestApi {
protected:
    // A receipt report of p1 with `members` (single quotes for double).
    static std::string report(const std::string& members) { return json("{'projectId':'p1'," + members + "}"); }

    // Gives each receipt an id of its own, r0, r1 and so on, so none collapse into one record and
    // the stored count equals `count`. The list is joined from parts already converted to double
    // quotes.
    static std::string receipts(std::size_t count) {
        std::string list;
        for (std::size_t i = 0; i < count; ++i) {
            list += (i == 0 ? "" : ",") + json("{'localReceiptId':'r" + std::to_string(i) + "','action':'edit'}");
        }
        return json("{'projectId':'p1','receipts':[") + list + "]}";
    }
};

TEST_F(ReceiptIngest, FiveHundredPassAndOneMoreIsRefused) {
    // 500 is the largest count accepted. The whole reply is compared as text, so an added, missing
    // or reordered member fails too.
    const WireReply stored = client("receiptIngest", receipts(500));
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(
        stored.body,
        R"({"accepted":true,"ingested":500,"memories":0,"memoryCleared":false,"memorySessions":0,"ok":true,"removed":0,"source":"sqlite"})");
    EXPECT_EQ(records("receipts"), 500);

    // Without this, r0 to r499 would still be present, and a refused report that had stored some
    // of them again would leave little trace in the footprint.
    exec("DELETE FROM records WHERE kind='receipts'");
    const std::string before = footprint();
    const WireReply refused = client("receiptIngest", receipts(501));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, kRejected);
    EXPECT_EQ(footprint(), before);
}

TEST_F(ReceiptIngest, ABatchOfAnotherProjectStoresNothing) {
    const std::string before = footprint();
    // In the first body a good p1 batch comes before the p2 batch, so a check made batch by batch
    // while storing would leave 'a' behind. In the second the empty projectId causes the refusal:
    // a batch with no projectId at all is accepted in ReceiptSources below.
    for (const char* batches :
         {"[{'projectId':'p1','receipts':[{'id':'a'}]},{'projectId':'p2','receipts':[{'id':'b'}]}]",
          "[{'receipts':[{'id':'a'}]},{'projectId':'','receipt':{'id':'b'}}]"}) {
        const WireReply refused = client("receiptIngest", report("'receiptPayloads':" + std::string(batches)));
        EXPECT_EQ(refused.status, 400) << batches;
        EXPECT_EQ(refused.body, kRejected) << batches;
        EXPECT_EQ(footprint(), before) << batches;
    }
}

TEST_F(ReceiptIngest, ReceiptSources) {
    struct Case {
        const char* what;
        const char* members;
        const char* ids;  // ids stored by the report
        double ingested;
    };
    const Case cases[] = {
        {"batches: their receipts, their receipt, themselves; the top-level receipts left aside",
         "'receiptPayloads':[{'receipts':[{'id':'a1'},{'id':'a2'}]},{'projectId':'p1','receipt':{'id':'a3'}},"
         "{'id':'a4','projectId':'p1'}],'receipts':[{'id':'no'}]",
         "a1 a2 a3 a4", 4},
        {"batches that yield nothing: activities", "'receiptPayloads':[{'receipts':[]}],'activities':[{'id':'b1'}]",
         "b1", 1},
        {"then the receipt object", "'receiptPayloads':[{'receipts':[]}],'receipt':{'receiptId':'c1'}", "c1", 1},
        {"then the payload itself", "'receiptPayloads':[],'receipt':'no object','localReceiptId':'d1'", "d1", 1},
        {"receipts; non-objects skipped", "'receipts':[{'id':'e1'},'text',7],'activities':[{'id':'no'}]", "e1", 1},
        {"activities when receipts is empty", "'receipts':[],'activities':[{'localReceiptId':'f1','id':'no'}]", "f1",
         1},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM records WHERE kind='receipts'");
        const JsonValue reply = accepted(client("receiptIngest", report(c.members)));
        std::string ids;
        {
            const StoreHold hold(api.store());
            Statement rows(api.store().connection(),
                           "SELECT id FROM records WHERE kind='receipts' AND project='p1' ORDER BY id");
            while (rows.step()) ids += (ids.empty() ? "" : " ") + columnText(rows.handle);
        }
        EXPECT_EQ(ids, c.ids) << c.what;
        EXPECT_EQ(reply.member("ingested").asNumber(-1), c.ingested) << c.what;
    }
}

TEST_F(ReceiptIngest, EachReceiptIsStoredOnce) {
    // Identical receipts without ids share their derived id.
    const JsonValue twins = accepted(client("receiptIngest", report("'receipts':[{'action':'edit','tokens':5},"
                                                                    "{'tokens':5,'action':'edit'}]")));
    EXPECT_EQ(twins.member("ingested").asNumber(0), 1);
    // The id is derived from the project and the receipt's text with its members in sorted order.
    // That is why the second twin, which names tokens before action, gets the same id.
    EXPECT_TRUE(record("receipts", derivedId({"p1", R"({"action":"edit","tokens":5})"})).isObject());

    accepted(client("receiptIngest", report("'receipts':[{'localReceiptId':'once','status':'first'}]")));
    const std::string stored = serializeJson(record("receipts", "once"));
    // The same id with another status: the first version stays and the second is not counted.
    const JsonValue again =
        accepted(client("receiptIngest", report("'receipts':[{'localReceiptId':'once','status':'second'}]")));
    // The fallback of -1 keeps a reply without this member from passing as 0.
    EXPECT_EQ(again.member("ingested").asNumber(-1), 0);
    EXPECT_EQ(serializeJson(record("receipts", "once")), stored);
}

TEST_F(ReceiptIngest, ASingleReceiptBodyIsStoredWithoutCredentials) {
    // The body has no receipt list or object, so the payload itself becomes the receipt.
    // Credentials are placed both at the top and inside data.
    const std::string body =
        json("{'projectId':'elsewhere','localReceiptId':'solo','action':'run','apiKey':'secret','projectKey':'" +
             projectKey1 + "','project_key':'k','data':{'projectKey':'k','note':'n'}}");
    accepted(client("receiptIngest?projectId=p1", body));
    const JsonValue solo = record("receipts", "solo");
    ASSERT_TRUE(solo.isObject());
    // The project in the query wins over 'elsewhere' in the body.
    EXPECT_EQ(solo.member("projectId").asString(), "p1");
    EXPECT_EQ(solo.member("action").asString(), "run");
    // The note was sent only inside data; it is copied to the top of the record and also stays in
    // data.
    EXPECT_EQ(solo.member("note").asString(), "n");
    for (const char* gone : {"apiKey", "projectKey", "project_key"}) {
        EXPECT_TRUE(solo.member(gone).isNull()) << gone;
        EXPECT_TRUE(solo.member("data").member(gone).isNull()) << gone;
    }
    EXPECT_EQ(solo.member("data").member("note").asString(), "n");
}

TEST_F(ReceiptIngest, UsersAndTimes) {
    const std::string old = "2020-01-02T03:04:05.006Z";
    accepted(client("receiptIngest",
                    report("'receipts':[{'id':'by-client','userId':'u9','createdAt':'" + old + "'},{'id':'fresh'}]")));
    // A client cannot report for another user: the u9 it sent is replaced by its own u1, while its
    // createdAt is kept.
    EXPECT_EQ(record("receipts", "by-client").member("userId").asString(), "u1");
    EXPECT_EQ(record("receipts", "by-client").member("createdAt").asString(), old);
    const JsonValue fresh = record("receipts", "fresh");
    EXPECT_EQ(fresh.member("userId").asString(), "u1");
    // Without a createdAt in the receipt, both times come from the same instant.
    EXPECT_EQ(fresh.member("createdAt").asString(), fresh.member("updatedAt").asString());

    // The owner may name the user. When the owner names none, the record has no user instead of a
    // default one.
    accepted(owner("receiptIngest", report("'receipts':[{'id':'by-owner','userId':'u9'},{'id':'nobody'}]")));
    EXPECT_EQ(record("receipts", "by-owner").member("userId").asString(), "u9");
    EXPECT_TRUE(record("receipts", "nobody").member("userId").isNull());
}

TEST_F(ReceiptIngest, ReportsClearNothing) {
    // The flag is echoed in the reply, yet nothing is removed and the receipt beside it is still
    // stored.
    const JsonValue reply = accepted(client("receiptIngest", report("'memoryCleared':true,'receipt':{'id':'r'}")));
    EXPECT_TRUE(reply.member("memoryCleared").asBool(false));
    EXPECT_EQ(reply.member("memories").asNumber(-1), 0);
    EXPECT_EQ(reply.member("removed").asNumber(-1), 0);
    EXPECT_EQ(reply.member("ingested").asNumber(-1), 1);
}

}  // namespace
}  // namespace tarnwick::server
