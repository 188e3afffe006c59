/*
 * Runs searches against a store and checks the replies: paging, order, totals, hidden statuses,
 * text matching and the members dropped from listed items. Most tests write records through put,
 * which also fixes their time, then call search and compare the ids in reply order. search also
 * checks what its replies have in common, such as the status and the doubled item list. Tests that
 * expect a refusal, an exact body or an unusual payload call searchRecords directly.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/store/record_status.h"
#include "server/store/record_store.h"
#include "store_test_support.h"

namespace tarnwick::server {
namespace {

class SearchTest : public testing::StoreTest {
protected:
    // Stores the record the normal way, then overwrites its updated time by SQL so that a test
    // controls the order of results. The UPDATE matches on the id alone, so ids must be unique
    // within a test across kinds and projects, and they must not contain a quote.
    void put(std::string_view kind, std::string_view project, std::string_view json, std::int64_t updated) {
        JsonObject body = parseJson(json).asObject();
        const std::string id = stringMemberOf(body, "id");
        store->putRecord(kind, project, body, false);
        exec("UPDATE records SET updated=" + std::to_string(updated) + " WHERE id='" + id + "'");
    }

    // The query is the raw text after the question mark, so special characters in it must already
    // be percent-encoded. A refused search throws out of this helper.
    JsonValue search(std::string query, std::string_view payload = "{}", std::string_view kind = "tasks",
                     std::string_view listKey = "tasks", std::string_view project = "") {
        HttpRequest request;
        request.query = std::move(query);
        const HttpResponse reply = store->searchRecords(kind, listKey, project, request, parseJson(payload));
        EXPECT_EQ(reply.status, 200);
        const JsonValue body = parseJson(reply.body);
        EXPECT_TRUE(body.member("ok").asBool(false));
        EXPECT_EQ(stringMember(body, "source"), "sqlite");
        // The same list is returned twice, under "items" and under the kind's own key. Comparing
        // the serialized text covers the order and the content of both.
        EXPECT_EQ(serializeJson(body.member("items")), serializeJson(body.member(listKey)));
        return body;
    }

    static std::vector<std::string> ids(const JsonValue& reply) {
        std::vector<std::string> result;
        for (const JsonValue& item : reply.member("items").asArray()) result.push_back(stringMember(item, "id"));
        return result;
    }
};

TEST_F(SearchTest, PagingParametersAreReadLeniently) {
    struct Case {
        const char* query;
        const char* payload;
        std::uint64_t page;
        std::uint64_t pageSize;
    };
    // The defaults are page 1 and size 50, and sizes end up within 1 to 100. Leading digits count,
    // so "20abc" gives 20, while text without digits or a number too large to read gives the
    // default. -3 ends at the upper bound 100, not at 1. A parameter present in the query wins
    // over the payload even when empty: "page=" gives 1 although the payload says 5.
    const Case cases[] = {
        {"", "{}", 1, 50},
        {"pageSize=0", "{}", 1, 1},
        {"pageSize=101", "{}", 1, 100},
        {"pageSize=abc", "{}", 1, 50},
        {"pageSize=20abc", "{}", 1, 20},
        {"pageSize=-3", "{}", 1, 100},
        {"pageSize=%2012", "{}", 1, 12},
        {"pageSize=99999999999999999999999", "{}", 1, 50},
        {"page=0", "{}", 1, 50},
        {"page=2000000", "{}", 1000000, 50},
        {"page=", R"({"page":5})", 1, 50},
        {"", R"({"page":5,"pageSize":"7"})", 5, 7},
        {"page=3&pageSize=2", R"({"page":5,"pageSize":9})", 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " " + c.payload);
        const JsonValue reply = search(c.query, c.payload);
        EXPECT_EQ(unsignedMember(reply, "page"), c.page);
        EXPECT_EQ(unsignedMember(reply, "pageSize"), c.pageSize);
    }
}

TEST_F(SearchTest, PagesCountsAndOrder) {
    // Inserts t001 to t101 directly, odd numbers in project p1 and even ones in p0. The time is
    // i/2 in whole numbers, so neighbours such as t100 and t101 share one and the order by id has
    // to separate them.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<101) "
        "INSERT INTO records SELECT 'tasks','p'||(i%2),printf('t%03d',i),"
        "json_object('id',printf('t%03d',i)),i/2 FROM n");
    // An empty project searches both p0 and p1. 101 records at 50 a page make pages of 50, 50 and
    // 1.
    const JsonValue first = search("");
    EXPECT_EQ(unsignedMember(first, "total"), 101u);
    EXPECT_EQ(unsignedMember(first, "totalPages"), 3u);
    ASSERT_EQ(ids(first).size(), 50u);
    // Newest first, equal times by ascending id: 101/2 = 100/2 = 50.
    EXPECT_EQ(ids(first)[0], "t100");
    EXPECT_EQ(ids(first)[1], "t101");
    // t001 is the only record with time 1/2 = 0, so it comes last and stands alone on page 3.
    EXPECT_EQ(ids(search("page=3")), std::vector<std::string>{"t001"});
    // A page past the end is an empty list and not an error, and the totals still describe the
    // whole result.
    const JsonValue beyond = search("page=4");
    EXPECT_TRUE(ids(beyond).empty());
    EXPECT_EQ(unsignedMember(beyond, "total"), 101u);
    EXPECT_EQ(unsignedMember(beyond, "totalPages"), 3u);

    // The odd numbers from 1 to 101 are 51 records, which fit on one page of 100.
    const JsonValue scoped = search("pageSize=100", "{}", "tasks", "tasks", "p1");
    EXPECT_EQ(unsignedMember(scoped, "total"), 51u);
    EXPECT_EQ(ids(scoped).size(), 51u);

    const JsonValue none = search("", "{}", "projects", "projects");
    EXPECT_EQ(unsignedMember(none, "total"), 0u);
    // No match means zero pages, not one empty page.
    EXPECT_EQ(unsignedMember(none, "totalPages"), 0u);
    EXPECT_TRUE(none.member("items").isArray());
    EXPECT_TRUE(ids(none).empty());
}

TEST_F(SearchTest, ListKeyItemsAppearsOnce) {
    HttpRequest request;
    // With "items" as the list key both names fall together, and the body must hold that member
    // once. The null payload is accepted and leaves the defaults in force.
    const HttpResponse reply = store->searchRecords("tasks", "items", "", request, JsonValue());
    EXPECT_EQ(reply.body,
              R"({"items":[],"ok":true,"page":1,"pageSize":50,"source":"sqlite","total":0,"totalPages":0})");
}

TEST_F(SearchTest, OnlyDeletedRemovedAndDisabledAreLeftOut) {
    const char* statuses[] = {"deleted", "removed", "disabled", "quarantined", "superseded", "rejected", "open"};
    // Each record is newer than the one before, so the expected ids run in reverse order of
    // insertion, without the first three.
    int n = 0;
    for (const char* status : statuses) {
        put("tasks", "", std::string(R"({"id":")") + status + R"(","status":")" + status + "\"}", ++n);
    }
    // Neither a missing nor a null status hides a record.
    put("tasks", "", R"({"id":"nostatus"})", ++n);
    put("tasks", "", R"({"id":"nullstatus","status":null})", ++n);
    EXPECT_EQ(ids(search("")),
              (std::vector<std::string>{"nullstatus", "nostatus", "open", "rejected", "superseded", "quarantined"}));
}

TEST(StatusFilterSql, WritesTheConditionOverTheGivenColumnAndRefusesQuotes) {
    // The coalesce is needed because NULL NOT IN (...) is NULL in SQL, which would drop records
    // without a status.
    EXPECT_EQ(statusNotInSql("body", kHiddenStatuses),
              "coalesce(json_extract(body,'$.status'),'active') NOT IN ('deleted','removed','disabled')");
    EXPECT_EQ(statusNotInSql("r.body", kDeletedStatus),
              "coalesce(json_extract(r.body,'$.status'),'active') NOT IN ('deleted')");
    // Statuses are written into the SQL as quoted literals, so one that contains a quote is
    // refused rather than escaped.
    const std::string_view quoted[] = {"a'b"};
    EXPECT_THROW(statusNotInSql("body", quoted), std::logic_error);
}

TEST_F(SearchTest, SearchTextIsALiteralCaseInsensitiveSubstring) {
    put("tasks", "", R"({"id":"percent","v":"12%"})", 1);
    put("tasks", "", R"({"id":"digits","v":"123"})", 2);
    put("tasks", "", R"({"id":"underscore","v":"a_b"})", 3);
    put("tasks", "", R"({"id":"letter","v":"AXB"})", 4);
    put("tasks", "", R"({"id":"slash","v":"c\\d"})", 5);
    put("tasks", "", R"({"id":"accent","v":"é","status":"open"})", 6);
    struct Case {
        const char* search;
        std::vector<std::string> ids;
    };
    // % and _ are wildcards in LIKE but must match only themselves here: "12%" does not find
    // "123". Case is ignored for ASCII letters only, so "axb" finds "AXB" while "É" misses "é".
    // "status" finds the one record that has such a member, which shows that member names are
    // searched too.
    const Case cases[] = {
        {"12%", {"percent"}}, {"_", {"underscore"}},  {"a_b", {"underscore"}},
        {"axb", {"letter"}},  {"\\", {"slash"}},      {"É", {}},
        {"é", {"accent"}},    {"status", {"accent"}}, {"' OR 1=1 --", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        JsonObject payload;
        // Sent in the payload, where "%" and quotes need no percent-encoding.
        payload["search"] = c.search;
        HttpRequest request;
        const HttpResponse reply = store->searchRecords("tasks", "tasks", "", request, JsonValue(payload));
        const JsonValue body = parseJson(reply.body);
        EXPECT_EQ(ids(body), c.ids);
        EXPECT_EQ(unsignedMember(body, "total"), c.ids.size());
    }
}

TEST_F(SearchTest, SearchTextIsBoundedAt200Bytes) {
    // Exactly 200 bytes are accepted. The store is empty, so a total of 0 means the search ran.
    EXPECT_EQ(unsignedMember(search("search=" + std::string(200, 'x')), "total"), 0u);
    HttpRequest request;
    request.query = "search=" + std::string(201, 'x');
    try {
        store->searchRecords("tasks", "tasks", "", request, JsonValue());
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& error) {
        // One byte more is refused with an exception and not with an error reply.
        EXPECT_STREQ(error.what(), "Search exceeds bound");
    }
}

TEST_F(SearchTest, BulkyMembersLeaveListedItemsOnly) {
    put("context", "p",
        R"({"id":"c","path":"a.cpp","tokenizedFile":"…","conditions":[1],"ruleTree":{},"memoryFacts":[],)"
        R"("memoryDecisions":[],"memoryConstraints":[],"memoryOpenQuestions":[],"memoryNextSteps":[]})",
        1);
    const JsonValue reply = search("", "{}", "context", "context");
    ASSERT_EQ(reply.member("items").asArray().size(), 1u);
    const JsonValue& item = reply.member("items").asArray()[0];
    std::vector<std::string> keys;
    for (const auto& member : item.asObject()) keys.push_back(member.first);
    // Only id and path remain of what was put in; the other four members were added by the store.
    EXPECT_EQ(keys, (std::vector<std::string>{"accountId", "createdAt", "id", "path", "projectId", "updatedAt"}));
    // Reading the record by id still returns the bulky members, so they are cut from the list and
    // not from the stored body.
    const JsonValue single = store->getRecord("context", "p", "c");
    EXPECT_FALSE(single.member("tokenizedFile").isNull());
    EXPECT_FALSE(single.member("conditions").isNull());
}

}  // namespace
}  // namespace tarnwick::server
