/*
 * Drives RouteCall and the reply builders beside it directly, with no server between. The fixture
 * turns a target, a payload text and a project id into a call over a temporary store; tests that
 * need rows put them there first and then read what the call resolves. A refusal comes back as a
 * filled optional holding the HTTP reply, and an empty optional means the caller may go on. The
 * reply tests compare whole serialized bodies, so a renamed, added or dropped member shows up at
 * once.
 */
#include "server/api/route_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "tests/api/api_test_support.h"

namespace tarnwick::server {
namespace {

using testing::makeRequest;
using testing::object;
using testing::TempStore;

// A RouteCall over a request and a merged payload, as the router builds it.
class RouteCallTest : public ::testing::Test {
protected:
    // Each use tears down the previous call, so a reference kept from an earlier use dangles after
    // the next one.
    const RouteCall& call(const std::string& target, const std::string& payload = "{}",
                          const std::string& projectId = "") {
        request = makeRequest("GET", target);
        context.payload = parseJson(payload);
        context.projectId = projectId;
        // The old call goes before the hold it was built over. The hold is then reset by hand
        // because assigning a new unique_ptr would construct the second StoreHold while the first
        // still existed.
        built.reset();
        hold.reset();
        hold = std::make_unique<StoreHold>(temp.store());
        built = std::make_unique<RouteCall>(temp.store(), *hold, request, context);
        return *built;
    }

    // No reply reads as "", so a table row with an empty code expects that nothing was refused.
    static std::string codeOf(const std::optional<HttpResponse>& reply) {
        return reply ? stringMember(parseJson(reply->body), "code") : std::string();
    }

    // Declared first and therefore destroyed last: the store outlives the hold and the call that
    // refer to it.
    TempStore temp;
    HttpRequest request;
    ApiRequestContext context;
    std::unique_ptr<StoreHold> hold;  // the router's hold, for the call's life
    std::unique_ptr<RouteCall> built;
};

TEST_F(RouteCallTest, ParametersQueryFirstThenPayload) {
    const RouteCall& c = call("/x?id=&page=3&name=a%20b", R"({"id":"fromBody","recordId":"r7","page":9,"n":12})");
    EXPECT_EQ(c.parameter("id"), "") << "a query parameter wins even when empty";
    EXPECT_EQ(c.parameter("name"), "a b");
    EXPECT_EQ(c.parameter("recordId"), "r7");
    EXPECT_EQ(c.parameter("n"), "12") << "payload members read as text";
    EXPECT_EQ(c.parameter("missing"), "");
    // `id` is in the query but empty, so the search moves on to `recordId`, which the payload
    // gives as r7.
    EXPECT_EQ(c.firstParameter({"id", "recordId"}), "r7") << "an empty first name falls through";
    EXPECT_EQ(c.firstParameter({"missing", "id"}), "");
    // Presence counts here, not content: `id=` is in the query although its value is empty.
    EXPECT_TRUE(c.parameters().inQuery("id"));
    EXPECT_FALSE(c.parameters().inQuery("recordId"));
}

TEST_F(RouteCallTest, PagingUnderTheOneRule) {
    struct Case {
        std::string query;
        std::uint64_t page, pageSize;
    };
    // Zero is raised to 1, and large values are cut to 1000000 and 100. "3x" reads as its leading
    // 3, "-3" ends at the upper bound of 100, and text without leading digits takes the default.
    const std::vector<Case> cases = {
        {"", 1, 50},
        {"page=0&pageSize=0", 1, 1},
        {"page=2000000&pageSize=101", 1000000, 100},
        {"page=3x&pageSize=-3", 3, 100},
        {"page=abc&pageSize=x", 1, 50},
    };
    for (const Case& c : cases) {
        const Paging paging = call("/x?" + c.query).paging(MalformedPaging::useDefault);
        EXPECT_EQ(paging.page, c.page) << c.query;
        EXPECT_EQ(paging.pageSize, c.pageSize) << c.query;
    }
    // Page 3 of 20 skips (3 - 1) * 20 = 40 rows; 41 rows need 3 pages, since the last one is begun
    // by a single row.
    const Paging third = call("/x?page=3&pageSize=20").paging(MalformedPaging::refuse);
    EXPECT_EQ(third.offset(), 40U);
    EXPECT_EQ(third.pageCount(0), 0U);
    EXPECT_EQ(third.pageCount(41), 3U);
    try {
        call("/x?page=abc").paging(MalformedPaging::refuse);
        ADD_FAILURE() << "a malformed page is refused";
    } catch (const ConfigError& error) {
        EXPECT_STREQ(error.what(), "Invalid pagination");
    }
}

TEST_F(RouteCallTest, ProjectExistsTest) {
    temp.put("projects", object({{"id", "p1"}}));
    temp.put("projects", object({{"id", "gone"}, {"status", "deleted"}}));
    const RouteCall& c = call("/x");
    EXPECT_FALSE(c.checkProjectExists("p1"));
    // An empty id, a deleted project and an id without a row all get the same reply.
    for (const char* missing : {"", "gone", "nowhere"}) {
        const std::optional<HttpResponse> refusal = c.checkProjectExists(missing);
        ASSERT_TRUE(refusal) << missing;
        EXPECT_EQ(refusal->status, 404);
        EXPECT_EQ(refusal->body, R"({"code":"project_not_found","error":"project_not_found","ok":false})");
    }
}

TEST_F(RouteCallTest, RecordProjectFromOneRowOrRefusedForTwo) {
    // `twice` has rows in two projects, and the deleted one still counts, so the id alone cannot
    // name its project.
    temp.put("tasks", object({{"id", "solo"}}), "p1");
    temp.put("tasks", object({{"id", "twice"}}), "p1");
    temp.put("tasks", object({{"id", "twice"}, {"status", "deleted"}}), "p2");
    struct Case {
        std::string projectId, recordId, project, code;
    };
    const std::vector<Case> cases = {
        {"", "solo", "p1", ""},          {"", "twice", "", "project_required"},
        {"named", "twice", "named", ""},  // a named project is taken as it is
        {"", "unknown", "", ""},         {"", "", "", ""},
    };
    for (const Case& c : cases) {
        // The starting value shows that the out parameter is written even when the result is "",
        // as for an unknown id.
        std::string project = "unchanged";
        const std::optional<HttpResponse> refusal =
            call("/x", "{}", c.projectId).resolveRecordProject("tasks", c.recordId, project);
        EXPECT_EQ(codeOf(refusal), c.code) << c.recordId;
        if (refusal) {
            EXPECT_EQ(refusal->status, 409);
        } else {
            EXPECT_EQ(project, c.project) << c.recordId;
        }
    }
}

TEST_F(RouteCallTest, FindRecordInTheProjectElseAcrossProjects) {
    temp.put("receipts", object({{"id", "r1"}, {"n", 1}}), "p1");
    temp.put("receipts", object({{"id", "r2"}, {"n", 2}}), "p1");
    temp.put("receipts", object({{"id", "r2"}, {"n", 3}}), "p2");
    JsonValue record;
    EXPECT_FALSE(call("/x").findRecord("receipts", "r1", record));
    // `n` tells the rows apart: 1 is r1, 2 and 3 are r2 in p1 and p2.
    EXPECT_EQ(unsignedMember(record, "n", 0), 1U);
    EXPECT_EQ(codeOf(call("/x").findRecord("receipts", "r2", record)), "project_required");
    EXPECT_FALSE(call("/x", "{}", "p2").findRecord("receipts", "r2", record));
    EXPECT_EQ(unsignedMember(record, "n", 0), 3U);
    EXPECT_FALSE(call("/x", "{}", "p2").findRecord("receipts", "r1", record)) << "a named project is not left";
    // `record` still held p2's r2 before this lookup, so null shows that a miss clears it without
    // a refusal.
    EXPECT_TRUE(record.isNull());
}

TEST(RouteReplies, Shapes) {
    const JsonValue record = parseJson(R"({"id":"t1","keyHash":"secret-hash","name":"n"})");
    // The record goes out whole under both names, `keyHash` included; leaving members out is a
    // separate step through withoutMembers.
    EXPECT_EQ(recordReply(record).body,
              R"({"item":{"id":"t1","keyHash":"secret-hash","name":"n"},"ok":true,)"
              R"("record":{"id":"t1","keyHash":"secret-hash","name":"n"},"source":"sqlite"})");
    const JsonValue withId = parseJson(recordReplyWithId(parseJson(R"({"a":1})"), "task", "t1").body);
    EXPECT_EQ(serializeJson(withId),
              R"({"id":"t1","item":{"a":1},"ok":true,"record":{"a":1},"source":"sqlite","task":{"a":1}})");
    EXPECT_EQ(listReply("projects", {parseJson("{}"), parseJson("[1]")}).body,
              R"({"ok":true,"projects":[{},[1]],"source":"sqlite"})");
    EXPECT_EQ(flagReply("deleted").body, R"({"deleted":true,"ok":true,"source":"sqlite"})");
    // The flag is set over the extra members: `updated` comes in as false and goes out as true.
    EXPECT_EQ(flagReply("updated", object({{"status", "active"}, {"updated", false}})).body,
              R"({"ok":true,"source":"sqlite","status":"active","updated":true})");
    // A name the record lacks is ignored, and a value that is no object passes through unchanged.
    EXPECT_EQ(serializeJson(withoutMembers(record, {"keyHash", "absent"})), R"({"id":"t1","name":"n"})");
    EXPECT_EQ(serializeJson(withoutMembers(parseJson("[1]"), {"keyHash"})), "[1]");
    EXPECT_EQ(serializeJson(JsonValue(sameValueUnder(parseJson("2"), {"project", "item"}))),
              R"({"item":2,"project":2})");
}

}  // namespace
}  // namespace tarnwick::server
