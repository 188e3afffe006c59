/*
 * Drives the record functions of the store end to end: records go in through putRecord and come
 * back through getRecord, listRecords and findRecordById, while raw SQL reads or adjusts the row's
 * updated column and size. The put helper writes through the store and can then overwrite the
 * row's time, so ordering checks do not depend on the clock. Tests that query records without a
 * WHERE clause rely on holding just the rows they wrote themselves. Two plain tests at the end
 * cover the status check and the project key stripping without a store.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/store/record_store.h"
#include "store_test_support.h"

namespace tarnwick::server {
namespace {

using testing::StoreTest;

std::string serialized(const JsonValue& value) { return serializeJson(value); }

// Gives each call its own mutable object, because putRecord takes the body by reference and leaves
// it empty.
JsonObject objectOf(std::string_view text) { return parseJson(text).asObject(); }

// Keeps the order of the listing, so one comparison checks both which records came back and how
// they were sorted.
std::vector<std::string> idsOf(const std::vector<JsonValue>& bodies) {
    std::vector<std::string> ids;
    for (const JsonValue& body : bodies) ids.push_back(stringMember(body, "id"));
    return ids;
}

class RecordsTest : public StoreTest {
protected:
    // Stores through putRecord, then optionally replaces the row's time. The default -1 keeps the
    // time the store wrote; 0 and above are set as given. The UPDATE matches kind and id but not
    // project, so a test that passes a time should use an id in just one project of that kind.
    void put(std::string_view kind, std::string_view project, std::string_view json, std::int64_t updated = -1) {
        JsonObject body = objectOf(json);
        // Read before the put, since the body is empty afterwards.
        const std::string id = stringMemberOf(body, "id");
        store->putRecord(kind, project, body, false);
        if (updated >= 0) {
            exec("UPDATE records SET updated=" + std::to_string(updated) + " WHERE kind='" + std::string(kind) +
                 "' AND id='" + id + "'");
        }
    }
};

TEST_F(RecordsTest, GetReturnsStampedBodyOnlyUnderItsExactKey) {
    EXPECT_TRUE(store->getRecord("tasks", "p1", "t1").isNull());
    put("tasks", "p1", R"({"id":"t1","name":"first"})");
    const JsonValue body = store->getRecord("tasks", "p1", "t1");
    EXPECT_EQ(stringMember(body, "name"), "first");
    EXPECT_EQ(stringMember(body, "projectId"), "p1");
    // For getRecord an empty project is a key of its own, not a wildcard. listRecords and
    // findRecordById differ: there an empty project searches across projects.
    EXPECT_TRUE(store->getRecord("tasks", "", "t1").isNull());
    EXPECT_TRUE(store->getRecord("decisions", "p1", "t1").isNull());
    store->deleteRecord("tasks", "p1", "t1");
    EXPECT_TRUE(store->getRecord("tasks", "p1", "t1").isNull());
    // Deleting a missing record must pass quietly; an exception here would fail the test.
    store->deleteRecord("tasks", "p1", "never-there");
}

TEST_F(RecordsTest, PutStampsIdentityAndTimes) {
    JsonObject body = objectOf(R"({"name":"n"})");
    EXPECT_TRUE(store->putRecord("tasks", "p1", body, false));
    // The put consumes the caller's body, so a caller that still needs the id or other members has
    // to read them first.
    EXPECT_TRUE(body.empty());
    // The id was generated during the put and is unknown here, so the record is fetched by
    // listing.
    const std::vector<JsonValue> all = store->listRecords("tasks", "p1", 10, 0);
    ASSERT_EQ(all.size(), 1u);
    const JsonValue& stored = all[0];
    std::vector<std::string> keys;
    for (const auto& member : stored.asObject()) keys.push_back(member.first);
    // Comparing the whole key list also catches unexpected extra members. It relies on the object
    // iterating in key order.
    EXPECT_EQ(keys, (std::vector<std::string>{"accountId", "createdAt", "id", "name", "projectId", "updatedAt"}));
    // regex_match must cover the whole text, so a longer id or an uppercase digit fails.
    EXPECT_TRUE(std::regex_match(stringMember(stored, "id"), std::regex("[0-9a-f]{32}")));
    EXPECT_EQ(stringMember(stored, "accountId"), store->accountId);
    EXPECT_TRUE(
        std::regex_match(stringMember(stored, "updatedAt"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    // On a first write both stamps must carry the same time; two separate clock readings could
    // differ by a millisecond.
    EXPECT_EQ(stringMember(stored, "createdAt"), stringMember(stored, "updatedAt"));
}

// What the caller gives and what is stored: the never-stored members go at
// the top level and inside a top-level `data` object, nowhere deeper; other
// members (projectKey among them) stay.
TEST_F(RecordsTest, PutStripsCredentialsAndKeepsEverythingElse) {
    struct Case {
        const char* project;
        const char* given;
        const char* kept;  // the stored body without accountId/updatedAt
    };
    // The later rows fix who wins over identity members. A given project replaces the caller's
    // projectId, while an empty one lets "callers" stand. Ids become text, so 7 is stored as "7"
    // and true as "true". A createdAt that is present is kept, even when it is null. The name
    // "passphrase" is stripped only as a member, not as the string value of data.
    const Case cases[] = {
        {"p", R"({"id":"a","password":"x","token":"x","hostedImportedAt":99,"passphrase":"x","name":"n"})",
         R"({"createdAt":"C","id":"a","name":"n","projectId":"p"})"},
        {"p", R"({"id":"b","apiKey":"x","accountApiKey":"x","accessToken":"x","serverToken":"x","projectKey":"k"})",
         R"({"createdAt":"C","id":"b","projectId":"p","projectKey":"k"})"},
        {"p",
         R"({"id":"c","data":{"passphrase":"x","hostedImportedAt":1,"token":"x","projectKey":"k","deep":{"password":"kept"}}})",
         R"({"createdAt":"C","data":{"deep":{"password":"kept"},"projectKey":"k"},"id":"c","projectId":"p"})"},
        {"p", R"({"id":"d","data":"passphrase","accountId":"theirs"})",
         R"({"createdAt":"C","data":"passphrase","id":"d","projectId":"p"})"},
        {"", R"({"id":"e","projectId":"callers"})", R"({"createdAt":"C","id":"e","projectId":"callers"})"},
        {"p", R"({"id":7,"projectId":"callers","createdAt":null})", R"({"createdAt":null,"id":"7","projectId":"p"})"},
        {"p", R"({"id":true,"createdAt":"2020-01-01T00:00:00.000Z"})",
         R"({"createdAt":"2020-01-01T00:00:00.000Z","id":"true","projectId":"p"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        JsonObject body = objectOf(c.given);
        // Taken as text, so the numeric id 7 is looked up as "7".
        const std::string id = stringMemberOf(body, "id");
        ASSERT_TRUE(store->putRecord("tasks", c.project, body, false));
        JsonValue stored = store->getRecord("tasks", c.project, id);
        EXPECT_EQ(stringMember(stored, "accountId"), store->accountId);
        // accountId and updatedAt vary from run to run, so they are checked or read first and then
        // removed before the text comparison.
        stored.mutableObject().erase("accountId");
        const std::string updatedAt = stringMember(stored, "updatedAt");
        stored.mutableObject().erase("updatedAt");
        // Equal times mean createdAt was stamped by this put, and it becomes the placeholder "C".
        // A createdAt from the caller differs from updatedAt and stays literal, so the expected
        // text shows which of the two happened.
        if (stringMember(stored, "createdAt") == updatedAt) stored.mutableObject()["createdAt"] = "C";
        EXPECT_EQ(serialized(stored), c.kept);
    }
}

TEST_F(RecordsTest, UpdatedAtMovesWhileCreatedAtStays) {
    put("tasks", "p", R"({"id":"a"})");
    const JsonValue first = store->getRecord("tasks", "p", "a");
    // Pushes the row's time far into the past, so the second put visibly moves it even if both
    // puts fall in the same millisecond.
    exec("UPDATE records SET updated=1");
    // The stored body is sent back with its createdAt, which is how the creation time survives the
    // rewrite. The updatedAt set next must be overwritten.
    JsonObject again = first.asObject();
    again["updatedAt"] = "1999-01-01T00:00:00.000Z";
    ASSERT_TRUE(store->putRecord("tasks", "p", again, false));
    const JsonValue second = store->getRecord("tasks", "p", "a");
    EXPECT_EQ(stringMember(second, "createdAt"), stringMember(first, "createdAt"));
    EXPECT_NE(stringMember(second, "updatedAt"), "1999-01-01T00:00:00.000Z");
    EXPECT_GT(queryInt("SELECT updated FROM records"), 1);
}

TEST_F(RecordsTest, InsertOnlyLeavesAnExistingRowAlone) {
    put("tasks", "p", R"({"id":"a","v":1})");
    // A marker time: if the refused insert touched the row at all, 5 would be gone.
    exec("UPDATE records SET updated=5");
    JsonObject second = objectOf(R"({"id":"a","v":2})");
    // With the last argument true, putRecord only inserts. An existing key returns false and keeps
    // both the old body and the old time.
    EXPECT_FALSE(store->putRecord("tasks", "p", second, true));
    EXPECT_EQ(stringMember(store->getRecord("tasks", "p", "a"), "v"), "1");
    EXPECT_EQ(queryInt("SELECT updated FROM records"), 5);

    JsonObject third = objectOf(R"({"id":"a","v":3})");
    EXPECT_TRUE(store->putRecord("tasks", "p", third, false));
    EXPECT_EQ(stringMember(store->getRecord("tasks", "p", "a"), "v"), "3");
    EXPECT_GT(queryInt("SELECT updated FROM records"), 5);

    JsonObject fresh = objectOf(R"({"id":"b"})");
    EXPECT_TRUE(store->putRecord("tasks", "p", fresh, true));
}

TEST_F(RecordsTest, SizeLimitIsOneMebibyteOfSerialisedBody) {
    // The stored body is {"accountId":…,"createdAt":…,"id":"big","pad":…,"updatedAt":…}
    // with a 24-byte timestamp; size the pad so the text is exactly the limit.
    JsonObject shape;
    // No projectId appears in this shape, because the record is stored under an empty project.
    shape["accountId"] = store->accountId;
    shape["createdAt"] = "2020-01-01T00:00:00.000Z";
    shape["id"] = "big";
    shape["pad"] = "";
    shape["updatedAt"] = "2020-01-01T00:00:00.000Z";
    const std::size_t overhead = serializeJson(JsonValue(shape)).size();
    // Each 'x' needs no JSON escape and adds exactly one byte, so this many of them bring the body
    // to kMaxRecordBytes.
    const std::size_t pad = kMaxRecordBytes - overhead;

    // Extra 0 lands on the limit and is accepted; extra 1 is a single byte over and must be
    // refused.
    for (std::size_t extra : {0, 1}) {
        JsonObject body;
        body["id"] = "big";
        body["createdAt"] = "2020-01-01T00:00:00.000Z";
        body["pad"] = std::string(pad + extra, 'x');
        if (extra == 0) {
            EXPECT_TRUE(store->putRecord("context", "", body, false));
            EXPECT_EQ(queryInt("SELECT length(body) FROM records WHERE id='big'"),
                      static_cast<std::int64_t>(kMaxRecordBytes));
        } else {
            // Removes the accepted record, so the count of 0 below proves that the refused one
            // left no row.
            exec("DELETE FROM records");
            try {
                store->putRecord("context", "", body, false);
                ADD_FAILURE() << "stored";
            } catch (const ConfigError& error) {
                EXPECT_STREQ(error.what(), "Record exceeds limit");
            }
            // The body is consumed on failure too, so a caller cannot retry with the same object.
            EXPECT_TRUE(body.empty());
            EXPECT_EQ(queryInt("SELECT count(*) FROM records"), 0);
        }
    }
}

// A body the parser could not read back is never stored.
TEST_F(RecordsTest, BodyNestedBeyondTheParserLimitIsRefused) {
    // Wraps the number 1 in the given number of arrays: nested(2) is [[1]].
    const auto nested = [](int levels) {
        JsonValue value = 1;
        for (int i = 0; i < levels; ++i) {
            JsonArray wrapper;
            wrapper.push_back(std::move(value));
            value = JsonValue(std::move(wrapper));
        }
        return value;
    };
    JsonObject fits;  // body (1) + 62 arrays + the number: depth 64
    fits["id"] = "fits";
    fits["deep"] = nested(62);
    ASSERT_TRUE(store->putRecord("tasks", "", fits, false));
    EXPECT_FALSE(store->getRecord("tasks", "", "fits").isNull());

    JsonObject tooDeep;
    tooDeep["id"] = "deep";
    // One array more than above makes the depth 65, one past the limit.
    tooDeep["deep"] = nested(63);
    EXPECT_THROW(store->putRecord("tasks", "", tooDeep, false), ConfigError);
    EXPECT_TRUE(store->getRecord("tasks", "", "deep").isNull());
    EXPECT_EQ(store->listRecords("tasks", "", 10, 0).size(), 1u);
}

TEST_F(RecordsTest, ListOrdersByPriorityForRuleKindsThenNewestThenId) {
    // The times run against the priorities, so newest-first order alone could not give the
    // expected list. The text "7 apples" sorts as 7, between 10 and 2. A missing priority comes
    // after -5, so it is not treated as 0.
    put("decisions", "p", R"({"id":"none"})", 900);
    put("decisions", "p", R"({"id":"low","priority":2})", 800);
    put("decisions", "p", R"({"id":"high","priority":10})", 100);
    put("decisions", "p", R"({"id":"negative","priority":-5})", 1000);
    put("decisions", "p", R"({"id":"text","priority":"7 apples"})", 100);
    EXPECT_EQ(idsOf(store->listRecords("decisions", "p", 100, 0)),
              (std::vector<std::string>{"high", "text", "low", "negative", "none"}));

    // Tasks ignore priority: b has 99 and a has none, yet their equal times leave the id to
    // decide, and a comes first.
    put("tasks", "p", R"({"id":"b","priority":99})", 500);
    put("tasks", "p", R"({"id":"a"})", 500);
    put("tasks", "q", R"({"id":"newest"})", 700);
    put("tasks", "p", R"({"id":"old","priority":100})", 10);
    EXPECT_EQ(idsOf(store->listRecords("tasks", "p", 100, 0)), (std::vector<std::string>{"a", "b", "old"}));
    EXPECT_EQ(idsOf(store->listRecords("tasks", "", 100, 0)), (std::vector<std::string>{"newest", "a", "b", "old"}));
    // Offset 1 skips newest, and the limit of 2 then takes a and b.
    EXPECT_EQ(idsOf(store->listRecords("tasks", "", 2, 1)), (std::vector<std::string>{"a", "b"}));
}

TEST_F(RecordsTest, ListDropsInactiveAfterPagingAndCapsTheLimit) {
    for (int i = 0; i < 10; ++i) {
        const std::string status = i % 3 == 0 ? "deleted" : "open";
        // For i = 4 this builds {"id":"t4","status":"open"} with time 104, so a higher number
        // means a newer record.
        put("tasks", "p", R"({"id":"t)" + std::to_string(i) + R"(","status":")" + status + "\"}", 100 + i);
    }
    EXPECT_EQ(store->listRecords("tasks", "p", 10, 0).size(), 6u);  // t0,t3,t6,t9 dropped
    // The page is cut first: t9, t8 and t7 are taken, then the deleted t9 is dropped. A page
    // shorter than the limit therefore does not mean that the list has ended.
    EXPECT_EQ(idsOf(store->listRecords("tasks", "p", 3, 0)), (std::vector<std::string>{"t8", "t7"}));
    EXPECT_TRUE(store->listRecords("tasks", "p", 0, 0).empty());
    // The largest unsigned offset must give an empty page. Cast to a signed 64-bit value it would
    // be -1, which SQLite treats as offset 0, and rows would come back.
    EXPECT_TRUE(store->listRecords("tasks", "p", 10, ~std::uint64_t{0}).empty());

    // Plants 1,100 rows in one statement. Their empty bodies carry no status, so none is dropped
    // and the cap alone decides the size.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1100) "
        "INSERT INTO records SELECT 'bulk','','b'||i,'{}',i FROM n");
    EXPECT_EQ(store->listRecords("bulk", "", 5000, 0).size(), kMaxListLimit);
}

TEST_F(RecordsTest, FindByIdAnswersNoneOneOrAmbiguous) {
    put("tasks", "p1", R"({"id":"t1","name":"first"})");
    put("tasks", "p1", R"({"id":"shared"})");
    put("tasks", "p2", R"({"id":"shared","status":"deleted"})");
    put("decisions", "p3", R"({"id":"t1"})");

    // The decision that is also called t1 does not make this ambiguous, because the search stays
    // within one kind.
    const RecordMatch one = store->findRecordById("tasks", "", "t1");
    EXPECT_EQ(one.lookup, RecordLookup::one);
    EXPECT_EQ(one.kind, "tasks");
    EXPECT_EQ(one.project, "p1");
    EXPECT_EQ(one.id, "t1");
    EXPECT_EQ(stringMember(one.body, "name"), "first");

    // An id used in two projects is ambiguous whatever the statuses; naming
    // the project picks one.
    const RecordMatch both = store->findRecordById("tasks", "", "shared");
    EXPECT_EQ(both.lookup, RecordLookup::ambiguous);
    // An ambiguous match carries no project or body, so callers must check lookup before they use
    // the other fields.
    EXPECT_TRUE(both.project.empty());
    EXPECT_TRUE(both.body.isNull());
    // The deleted record is still found. Unlike listRecords, this lookup does not filter by
    // status.
    const RecordMatch scoped = store->findRecordById("tasks", "p2", "shared");
    EXPECT_EQ(scoped.lookup, RecordLookup::one);
    EXPECT_EQ(stringMember(scoped.body, "status"), "deleted");

    EXPECT_EQ(store->findRecordById("tasks", "p3", "t1").lookup, RecordLookup::none);
    EXPECT_EQ(store->findRecordById("tasks", "", "missing").lookup, RecordLookup::none);
    EXPECT_EQ(store->findRecordById("tasks", "", "").lookup, RecordLookup::none);
}

TEST(IsInactiveRecord, OnlyTheSixExactStatuses) {
    // The match is case-sensitive and untrimmed. A status that is not a string, or a value that is
    // not an object, counts as active instead of raising an error.
    const std::pair<const char*, bool> cases[] = {
        {R"({"status":"deleted"})", true},
        {R"({"status":"removed"})", true},
        {R"({"status":"disabled"})", true},
        {R"({"status":"rejected"})", true},
        {R"({"status":"quarantined"})", true},
        {R"({"status":"superseded"})", true},
        {R"({"status":"active"})", false},
        {R"({"status":"Deleted"})", false},
        {R"({"status":"deleted "})", false},
        {R"({"status":""})", false},
        {R"({})", false},
        {R"({"status":5})", false},
        {R"({"status":["deleted"]})", false},
        {R"("deleted")", false},
    };
    for (const auto& [text, inactive] : cases) {
        EXPECT_EQ(isInactiveRecord(parseJson(text)), inactive) << text;
    }
}

TEST(StripCallerProjectKey, RemovesBothSpellingsAtTopAndInData) {
    JsonObject body =
        parseJson(R"({"projectKey":"a","project_key":"b","keep":1,"data":{"projectKey":"c","project_key":"d","x":2}})")
            .asObject();
    // Edits the body in place. putRecord keeps projectKey, so removing it takes this separate
    // call.
    stripCallerProjectKey(body);
    EXPECT_EQ(serializeJson(JsonValue(body)), R"({"data":{"x":2},"keep":1})");
}

}  // namespace
}  // namespace tarnwick::server
