/*
 * Checks the memory endpoint that shows a record or pathway and applies a moderation action to it,
 * along with what recall returns afterwards. A request is resolved to a stored row by id, or else
 * by session, and only then are method and action judged. An accepted action writes the new status
 * to that row and, for a pathway, adds or removes its `recall_index` row. The tests therefore look
 * at three places: the reply, the stored record and the index, with recall as the outcome a user
 * would see.
 */
#include "server/context/memory_moderation.h"

#include <gtest/gtest.h>

#include <string>

#include "server/context/memory_recall.h"
#include "server/core/json_serializer.h"
#include "tests/context/context_test_support.h"

namespace tarnwick::server {
namespace {

// Starts each test with one memory record and one pathway derived from it, both active.
class ModerationTest : public testing::ContextStoreTest {
protected:
    // The index row is seeded separately from the pathway record, with the same user and text, so
    // that recall can find the pathway before any action has run.
    void SetUp() override {
        ContextStoreTest::SetUp();
        put("memory", "p", "{\"id\":\"m1\",\"sessionKeyHash\":\"s1\",\"status\":\"active\"}");
        // `sourceMemoryId` ties the pathway to `m1`; this is the link by which rejecting the
        // memory hides the pathway.
        put("pathways", "p",
            "{\"id\":\"pw\",\"userId\":\"u1\",\"memoryText\":\"deploy with care\","
            "\"sourceMemoryId\":\"m1\",\"status\":\"active\"}");
        indexRow("p", "u1", "pw", "deploy with care");
    }

    // Parameters can come from the query or the JSON payload, so both are open to the test.
    // Passing an empty `project` asks without naming one.
    HttpResponse call(const std::string& method, const std::string& query, const std::string& payload = "{}",
                      std::string_view project = "p") {
        return handleMemory(*store, project, request(method, query), json(payload));
    }

    // Counts over all projects and users, so a row written under the wrong one shows up as well.
    std::int64_t indexRows(const std::string& id) {
        return queryInt("SELECT count(*) FROM recall_index WHERE id='" + id + "'");
    }

    // The number of items recall gives `u1` for a word of the seeded text: 1 while the pathway is
    // visible, 0 once it is hidden.
    std::size_t recalled() {
        return recallMemories(*store, "p", json("{\"userId\":\"u1\",\"query\":\"deploy\"}"))
            .member("items")
            .asArray()
            .size();
    }
};

// Actions and the statuses they lead to are different words, and matching is exact: `Trust` has no
// status, which the handler turns into `invalid_memory_action`.
TEST(MemoryActionStatus, Vocabulary) {
    EXPECT_EQ(memoryActionStatus("trust"), "active");
    EXPECT_EQ(memoryActionStatus("candidate"), "candidate");
    EXPECT_EQ(memoryActionStatus("quarantine"), "quarantined");
    EXPECT_EQ(memoryActionStatus("reject"), "rejected");
    EXPECT_FALSE(memoryActionStatus("Trust"));
    EXPECT_FALSE(memoryActionStatus(""));
}

TEST_F(ModerationTest, ShowFindsByAnyIdOrSession) {
    // Four parameter names reach the same row. In the second query the empty `memoryId` must be
    // skipped, not taken as an id that matches nothing.
    for (const char* query : {"memoryId=pw", "memoryId=&pathwayId=pw", "id=pw", "recordId=pw"}) {
        const HttpResponse response = call("GET", query);
        EXPECT_EQ(response.status, 200) << query;
        const JsonValue reply = body(response);
        EXPECT_EQ(stringMember(reply.member("item"), "memoryText"), "deploy with care") << query;
        // The same row is given under three members, `item`, `pathway` and the one-element
        // `items`, and the copies must not drift apart.
        EXPECT_EQ(serializeJson(reply.member("pathway")), serializeJson(reply.member("item")));
        // Fatal on purpose: the next line indexes the array.
        ASSERT_EQ(reply.member("items").asArray().size(), 1U);
        EXPECT_EQ(serializeJson(reply.member("items").asArray()[0]), serializeJson(reply.member("item")));
        EXPECT_TRUE(reply.member("ok").asBool(false));
        EXPECT_EQ(stringMember(reply, "source"), "sqlite");
    }
    // The first non-empty id parameter wins, query before payload.
    EXPECT_EQ(stringMember(body(call("GET", "memoryId=m1&pathwayId=pw")).member("item"), "id"), "m1");
    // Holds across parameter names: `recordId` in the query beats `id` in the payload.
    EXPECT_EQ(stringMember(body(call("GET", "recordId=pw", "{\"id\":\"m1\"}")).member("item"), "id"), "m1");
    EXPECT_EQ(stringMember(body(call("GET", "id=m1", "{\"id\":\"pw\"}")).member("item"), "id"), "m1");
    // No id: the memory record of the session, also from the payload.
    const JsonValue bySession = body(call("GET", "", "{\"sessionKeyHash\":\"s1\"}"));
    // The session leads to the memory record `m1`, not to the pathway derived from it.
    EXPECT_EQ(stringMember(bySession.member("item"), "id"), "m1");
    // An id that matches nothing falls back to the session.
    EXPECT_EQ(stringMember(body(call("GET", "id=nope&sessionKeyHash=s1")).member("item"), "id"), "m1");
}

// Ids are looked up among pathways and memory records together, so one id in both kinds names two
// rows. Naming the project does not settle it: the answer is 409 with the same code either way.
TEST_F(ModerationTest, AnIdUsedByAPathwayAndAMemoryRecordIsAmbiguous) {
    put("memory", "p", "{\"id\":\"pw\",\"sessionKeyHash\":\"s9\"}");
    for (const std::string_view project : {std::string_view("p"), std::string_view("")}) {
        const HttpResponse response = call("GET", "id=pw", "{}", project);
        EXPECT_EQ(response.status, 409) << project;
        EXPECT_EQ(response.body, "{\"code\":\"project_required\",\"ok\":false,\"source\":\"sqlite\"}") << project;
    }
}

// The rows fix the order of the checks. An unknown id gives 404 even with a bogus action or the
// wrong method; for a known id, an action sent with anything but POST gives 405; only a POST gets
// as far as the 400 for an unknown action.
TEST_F(ModerationTest, ErrorReplies) {
    // Shares session `s1` with `m1` in another project, so a session lookup without a project
    // finds two records and is answered with 409.
    put("memory", "q", "{\"id\":\"m2\",\"sessionKeyHash\":\"s1\"}");
    const struct {
        const char* method;
        const char* query;
        std::string_view project;
        int status;
        const char* code;
    } cases[] = {
        {"GET", "sessionKeyHash=s1", "", 409, "project_required"},
        {"GET", "id=nope", "p", 404, "memory_not_found"},
        {"POST", "id=nope&action=bogus", "p", 404, "memory_not_found"},
        {"GET", "id=nope&action=trust", "p", 404, "memory_not_found"},
        {"GET", "", "p", 404, "memory_not_found"},
        {"GET", "id=pw&action=trust", "p", 405, "method_not_allowed"},
        {"PATCH", "id=pw&action=trust", "p", 405, "method_not_allowed"},
        {"DELETE", "id=pw&action=reject", "p", 405, "method_not_allowed"},
        {"POST", "id=pw&action=Trust", "p", 400, "invalid_memory_action"},
    };
    for (const auto& c : cases) {
        const HttpResponse response = call(c.method, c.query, "{}", c.project);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.query;
        EXPECT_EQ(response.body, std::string("{\"code\":\"") + c.code + "\",\"ok\":false,\"source\":\"sqlite\"}")
            << c.method << " " << c.query;
    }
    // None of the refused calls above may have left a trace on the pathway they named.
    EXPECT_EQ(stringMember(store->getRecord("pathways", "p", "pw"), "status"), "active");
    EXPECT_EQ(indexRows("pw"), 1);

    // The same session asked for within one project gives that project's record.
    EXPECT_EQ(stringMember(body(call("GET", "sessionKeyHash=s1", "{}", "q")).member("item"), "id"), "m2");
    // The same id in two projects, asked for with no project.
    put("pathways", "q", "{\"id\":\"pw\",\"userId\":\"u1\",\"memoryText\":\"x\"}");
    // The conflict is between projects here, with both rows pathways, unlike the clash between
    // kinds tested above.
    EXPECT_EQ(call("GET", "id=pw", "{}", "").status, 409);
}

TEST_F(ModerationTest, QuarantineAndTrustKeepIndexInStep) {
    // Makes sure the pathway can be recalled at all; otherwise the later zeros would prove
    // nothing.
    ASSERT_EQ(recalled(), 1U);
    HttpResponse response = call("POST", "", "{\"pathwayId\":\"pw\",\"action\":\"quarantine\"}");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body,
              "{\"ok\":true,\"projectId\":\"p\",\"source\":\"sqlite\",\"status\":\"quarantined\","
              "\"statusLabel\":\"quarantined\",\"updated\":true}");
    EXPECT_EQ(stringMember(store->getRecord("pathways", "p", "pw"), "status"), "quarantined");
    EXPECT_EQ(indexRows("pw"), 0);
    EXPECT_EQ(recalled(), 0U);

    // Trusting twice must still leave one index row, so the row is replaced and not appended.
    // `candidate` keeps the row too: only quarantine and reject take it away.
    for (const char* action : {"trust", "trust", "candidate"}) {
        response = call("POST", std::string("id=pw&action=") + action);
        EXPECT_EQ(response.status, 200) << action;
        EXPECT_EQ(indexRows("pw"), 1) << action;
    }
    EXPECT_EQ(stringMember(store->getRecord("pathways", "p", "pw"), "status"), "candidate");
    // Quarantine removed the seeded row, so this one was rebuilt from the stored pathway; its
    // project, user and text must all match.
    EXPECT_EQ(queryInt("SELECT count(*) FROM recall_index WHERE id='pw' AND project='p' AND "
                       "user='u1' AND text='deploy with care'"),
              1);
    // The status is now `candidate`, so recall is not limited to active pathways.
    EXPECT_EQ(recalled(), 1U);

    call("POST", "id=pw&action=reject");
    EXPECT_EQ(indexRows("pw"), 0);
    EXPECT_EQ(recalled(), 0U);
}

// Recall has to look at the source memory's status as well as at the index, since rejecting a
// memory does not touch the index rows of its pathways.
TEST_F(ModerationTest, RejectedMemoryHidesItsPathways) {
    const HttpResponse response = call("POST", "memoryId=m1&action=reject");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(stringMember(store->getRecord("memory", "p", "m1"), "status"), "rejected");
    EXPECT_EQ(indexRows("m1"), 0);
    EXPECT_EQ(indexRows("pw"), 1);  // the pathway keeps its row, recall passes it over
    EXPECT_EQ(recalled(), 0U);
}

TEST_F(ModerationTest, WritesBackUnderTheRowsOwnKindAndProject) {
    // A memory record that happens to carry a text memoryText stays a memory
    // record and gets no index row.
    put("memory", "p", "{\"id\":\"m3\",\"memoryText\":\"looks like a pathway\"}");
    // The kind has to come from the row that was found. Guessing it from the presence of a text
    // `memoryText` would create a second record under `pathways`.
    ASSERT_EQ(call("POST", "id=m3&action=trust").status, 200);
    EXPECT_EQ(stringMember(store->getRecord("memory", "p", "m3"), "status"), "active");
    EXPECT_TRUE(store->getRecord("pathways", "p", "m3").isNull());
    EXPECT_EQ(indexRows("m3"), 0);

    // A pathway without a text memoryText stays a pathway.
    put("pathways", "p", "{\"id\":\"pw2\",\"userId\":\"u1\",\"memoryText\":7}");
    ASSERT_EQ(call("POST", "id=pw2&action=trust").status, 200);
    EXPECT_EQ(stringMember(store->getRecord("pathways", "p", "pw2"), "status"), "active");
    EXPECT_TRUE(store->getRecord("memory", "p", "pw2").isNull());
    // No index row was seeded for `pw2`, so trust wrote this one even though `memoryText` is a
    // number.
    EXPECT_EQ(indexRows("pw2"), 1);

    // A body whose projectId member disagrees with its row is written back to
    // its row, and the index row follows the row's project.
    exec("UPDATE records SET body=json_set(body,'$.projectId','other') WHERE kind='pathways' AND id='pw'");
    // The body now says `other` while the row's project column still says `p`. Following the body
    // would save a copy under `other` and leave the index row in `p` behind.
    const HttpResponse response = call("POST", "id=pw&action=quarantine");
    EXPECT_EQ(stringMember(body(response), "projectId"), "p");
    EXPECT_EQ(stringMember(store->getRecord("pathways", "p", "pw"), "status"), "quarantined");
    EXPECT_TRUE(store->getRecord("pathways", "other", "pw").isNull());
    EXPECT_EQ(indexRows("pw"), 0);
}

// Ids and projects are byte strings: one holding a NUL byte is moderated
// under its whole value, never under the part before the NUL.
TEST_F(ModerationTest, IdAndProjectWithNulBytesAreWrittenWhole) {
    using namespace std::string_literals;
    // The `s` suffix keeps the full length; built from a plain literal, the string would stop at
    // the NUL and the test would check nothing.
    const std::string project = "nul\0project"s;
    const std::string id = "a\0b"s;
    put("pathways", project,
        "{\"id\":\"a\\u0000b\",\"userId\":\"u1\",\"memoryText\":\"nul pathway\",\"status\":\"active\"}");
    indexRow(project, "u1", id, "nul pathway");
    // Binds the values because SQLite reads statement text only up to its first NUL, so they could
    // not be written into the SQL itself.
    const auto count = [this](const char* sql, std::string_view first, std::string_view second) {
        Statement statement(store->connection(), sql);
        bindText(statement.handle, 1, first);
        bindText(statement.handle, 2, second);
        // Stays an EXPECT: a fatal assertion cannot be used in a lambda that returns a value.
        EXPECT_TRUE(statement.step());
        return sqlite3_column_int64(statement.handle, 0);
    };
    const auto indexRowsOf = [&] {
        return count(
            "SELECT count(*) FROM recall_index WHERE project=? AND id=? AND user='u1' AND "
            "text='nul pathway'",
            project, id);
    };
    // Taken after seeding, as the baseline for the checks below: moderation updates a row in
    // place, so the number of records must not change.
    const std::int64_t records = queryInt("SELECT count(*) FROM records");

    HttpResponse response = call("POST", "", "{\"id\":\"a\\u0000b\",\"action\":\"quarantine\"}", project);
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(stringMember(body(response), "projectId"), project);
    const JsonValue stored = store->getRecord("pathways", project, id);
    EXPECT_EQ(stringMember(stored, "status"), "quarantined");
    EXPECT_EQ(stringMember(stored, "id"), id);
    EXPECT_EQ(indexRowsOf(), 0);
    // No stray record under the cut id or project.
    EXPECT_EQ(queryInt("SELECT count(*) FROM records"), records);
    // `a` and `nul` are what would remain of the id and project if either were cut at the NUL.
    EXPECT_EQ(count("SELECT count(*) FROM records WHERE id=? OR project=?", "a", "nul"), 0);

    response = call("POST", "", "{\"id\":\"a\\u0000b\",\"action\":\"trust\"}", project);
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(stringMember(store->getRecord("pathways", project, id), "status"), "active");
    EXPECT_EQ(indexRowsOf(), 1);
    // The two rows are the fixture's own for `pw` and the one just written again, so none went in
    // under a shortened key.
    EXPECT_EQ(queryInt("SELECT count(*) FROM recall_index"), 2);
    EXPECT_EQ(queryInt("SELECT count(*) FROM records"), records);
}

}  // namespace
}  // namespace tarnwick::server
