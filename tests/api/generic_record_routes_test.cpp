// The generic record routes, the admin lists and the admin details as a
// client sees them: the real front and router on a loopback port, called
// with the owner token or a client's API key.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/core/json_serializer.h"
#include "tests/api/api_test_support.h"

namespace tarnwick::server {
namespace {

using testing::codeOf;
using testing::isLowerHex;
using testing::jsonOf;
using testing::jsonText;
using testing::LoopbackApi;
using testing::object;
using testing::WireReply;

// The ids of a list reply's items, in order, space-separated.
std::string idsOf(const JsonValue& reply) {
    // The separator goes in front of every id but the first, so an empty list gives an empty
    // string and the ids a and b give "a b". Comparing with one such string checks the count and
    // the order of the items together.
    std::string ids;
    for (const JsonValue& item : reply.member("items").asArray())
        ids += (ids.empty() ? "" : " ") + item.member("id").asString();
    return ids;
}

// The six rows the generic routes serve: name, record kind, list key.
struct Row {
    // Every other name is built from this one: the routes (decision gives decisionCreate and
    // decisionsList), the row's own id member (decisionId) and the reply member that carries the
    // record.
    std::string name;
    // The kind the record is stored under, used only to read the store directly.
    std::string kind;
    // The member of a list reply that repeats items. It is separate from kind because the two
    // differ for context, which is stored as context but listed as contexts.
    std::string listKey;
};
const std::vector<Row> kRows = {
    {"decision", "decisions", "decisions"},          {"task", "tasks", "tasks"},
    {"response", "responses", "responses"},          {"context", "context", "contexts"},
    {"receiptRule", "receiptRules", "receiptRules"}, {"team", "teams", "teams"},
};

// Each test gets a fixture of its own, holding two active projects, p1 and p2, and a project named
// gone whose status is deleted. Records go in through putRecord or through the routes with post,
// and stored reads the store directly, so a test can compare what a reply says with what was kept.
class GenericRecordRoutes : public ::testing::Test {
protected:
    // Runs after the api member is constructed, so the store is there to take the projects.
    void SetUp() override {
        putProject("p1");
        putProject("p2");
        api.temp().put("projects", object({{"id", "gone"}, {"status", "deleted"}}));
    }
    // Unlike putRecord, this passes no project argument, because the record is itself the project.
    void putProject(std::string_view id) { api.temp().put("projects", object({{"id", id}, {"status", "active"}})); }
    // Writes past the routes and their checks. That allows states a route refuses to make, such as
    // a decision in the deleted project.
    void putRecord(std::string_view kind, std::string_view project, JsonObject body) {
        api.temp().put(kind, std::move(body), project);
    }

    // Sends with the owner token and checks nothing, so a caller whose later steps need success
    // has to test the status itself.
    WireReply post(const std::string& route, JsonObject body) {
        return api.asOwner("POST", route, jsonText(std::move(body)));
    }
    // A null value means that the store holds no such record; the tests rely on this to show that
    // a refused call wrote nothing.
    JsonValue stored(std::string_view kind, std::string_view project, std::string_view id) {
        return api.store().getRecord(kind, project, id);
    }

    // The serving process's request bound, so that a body over the record
    // bound reaches the store.
    LoopbackApi api{[](LocalConfig& config) { config.server.maxRequestBytes = 4194304; }};
};

// The steps build on each other: the id made by the first create is used by the later update, get,
// list and delete, and the last count relies on the two extra records left in p1. All rows share
// one store, so the record ids that are not made by the server carry the row name where they
// matter.
TEST_F(GenericRecordRoutes, FiveFormsOfEveryRow) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const std::string idMember = row.name + "Id";

        // A create without id makes one, with the default status and the row's own id member.
        const WireReply created =
            post(row.name + "Create", object({{"projectId", "p1"}, {"title", "first"}, {"note", "kept"}}));
        // The rest of the test needs the new id, so a failed create stops here instead of causing
        // a row of follow-on failures.
        ASSERT_EQ(created.status, 200) << created.body;
        const JsonValue reply = jsonOf(created);
        const std::string id = reply.member("id").asString();
        EXPECT_TRUE(isLowerHex(id, 32)) << id;
        const JsonValue& record = reply.member("record");
        // The same record appears under three reply members: record, item and the row name.
        // Comparing serialized text covers all members at once.
        EXPECT_EQ(serializeJson(reply.member("item")), serializeJson(record));
        EXPECT_EQ(serializeJson(reply.member(row.name)), serializeJson(record));
        EXPECT_EQ(record.member("id").asString(), id);
        EXPECT_EQ(record.member(idMember).asString(), id);
        EXPECT_EQ(record.member("status").asString(), "active");
        EXPECT_EQ(record.member("projectId").asString(), "p1");
        EXPECT_FALSE(record.member("createdAt").asString().empty()) << "the reply is the record read back";
        EXPECT_EQ(record.member("accountId").asString(), api.store().accountId);
        // Compares with the store itself, so the reply cannot show anything that was not kept.
        EXPECT_EQ(serializeJson(stored(row.kind, "p1", id)), serializeJson(record));

        // A create naming the record works on it: members not sent stay.
        const WireReply again =
            post(row.name + "Create", object({{"projectId", "p1"}, {idMember, id}, {"title", "second"}}));
        ASSERT_EQ(again.status, 200) << again.body;
        EXPECT_EQ(stored(row.kind, "p1", id).member("title").asString(), "second");
        EXPECT_EQ(stored(row.kind, "p1", id).member("note").asString(), "kept");
        // An equal createdAt shows that the second create changed the existing record and did not
        // replace it with a new one.
        EXPECT_EQ(stored(row.kind, "p1", id).member("createdAt").asString(), record.member("createdAt").asString());

        // The dashboard's admin-prefixed update, and an update of a missing id.
        std::string adminUpdate = "admin" + row.name + "Update";
        // Index 5 is the first letter after "admin", so "admindecisionUpdate" becomes
        // "adminDecisionUpdate". The arithmetic needs a lower-case letter there, which every row
        // name has; the inner capital of receiptRule stays as it is.
        adminUpdate[5] = static_cast<char>(adminUpdate[5] - 'a' + 'A');
        const WireReply updated = post(adminUpdate, object({{"projectId", "p1"}, {"id", id}, {"status", "archived"}}));
        ASSERT_EQ(updated.status, 200) << updated.body;
        EXPECT_EQ(jsonOf(updated).member("id").asString(), id);
        EXPECT_EQ(jsonOf(updated).member(row.name).member("status").asString(), "archived");
        const WireReply missing =
            post(row.name + "Update", object({{"projectId", "p1"}, {"id", "nope"}, {"title", "x"}}));
        EXPECT_EQ(missing.status, 404);
        EXPECT_EQ(codeOf(missing), "record_not_found");
        EXPECT_TRUE(stored(row.kind, "p1", "nope").isNull()) << "a refused update writes nothing";

        // Get, by either id parameter.
        for (const std::string& query : {"id=" + id, idMember + "=" + id}) {
            const WireReply got = api.asOwner("GET", row.name + "Get?projectId=p1&" + query);
            ASSERT_EQ(got.status, 200) << got.body;
            // The store is read again because the status has become archived since the create; the
            // reply must show the record as it is now.
            EXPECT_EQ(serializeJson(jsonOf(got).member(row.name)), serializeJson(stored(row.kind, "p1", id)));
            EXPECT_EQ(serializeJson(jsonOf(got).member("item")), serializeJson(stored(row.kind, "p1", id)));
        }

        // A list with paging and search.
        post(row.name + "Create", object({{"projectId", "p1"}, {"id", "b-" + row.name}, {"title", "needle 50%"}}));
        // A near miss for the search below: "needle 5" does not contain "needle 50%".
        post(row.name + "Create", object({{"projectId", "p1"}, {"id", "c-" + row.name}, {"title", "needle 5"}}));
        // This title also holds "needle", but in p2, so neither the totals nor the search over p1
        // may count it.
        post(row.name + "Create", object({{"projectId", "p2"}, {"id", "other"}, {"title", "needle"}}));
        const JsonValue first = jsonOf(api.asOwner("GET", row.name + "sList?projectId=p1&pageSize=2"));
        const JsonValue last = jsonOf(api.asOwner("GET", row.name + "sList?projectId=p1&pageSize=2&page=2"));
        // p1 now holds three records, the archived one among them. Three records in pages of 2
        // make 2 pages, the first with two items and the second with one.
        EXPECT_EQ(last.member("total").asNumber(0), 3);
        EXPECT_EQ(last.member("totalPages").asNumber(0), 2);
        EXPECT_EQ(last.member("page").asNumber(0), 2);
        EXPECT_EQ(first.member("items").asArray().size(), 2u);
        EXPECT_EQ(last.member("items").asArray().size(), 1u);
        // The ids of both pages are joined and sorted before the comparison, so the check is that
        // paging neither loses nor repeats a record; the order of the list is left open.
        std::vector<std::string> listed;
        for (const JsonValue* page : {&first, &last}) {
            for (const JsonValue& item : page->member("items").asArray())
                listed.push_back(item.member("id").asString());
        }
        std::sort(listed.begin(), listed.end());
        std::vector<std::string> expected = {id, "b-" + row.name, "c-" + row.name};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected) << "p2's record is not listed";
        EXPECT_EQ(serializeJson(last.member(row.listKey)), serializeJson(last.member("items")));
        // The list form takes its parameters from a POST body as well. The search is in upper case
        // and the stored title in lower case, so a match shows that case is ignored.
        const JsonValue found =
            jsonOf(post(row.name + "sList", object({{"projectId", "p1"}, {"search", "NEEDLE 50%"}})));
        EXPECT_EQ(idsOf(found), "b-" + row.name);

        // Delete removes the row.
        const WireReply deleted = post(row.name + "Delete", object({{"projectId", "p1"}, {"id", id}}));
        ASSERT_EQ(deleted.status, 200) << deleted.body;
        EXPECT_TRUE(jsonOf(deleted).member("deleted").asBool(false));
        // The project is named, so a missing id gives record_not_found. Without projectId an id
        // that no project holds gives project_not_found, as the next test shows.
        EXPECT_EQ(codeOf(api.asOwner("GET", row.name + "Get?projectId=p1&id=" + id)), "record_not_found");
        // Deleting is not silently repeatable: the second call finds no record and is answered
        // with 404.
        const WireReply deleteAgain = post(row.name + "Delete", object({{"projectId", "p1"}, {"id", id}}));
        EXPECT_EQ(deleteAgain.status, 404);
        EXPECT_EQ(codeOf(deleteAgain), "record_not_found");

        // The mutation forms refuse GET before anything else.
        for (const char* form : {"Create", "Update", "Delete"}) {
            // The query names a valid project and a title, which would be enough for a create by
            // POST, so only the method can be the reason for the refusal.
            const WireReply get = api.asOwner("GET", row.name + form + "?projectId=p1&title=x");
            EXPECT_EQ(get.status, 405) << form;
            EXPECT_EQ(codeOf(get), "method_not_allowed") << form;
        }
        // Three records less the deleted one leave the b- and c- records, so the refused GET forms
        // neither added nor removed anything.
        EXPECT_EQ(jsonOf(api.asOwner("GET", row.name + "sList?projectId=p1")).member("total").asNumber(0), 2);
    }
}

// A request that names a project is held to it; one that does not has its project looked up from
// the record id. The records below cover an id held by one project, by two, and by a deleted
// project.
TEST_F(GenericRecordRoutes, ProjectComesFromTheRequestOrTheRecord) {
    putRecord("decisions", "p1", object({{"id", "only-p1"}, {"title", "one"}}));
    putRecord("decisions", "p1", object({{"id", "both"}}));
    putRecord("decisions", "p2", object({{"id", "both"}, {"status", "deleted"}}));
    // Put directly, because a create in this project is refused, as the check further down shows.
    putRecord("decisions", "gone", object({{"id", "in-gone"}}));

    struct Case {
        std::string query;
        int status;
        // The expected error code, empty where the request succeeds.
        std::string code;
    };
    // A named project is final: only-p1 with projectId=p2 is not found although p1 holds it.
    // Without projectId the number of projects holding the id decides: one is used, two give 409
    // and none gives 404.
    const Case cases[] = {
        {"id=only-p1", 200, ""},  // the one project holding the id
        {"decisionId=only-p1", 200, ""},
        {"id=both", 409, "project_required"},      // two projects, whatever their statuses
        {"id=both&projectId=p2", 200, ""},         // named: read whatever its status
        {"id=unknown", 404, "project_not_found"},  // no project can be found for it
        {"", 404, "project_not_found"},
        {"id=only-p1&projectId=p2", 404, "record_not_found"},
        {"id=only-p1&projectId=nowhere", 404, "project_not_found"},
        {"id=in-gone", 404, "project_not_found"},  // its project is deleted
    };
    for (const Case& c : cases) {
        const WireReply reply = api.asOwner("GET", "decisionGet?" + c.query);
        EXPECT_EQ(reply.status, c.status) << c.query << " " << reply.body;
        EXPECT_EQ(codeOf(reply), c.code) << c.query;
    }
    EXPECT_EQ(jsonOf(api.asOwner("GET", "decisionGet?id=only-p1")).member("decision").member("title").asString(),
              "one");

    // Changes find their project the same way, and refusals change nothing.
    EXPECT_EQ(post("decisionUpdate", object({{"id", "only-p1"}, {"title", "found"}})).status, 200);
    EXPECT_EQ(stored("decisions", "p1", "only-p1").member("title").asString(), "found");
    // Both p1 and p2 hold this id, so the delete has no single target and must leave p1's record
    // in place.
    EXPECT_EQ(codeOf(post("decisionDelete", object({{"id", "both"}}))), "project_required");
    EXPECT_FALSE(stored("decisions", "p1", "both").isNull());
    // There is neither a projectId nor a record id to find a project from.
    EXPECT_EQ(codeOf(post("decisionCreate", object({{"title", "nowhere"}}))), "project_not_found");
    // A deleted project is refused with the same code as one that cannot be found.
    EXPECT_EQ(codeOf(post("decisionCreate", object({{"projectId", "gone"}, {"title", "x"}}))), "project_not_found");

    // A list needs a project; the admin lists do not.
    putRecord("responses", "p1", object({{"id", "r1"}}));
    const WireReply responses = api.asOwner("GET", "responsesList");
    EXPECT_EQ(responses.status, 404);
    EXPECT_EQ(codeOf(responses), "project_not_found");
    EXPECT_EQ(idsOf(jsonOf(api.asOwner("GET", "responsesList?projectId=p1"))), "r1");
    const JsonValue everywhere = jsonOf(api.asOwner("GET", "adminDecisions"));
    // The three are only-p1, p1's both and in-gone. The last one counts although its project is
    // deleted; p2's both is left out for its own status.
    EXPECT_EQ(everywhere.member("total").asNumber(0), 3) << "all projects, the deleted record left out";
    EXPECT_EQ(everywhere.member("decisions").asArray().size(), 3u);
    // The default of -1 makes a reply without a total fail, where 0 would let it pass. p2 holds
    // nothing but a deleted record, and a project that does not exist gives an empty list, not an
    // error.
    EXPECT_EQ(jsonOf(api.asOwner("GET", "adminDecisions?projectId=p2")).member("total").asNumber(-1), 0);
    EXPECT_EQ(jsonOf(api.asOwner("GET", "adminDecisions?projectId=nowhere")).member("total").asNumber(-1), 0);
}

TEST_F(GenericRecordRoutes, AdminListsAndDetails) {
    // A rejected status does not hide a receipt: it is listed and can be read by id.
    putRecord("receipts", "p1", object({{"id", "unique"}, {"status", "rejected"}}));
    // The same id goes into p1 and p2, so that a detail read by id alone is ambiguous.
    putRecord("receipts", "p1", object({{"id", "twice"}}));
    putRecord("receipts", "p2", object({{"id", "twice"}}));
    // The list below must drop memoryFacts from this record.
    putRecord("memory", "p1", object({{"id", "m1"}, {"memoryFacts", JsonValue(JsonArray{JsonValue("bulky")})}}));
    // The detail read below must still return tokenizedFile.
    putRecord("context", "p2", object({{"id", "c1"}, {"tokenizedFile", "bulky"}}));
    putRecord("tasks", "p1", object({{"id", "t1"}}));

    struct ListCase {
        std::string route;
        std::string listKey;
        // The expected ids in reply order, as idsOf joins them.
        std::string ids;
    };
    // Of the two receipts named twice only p1's is listed, and it comes before unique although
    // unique was put first. The memory and context lists name no project and find records in p1
    // and p2.
    const ListCase lists[] = {
        {"adminReceipts?projectId=p1", "receipts", "twice unique"},
        {"adminProjectMemory", "memories", "m1"},
        {"adminContext", "contexts", "c1"},
        {"adminTasks?projectId=p1", "tasks", "t1"},
    };
    for (const ListCase& c : lists) {
        const JsonValue reply = jsonOf(api.asOwner("GET", c.route));
        EXPECT_EQ(idsOf(reply), c.ids) << c.route;
        EXPECT_EQ(serializeJson(reply.member(c.listKey)), serializeJson(reply.member("items"))) << c.route;
    }
    // Listed items lose their bulky members; a detail read keeps them.
    const JsonValue memories = jsonOf(api.asOwner("GET", "adminProjectMemory"));
    EXPECT_TRUE(memories.member("items").asArray().at(0).member("memoryFacts").isNull());
    // No project is named: c1 exists only in p2, and its id is enough to find it.
    EXPECT_EQ(jsonOf(api.asOwner("GET", "adminContextDetail?id=c1")).member("item").member("tokenizedFile").asString(),
              "bulky");

    struct DetailCase {
        std::string query;
        int status;
        std::string code;
    };
    // An id held by two projects needs projectId here as it does for decisionGet, but an id that
    // nothing holds gives record_not_found, where decisionGet gives project_not_found. In the
    // second case recordId alone would give 409, so the 200 shows that id was used.
    const DetailCase details[] = {
        {"recordId=unique", 200, ""},           // unique in the store, any status
        {"id=unique&recordId=twice", 200, ""},  // id wins
        {"recordId=twice", 409, "project_required"},
        {"recordId=twice&projectId=p2", 200, ""},
        {"recordId=unique&projectId=p2", 404, "record_not_found"},
        {"recordId=missing", 404, "record_not_found"},
        {"", 404, "record_not_found"},
    };
    for (const DetailCase& c : details) {
        const WireReply reply = api.asOwner("GET", "adminReceipt?" + c.query);
        EXPECT_EQ(reply.status, c.status) << c.query << " " << reply.body;
        if (c.code.empty()) {
            EXPECT_EQ(serializeJson(jsonOf(reply).member("record")), serializeJson(jsonOf(reply).member("item")));
            // Two missing members would serialize alike and pass the comparison above; the id
            // shows that a real record came back.
            EXPECT_FALSE(jsonOf(reply).member("item").member("id").asString().empty());
        } else {
            EXPECT_EQ(codeOf(reply), c.code) << c.query;
        }
    }
    EXPECT_EQ(jsonOf(api.asOwner("GET", "adminTask?id=t1")).member("record").member("projectId").asString(), "p1");
    // t1 exists, but as a task, and a detail route looks only among records of its own kind.
    EXPECT_EQ(jsonOf(api.asOwner("GET", "adminDecision?id=t1")).member("code").asString(), "record_not_found");
}

// One create sends keys, a password and another account's id, some at the top level and some
// inside data. The stored record is then checked member by member and as text, and the reply is
// searched too.
TEST_F(GenericRecordRoutes, StoredBodyKeepsWhatTheCallerMayStore) {
    const WireReply archived = post("responseCreate", object({
                                                          {"projectId", "p1"},
                                                          {"status", "archived"},
                                                          {"projectKey", "pk-secret"},
                                                          {"project_key", "pk-secret-2"},
                                                          {"apiKey", "api-secret"},
                                                          {"accountId", "someone-else"},
                                                          {"data", JsonValue(object({{"projectKey", "pk-in-data"},
                                                                                     {"project_key", "pk-in-data-2"},
                                                                                     {"password", "pw"},
                                                                                     {"text", "hello"}}))},
                                                      }));
    ASSERT_EQ(archived.status, 200) << archived.body;
    const std::string id = jsonOf(archived).member("id").asString();
    const JsonValue body = stored("responses", "p1", id);
    EXPECT_EQ(body.member("status").asString(), "archived");
    // The caller's accountId is replaced by the one of the store and is not taken over.
    EXPECT_EQ(body.member("accountId").asString(), api.store().accountId);
    EXPECT_EQ(body.member("text").asString(), "hello") << "data members are laid over the top level";
    // text was sent only inside data, and it must end up in both places.
    EXPECT_EQ(body.member("data").member("text").asString(), "hello");
    // Searching the whole serialized record also finds a secret that was copied from data to the
    // top level.
    const std::string storedText = serializeJson(body);
    // "pk-secret" is also the start of "pk-secret-2", and "pk-in-data" that of "pk-in-data-2", so
    // the five strings cover every value that must vanish. The password is searched with its
    // quotes, so that the same two letters inside a longer value do not count.
    for (const char* secret : {"pk-secret", "api-secret", "pk-in-data", "someone-else", "\"pw\""}) {
        EXPECT_EQ(storedText.find(secret), std::string::npos) << secret << " in " << storedText;
    }
    // The quotes make this a search for the member name, which must be gone together with its
    // value.
    for (const char* member : {"projectKey", "project_key", "apiKey", "password"}) {
        EXPECT_EQ(storedText.find(std::string("\"") + member + "\""), std::string::npos) << member;
    }
    EXPECT_EQ(archived.body.find("pk-secret"), std::string::npos) << "nor replied";

    // An archived response is still listed; a deleted one is not.
    post("responseCreate", object({{"projectId", "p1"}, {"id", "hidden"}, {"status", "deleted"}}));
    EXPECT_EQ(idsOf(jsonOf(api.asOwner("GET", "responsesList?projectId=p1"))), id);

    // A team keeps its users also as its members.
    const JsonArray users = {JsonValue("u1"), JsonValue(object({{"id", "u2"}}))};
    const WireReply team =
        post("teamCreate", object({{"projectId", "p1"}, {"name", "core"}, {"users", JsonValue(users)}}));
    ASSERT_EQ(team.status, 200) << team.body;
    const JsonValue teamBody = stored("teams", "p1", jsonOf(team).member("id").asString());
    // The list mixes a plain string and an object, and both forms must reach members unchanged.
    EXPECT_EQ(serializeJson(teamBody.member("members")), serializeJson(JsonValue(users)));
    EXPECT_EQ(serializeJson(teamBody.member("users")), serializeJson(JsonValue(users)));
    // users is a string here, so no members may be made from it. The check holds whether the
    // create is accepted or refused, and the reply is printed only on failure.
    const WireReply notArray = post("teamCreate", object({{"projectId", "p1"}, {"id", "t2"}, {"users", "u1"}}));
    EXPECT_TRUE(stored("teams", "p1", "t2").member("members").isNull()) << notArray.body;
}

TEST_F(GenericRecordRoutes, BoundsAreRefusedAndChangeNothing) {
    putRecord("decisions", "p1", object({{"id", "d1"}, {"title", "old"}}));
    const std::string search200(200, 'x');
    // A search of 200 characters passes and one of 201 is refused, so the bound itself is still
    // allowed.
    const WireReply atBound = post("decisionsList", object({{"projectId", "p1"}, {"search", search200}}));
    EXPECT_EQ(atBound.status, 200);
    const WireReply overBound = post("decisionsList", object({{"projectId", "p1"}, {"search", search200 + "x"}}));
    EXPECT_EQ(overBound.status, 400);
    EXPECT_EQ(codeOf(overBound), "invalid_request");

    const std::string before = serializeJson(stored("decisions", "p1", "d1"));
    // The blob alone is 1048576 bytes and the other members come on top, yet the body stays well
    // below the 4194304 bytes the fixture allows a request. The refusal therefore comes from the
    // record bound and not from the request bound.
    const WireReply large =
        post("decisionUpdate",
             object({{"projectId", "p1"}, {"id", "d1"}, {"title", "new"}, {"blob", std::string(1048576, 'b')}}));
    EXPECT_EQ(large.status, 400);
    EXPECT_EQ(codeOf(large), "invalid_request");
    // Had the update been applied even in part, the title would now be "new".
    EXPECT_EQ(serializeJson(stored("decisions", "p1", "d1")), before) << "the old record stays";
}

TEST_F(GenericRecordRoutes, OnlyAdminTasksAnswersAClientKey) {
    const std::string key = "client-key-secret";
    api.temp().putApiKey("k1", key, "u1");
    putRecord("tasks", "p1", object({{"id", "t1"}}));
    putRecord("decisions", "p1", object({{"id", "d1"}}));

    const WireReply tasks = api.withApiKey("GET", "adminTasks?projectId=p1", key);
    ASSERT_EQ(tasks.status, 200) << tasks.body;
    EXPECT_EQ(idsOf(jsonOf(tasks)), "t1");
    // The records behind these routes exist, so the 403 is due to the kind of credential and not
    // to missing data.
    for (const char* route :
         {"adminDecisions", "adminTask?id=t1", "taskGet?projectId=p1&id=t1", "tasksList?projectId=p1"}) {
        const WireReply refused = api.withApiKey("GET", route, key);
        EXPECT_EQ(refused.status, 403) << route;
        EXPECT_EQ(codeOf(refused), "server_owner_required") << route;
    }
    const WireReply create =
        api.withApiKey("POST", "adminTaskCreate", key, "", jsonText(object({{"projectId", "p1"}, {"id", "t9"}})));
    EXPECT_EQ(create.status, 403);
    // The status alone would not prove it: the store shows that the refused create wrote no task.
    EXPECT_TRUE(stored("tasks", "p1", "t9").isNull());
}

}  // namespace
}  // namespace tarnwick::server
