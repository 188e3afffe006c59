/*
 * Checks the life cycle of a project over the API: create, restore under a chosen id, get, list,
 * update, delete, reseeding of the default rules and key rotation. Requests mostly go through a
 * loopback server as the owner, and the result is then read directly from the store, so the tests
 * see both the reply and what was written. Refused requests are checked for leaving no rows
 * behind. Two rules run through the tests: replies drop the key's hash, and a clear key appears
 * only when it has just been generated.
 */
#include "server/api/project_routes.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <string>
#include <vector>

#include "server/api/api_router.h"
#include "server/core/config_error.h"
#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/governance/guardrail_rules.h"
#include "server/governance/guardrail_seeding.h"
#include "server/store/statement.h"
#include "tests/api/api_test_support.h"

namespace tarnwick::server {
namespace {

using testing::codeOf;
using testing::jsonOf;
using testing::LoopbackApi;
using testing::makeRequest;
using testing::object;
using testing::WireReply;

using testing::kClientKey;
using testing::kCsrf;
using testing::kSession;

// Each test gets a new fixture and so a store without records, which lets the tests compare
// absolute row counts. API keys and sessions are added by the tests that need them.
class ProjectRoutesTest : public ::testing::Test {
protected:
    // Creates a project as the owner and returns the reply's members.
    JsonValue create(const std::string& body) {
        const WireReply reply = api.asOwner("POST", "projectCreate", body);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return jsonOf(reply);
    }
    // For tests that need only the id; the clear key in the reply is lost here, so key tests call
    // create() instead.
    std::string createId(const std::string& name = "Demo") {
        return stringMember(create(R"({"name":")" + name + R"("})"), "id");
    }

    std::int64_t count(const std::string& sql) { return api.temp().queryInt(sql); }
    // Counts records of every kind, so a project row, a seeded decision or a receipt rule left
    // behind by a refused request all show.
    std::int64_t recordCount() { return count("SELECT count(*) FROM records"); }
    // Every stored row as text, to show that a request wrote nothing.
    std::string snapshot() { return api.temp().rowsText(); }
    // Reads past the routes, so it also returns what they withhold: the projectKeyHash and
    // projects with the status "deleted". The value is null when there is no such row.
    JsonValue stored(std::string_view kind, std::string_view project, std::string_view id) {
        return api.store().getRecord(kind, project, id);
    }

    LoopbackApi api;
};

TEST_F(ProjectRoutesTest, CreateWritesTheProjectWithItsDefaults) {
    // The padded name must be stored unchanged, and the apiKey sent here must be neither stored
    // nor echoed: the reply carries the owner's token instead.
    const JsonValue reply = create(R"({"name":"  Demo  x ","description":"d","apiKey":"sent"})");
    const std::string id = stringMember(reply, "id");
    const std::string key = stringMember(reply, "projectKey");
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(stringMember(reply, "projectId"), id);
    EXPECT_EQ(stringMember(reply, "apiKey"), api.ownerToken());
    EXPECT_EQ(stringMember(reply, "accountId"), api.store().accountId);
    EXPECT_EQ(stringMember(reply, "userId"), api.store().userId);
    // The same record is answered under two names, and the two must not drift apart.
    EXPECT_EQ(serializeJson(reply.member("project")), serializeJson(reply.member("item")));

    // Stored: the name as sent, the defaults, the key as hash and prefix only.
    const JsonValue project = stored("projects", "", id);
    // The full text is compared, with members in alphabetical order, so an extra or lost member
    // fails. The two times can't be predicted and are copied from the record itself, so this
    // comparison doesn't check them.
    const std::string expected = R"({"accountId":")" + api.store().accountId +
                                 R"(","allowedPaths":["**/*"],"cleanupArchivePaths":[],)"
                                 R"("contextSyncPolicy":"incremental","createdAt":")" +
                                 stringMember(project, "createdAt") +
                                 R"(","description":"d","enforcementMode":"enforce","excludedPaths":[],"id":")" + id +
                                 R"(","languagePacks":[],"name":"  Demo  x ","projectId":")" + id +
                                 R"(","projectKeyHash":")" + sha256Hex(key) + R"(","projectKeyPrefix":")" +
                                 key.substr(0, 16) +
                                 R"(","restrictedReadPaths":[],"status":"active","strictness":"normal","updatedAt":")" +
                                 stringMember(project, "updatedAt") + R"("})";
    EXPECT_EQ(serializeJson(project), expected);

    // The reply shows the record with the key, never its hash.
    JsonValue shown = project;
    shown.mutableObject().erase("projectKeyHash");
    shown.mutableObject()["projectKey"] = JsonValue(key);
    EXPECT_EQ(serializeJson(reply.member("project")), serializeJson(shown));

    // The defaults are filed under the new project's id, while the project record itself has an
    // empty project column.
    EXPECT_EQ(count("SELECT count(*) FROM records WHERE kind='decisions' AND project='" + id + "'"), 12);
    EXPECT_EQ(count("SELECT count(*) FROM records WHERE kind='receiptRules' AND project='" + id + "'"), 1);
}

TEST_F(ProjectRoutesTest, CreateMembersTheRequestCannotSetAndDefaultsForMissingOnes) {
    struct Case {
        const char* what;
        std::string body;
        std::string member;
        std::string storedJson;  // the member's stored value as JSON text
    };
    // The expected text "null" means that the member isn't stored. The cases draw the line between
    // empty and null: an empty string or array is the caller's choice and is kept, whereas null
    // takes the default as a missing member does. The number 3 becomes the text "3" for
    // strictness, but excludedPaths keeps the string it was sent.
    const std::vector<Case> cases = {
        {"status is always active", R"({"name":"n","status":"deleted"})", "status", R"("active")"},
        {"no clear key is stored", R"({"name":"n","projectKey":"mine"})", "projectKey", "null"},
        {"no caller key in data", R"({"name":"n","data":{"projectKey":"mine","x":1}})", "data", R"({"x":1})"},
        {"empty allowedPaths kept", R"({"name":"n","allowedPaths":[]})", "allowedPaths", "[]"},
        {"another type stored as sent", R"({"name":"n","excludedPaths":"src"})", "excludedPaths", R"("src")"},
        {"empty enforcementMode kept", R"({"name":"n","enforcementMode":""})", "enforcementMode", R"("")"},
        {"numeric strictness as text", R"({"name":"n","strictness":3})", "strictness", R"("3")"},
        {"null enforcementMode takes the default", R"({"name":"n","enforcementMode":null})", "enforcementMode",
         R"("enforce")"},
        {"contextSyncPolicy fixed", R"({"name":"n","contextSyncPolicy":"full"})", "contextSyncPolicy",
         R"("incremental")"},
        {"restore members not stored", R"({"name":"n","restoredDecisions":[],"restoredReceiptRules":[]})",
         "restoredDecisions", "null"},
    };
    // No case sends a restore id, so each makes a project of its own and the order doesn't matter.
    for (const Case& c : cases) {
        const JsonValue reply = create(c.body);
        const JsonValue project = stored("projects", "", stringMember(reply, "id"));
        EXPECT_EQ(serializeJson(project.member(c.member)), c.storedJson) << c.what;
    }

    // A sent id, key hash or prefix is replaced by the generated ones.
    const JsonValue reply =
        create(R"({"name":"n","id":"mine","projectId":"mine","projectKeyHash":"h","projectKeyPrefix":"p"})");
    const std::string id = stringMember(reply, "id");
    const std::string key = stringMember(reply, "projectKey");
    EXPECT_NE(id, "mine");
    const JsonValue project = stored("projects", "", id);
    EXPECT_EQ(stringMember(project, "projectId"), id);
    EXPECT_EQ(stringMember(project, "projectKeyHash"), sha256Hex(key));
    EXPECT_EQ(stringMember(project, "projectKeyPrefix"), key.substr(0, 16));
    // Nothing may be filed under the sent id; restoreProjectId is the member that lets a caller
    // choose one.
    EXPECT_TRUE(stored("projects", "", "mine").isNull());
}

TEST_F(ProjectRoutesTest, CreateValidation) {
    // The longest id accepted. The refused case appends one more "a" to make 129.
    const std::string longest(128, 'a');
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::string code;
    };
    // A name counts as missing when nothing but white space is in it, although the padding of a
    // real name is stored. In the raw string, \t and \n are JSON escapes that the parser turns
    // into a tab and a line feed. The last two cases give the accepted side of the id rule: the
    // full length, and letters, digits, "-" and "_".
    const std::vector<Case> cases = {
        {"no name", R"({})", 400, "project_name_required"},
        {"spaces only", R"({"name":"   "})", 400, "project_name_required"},
        {"white space only", R"({"name":" \t\n "})", 400, "project_name_required"},
        {"name not text", R"({"name":{"first":"x"}})", 400, "project_name_required"},
        {"restore id of 129", R"({"name":"n","restoreProjectId":")" + longest + R"(a"})", 400,
         "invalid_restore_project_id"},
        {"restore id with a slash", R"({"name":"n","restoreProjectId":"a/b"})", 400, "invalid_restore_project_id"},
        {"restore id with a dot", R"({"name":"n","restoreProjectId":"a.b"})", 400, "invalid_restore_project_id"},
        {"restore id of 128", R"({"name":"n","restoreProjectId":")" + longest + R"("})", 200, ""},
        {"restore id of every class", R"({"name":"n","restoreProjectId":"aZ09-_"})", 200, ""},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, because the accepted ones add rows.
        const std::int64_t before = recordCount();
        const WireReply reply = api.asOwner("POST", "projectCreate", c.body);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        if (c.status != 200) {
            EXPECT_EQ(codeOf(reply), c.code) << c.what;
            // The error member repeats the code, so a caller can read either.
            EXPECT_EQ(jsonOf(reply).member("error").asString(), c.code) << c.what;
            EXPECT_EQ(recordCount(), before) << c.what;
        } else {
            // The accepted cases are the ones with a restore id, and the project must come out
            // under exactly that id.
            const std::string restored = stringMember(parseJson(c.body), "restoreProjectId");
            EXPECT_EQ(stringMember(jsonOf(reply), "id"), restored) << c.what;
            EXPECT_FALSE(stored("projects", "", restored).isNull()) << c.what;
        }
    }
    EXPECT_EQ(api.asOwner("GET", "projectCreate", R"({"name":"n"})").status, 405);
}

TEST_F(ProjectRoutesTest, CreateForAnExistingRestoreIdAnswersItAndWritesNothing) {
    // Both projects are made through restoreProjectId so that their ids are known in advance.
    create(R"({"name":"Live","restoreProjectId":"live"})");
    create(R"({"name":"Gone","restoreProjectId":"gone"})");
    // The deleted project keeps its row, so its id stays taken and the loop expects the same
    // answer for both.
    ASSERT_EQ(api.asOwner("POST", "projectDelete", R"({"projectId":"gone","confirmName":"Gone"})").status, 200);

    for (const char* id : {"live", "gone"}) {
        SCOPED_TRACE(id);
        const std::string before = snapshot();
        // Sends another name and a new decision, either of which would change the snapshot if the
        // create went on after finding the id.
        const JsonValue reply = create(std::string(R"({"name":"Other","restoreProjectId":")") + id +
                                       R"(","restoredDecisions":[{"id":"new"}]})");
        EXPECT_EQ(snapshot(), before);
        // The store has only the hash of the key, and answering an existing project generates no
        // new one.
        EXPECT_TRUE(reply.member("projectKey").isNull());
        EXPECT_EQ(stringMember(reply, "id"), id);
        JsonValue expected = stored("projects", "", id);
        expected.mutableObject().erase("projectKeyHash");
        EXPECT_EQ(serializeJson(reply.member("project")), serializeJson(expected));
        EXPECT_EQ(serializeJson(reply.member("item")), serializeJson(expected));
    }
    // Asking for a deleted project by its id must not bring it back to life.
    EXPECT_EQ(stringMember(stored("projects", "", "gone"), "status"), "deleted");
}

TEST_F(ProjectRoutesTest, RestoredRecordsReplaceDefaultsAndOutliveTheProjectRow) {
    // The id of a default decision follows from the project id and the rule's name, so the request
    // can aim at a default before the project exists.
    const std::string defaultId = defaultDecisionId("keep", "delete-action");
    // Five entries: one with the id of a default, one with only a decisionId, a string, a number
    // and one with no id at all. The string and the number are skipped without failing the
    // request.
    const std::string body = R"({"name":"Keep","restoreProjectId":"keep","restoredDecisions":[)"
                             R"({"id":")" +
                             defaultId +
                             R"(","name":"mine","projectKey":"k"},)"
                             R"({"decisionId":"by-decision-id"},"not an object",7,{"name":"fresh"}],)"
                             R"("restoredReceiptRules":[{"decisionId":"rr"}]})";
    create(body);
    const JsonValue replaced = stored("decisions", "keep", defaultId);
    EXPECT_EQ(stringMember(replaced, "name"), "mine");
    EXPECT_TRUE(replaced.member("projectKey").isNull());
    // The sent record has no conditions but the default has, so null here shows that the default
    // was replaced whole rather than merged.
    EXPECT_TRUE(replaced.member("conditions").isNull());
    // decisionId serves as the id when none is sent, and the store's record gets its projectId
    // from the new project.
    EXPECT_EQ(stringMember(stored("decisions", "keep", "by-decision-id"), "projectId"), "keep");
    EXPECT_FALSE(stored("receiptRules", "keep", "rr").isNull());
    // 12 defaults (one replaced), the decisionId one and the fresh one.
    EXPECT_EQ(count("SELECT count(*) FROM records WHERE kind='decisions' AND project='keep'"), 14);
    // The seeded rule plus "rr". The restored one has another id, so it stands beside the default.
    EXPECT_EQ(count("SELECT count(*) FROM records WHERE kind='receiptRules' AND project='keep'"), 2);

    // The project row goes; a second create of the same id seeds without
    // force, so the restored decision stays as it is.
    const std::string before = serializeJson(replaced);
    // Done in SQL because projectDelete would keep the row, and the create would then just answer
    // it without seeding. The decisions stay, being rows of their own.
    execSql(api.store().connection(), "DELETE FROM records WHERE kind='projects' AND id='keep'");
    create(R"({"name":"Keep again","restoreProjectId":"keep"})");
    // Seeding that overwrote existing rows would bring the default's name and conditions back, and
    // the text would differ.
    EXPECT_EQ(serializeJson(stored("decisions", "keep", defaultId)), before);
    // Still 14, because the derived default ids meet the rows already there instead of adding a
    // second set.
    EXPECT_EQ(count("SELECT count(*) FROM records WHERE kind='decisions' AND project='keep'"), 14);
}

TEST_F(ProjectRoutesTest, OversizedRestoredRecordRollsTheWholeCreateBack) {
    // The text alone is as long as the limit, so the record with its other members is over it.
    const std::string huge(kMaxRecordBytes, 'x');
    const JsonValue payload = parseJson(
        R"({"name":"Big","restoreProjectId":"big","restoredDecisions":[{"id":"d","text":")" + huge + R"("}]})");
    // The handler is called directly with the parsed payload, so no limit on the size of an HTTP
    // body comes first and the exception itself can be examined.
    const HttpRequest request =
        makeRequest("POST", "/projectCreate", {{"authorization", "Bearer " + api.ownerToken()}});
    try {
        handleApiRequest(api.store(), "projectCreate", request, payload);
        // Without this line a create that accepted the record would pass the try block unnoticed.
        ADD_FAILURE() << "no exception";
    } catch (const ConfigError& error) {
        EXPECT_STREQ(error.what(), "Record exceeds limit");
    }
    // Zero rows of any kind: the project record and its defaults have to vanish together with the
    // record that failed.
    EXPECT_EQ(recordCount(), 0);

    // Over HTTP (with room for the body) the same request is a 400 and
    // leaves nothing either.
    LoopbackApi roomy([](LocalConfig& config) { config.server.maxRequestBytes = 4 * kMaxRecordBytes; });
    // This server has its own store and owner token, so the request must go through roomy. Its
    // body limit is four times the record limit, which leaves the record's size as the cause of
    // the 400.
    const WireReply reply = roomy.asOwner("POST", "projectCreate", serializeJson(payload));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(codeOf(reply), "invalid_request");
    // count() reads the fixture's store, so this one is queried by hand.
    Statement rows(roomy.store().connection(), "SELECT count(*) FROM records");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(sqlite3_column_int64(rows.handle, 0), 0);
}

TEST_F(ProjectRoutesTest, GetUpdateAndDelete) {
    const JsonValue created = create(R"({"name":"Demo"})");
    const std::string id = stringMember(created, "id");
    // Kept from before the update case, which tries to overwrite it.
    const std::string hash = stringMember(stored("projects", "", id), "projectKeyHash");

    struct Case {
        const char* what;
        std::string method, route, body;
        int status;
        std::string code;
    };
    // The order matters: the update renames the project, and the delete cases after it are
    // measured against "Renamed". So "renamed" fails on case and "Renamed " on the trailing space.
    // The update sends both projectId and id "x"; projectId picks the project, and the record's id
    // stays as it was.
    const std::vector<Case> cases = {
        {"get without an id", "GET", "projectGet", "", 404, "project_not_found"},
        {"get an unknown id", "GET", "projectGet?projectId=nope", "", 404, "project_not_found"},
        {"get by projectId", "GET", "projectGet?projectId=" + id, "", 200, ""},
        {"get by id", "POST", "projectGet", R"({"id":")" + id + R"("})", 200, ""},
        {"update keeps the key", "POST", "projectUpdate",
         R"({"projectId":")" + id +
             R"(","name":"Renamed","projectKey":"mine","projectKeyHash":"h","projectKeyPrefix":"p","accountId":"a","id":"x"})",
         200, ""},
        {"delete with another case", "POST", "projectDelete", R"({"id":")" + id + R"(","confirmName":"renamed"})", 400,
         "project_name_confirmation_required"},
        {"delete without a name", "POST", "projectDelete", R"({"id":")" + id + R"("})", 400,
         "project_name_confirmation_required"},
        {"delete with a padded name", "POST", "projectDelete", R"({"id":")" + id + R"(","confirmName":"Renamed "})",
         400, "project_name_confirmation_required"},
        {"update by GET", "GET", "projectUpdate?projectId=" + id, "", 405, "method_not_allowed"},
    };
    for (const Case& c : cases) {
        const WireReply reply = api.asOwner(c.method, c.route, c.body);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        if (!c.code.empty()) {
            EXPECT_EQ(codeOf(reply), c.code) << c.what;
        }
        // The store is read after the request, so for the update this compares the reply with the
        // new record.
        if (c.status == 200) {
            const JsonValue members = jsonOf(reply);
            JsonValue expected = stored("projects", "", id);
            expected.mutableObject().erase("projectKeyHash");
            EXPECT_EQ(serializeJson(members.member("project")), serializeJson(expected)) << c.what;
            EXPECT_EQ(serializeJson(members.member("item")), serializeJson(expected)) << c.what;
        }
    }
    const JsonValue project = stored("projects", "", id);
    EXPECT_EQ(stringMember(project, "name"), "Renamed");
    // Same hash as at creation: the key handed out then stays valid through an update that sent
    // its own key members.
    EXPECT_EQ(stringMember(project, "projectKeyHash"), hash);
    EXPECT_EQ(stringMember(project, "projectKeyPrefix"), stringMember(created, "projectKey").substr(0, 16));
    EXPECT_EQ(stringMember(project, "accountId"), api.store().accountId);
    EXPECT_EQ(stringMember(project, "id"), id);
    // None of the refused deletes may have touched the status.
    EXPECT_EQ(stringMember(project, "status"), "active");

    const WireReply deleted = api.asOwner("POST", "projectDelete", R"({"id":")" + id + R"(","confirmName":"Renamed"})");
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(stringMember(jsonOf(deleted), "id"), id);
    // The reply to the delete still shows the record, in its final state; after that, get answers
    // 404 and the list leaves it out.
    EXPECT_EQ(stringMember(jsonOf(deleted).member("project"), "status"), "deleted");
    EXPECT_EQ(api.asOwner("GET", "projectGet?projectId=" + id).status, 404);
    EXPECT_EQ(jsonOf(api.asOwner("GET", "projectsList")).member("projects").asArray().size(), 0u);
}

// Setting the status through an update hides a project just as projectDelete does, but asks for no
// confirming name.
TEST_F(ProjectRoutesTest, UpdateToDeletedHidesTheProject) {
    const std::string id = createId();
    const std::string other = createId("Other");
    const WireReply reply =
        api.asOwner("PATCH", "projectUpdate", R"({"projectId":")" + id + R"(","status":"deleted"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(api.asOwner("GET", "projectGet?projectId=" + id).status, 404);
    // There is no way back by the same route: the project is already not found, so the update to
    // "active" isn't applied.
    EXPECT_EQ(api.asOwner("POST", "projectUpdate", R"({"projectId":")" + id + R"(","status":"active"})").status, 404);
    // A copy, because the parsed reply is a temporary that is gone at the end of this statement.
    const JsonArray listed = jsonOf(api.asOwner("GET", "projectsList")).member("projects").asArray();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(stringMember(listed[0], "id"), other);
    EXPECT_TRUE(listed[0].member("projectKeyHash").isNull());
    EXPECT_TRUE(listed[0].member("projectKey").isNull());
    // The prefix is what remains to tell keys apart, as neither the key nor its hash is listed.
    EXPECT_FALSE(listed[0].member("projectKeyPrefix").isNull());
}

TEST_F(ProjectRoutesTest, DefaultsRestoreWritesTheBuiltInRulesBack) {
    const std::string id = createId();
    const std::string decision = defaultDecisionId(id, "bypass-attempt");
    // Changes the default in two ways, an altered member and an added one. The restore must undo
    // both, so it has to replace the record, unlike the seeding of a second create, which leaves
    // existing rows alone.
    execSql(api.store().connection(),
            ("UPDATE records SET body=json_set(body,'$.status','disabled','$.extra',1) WHERE id='" + decision + "'")
                .c_str());
    // With this row gone, the test also covers a default that has to be created again.
    api.store().deleteRecord("receiptRules", id, defaultReceiptRuleId(id));

    const WireReply reply = api.asOwner("POST", "projectDefaultsRestore", R"({"projectId":")" + id + R"("})");
    ASSERT_EQ(reply.status, 200);
    // The exact body, so no project record is returned here.
    EXPECT_EQ(reply.body, R"({"ok":true,"restored":true,"source":"sqlite"})");
    const JsonValue restored = stored("decisions", id, decision);
    EXPECT_EQ(stringMember(restored, "status"), "active");
    EXPECT_TRUE(restored.member("extra").isNull());
    EXPECT_FALSE(stored("receiptRules", id, defaultReceiptRuleId(id)).isNull());

    // Either id or projectId names the project on this route.
    EXPECT_EQ(api.asOwner("POST", "projectDefaultsRestore", R"({"id":")" + id + R"("})").status, 200);
    EXPECT_EQ(api.asOwner("GET", "projectDefaultsRestore?projectId=" + id).status, 405);
    const WireReply missing = api.asOwner("POST", "projectDefaultsRestore", R"({"projectId":"nope"})");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(codeOf(missing), "project_not_found");
    // The project is looked up before seeding; otherwise rules would be left behind for a project
    // that doesn't exist.
    EXPECT_EQ(count("SELECT count(*) FROM records WHERE project='nope'"), 0);
}

// An API key identifies a client but not the owner: it may read the list, without keys or hashes,
// while creating is refused with 403 rather than 401.
TEST_F(ProjectRoutesTest, ClientKeyMayListButNotCreate) {
    createId();
    api.temp().putApiKey("k1", kClientKey, "u1");
    const WireReply listed = api.withApiKey("GET", "projectsList", kClientKey);
    EXPECT_EQ(listed.status, 200);
    const JsonArray projects = jsonOf(listed).member("projects").asArray();
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_TRUE(projects[0].member("projectKey").isNull());
    EXPECT_TRUE(projects[0].member("projectKeyHash").isNull());

    const WireReply created = api.withApiKey("POST", "projectCreate", kClientKey, "", R"({"name":"n"})");
    EXPECT_EQ(created.status, 403);
    EXPECT_EQ(codeOf(created), "server_owner_required");
}

TEST_F(ProjectRoutesTest, SessionCallerNeverReceivesTheOwnerToken) {
    api.temp().putSession(kSession, 3600);
    // Page script can add a credential of its own beside the cookie; the
    // session still makes it the owner, and the owner token still stays out.
    const struct {
        const char* body;
        const char* headers;
    } cases[] = {
        {R"({"name":"Web"})", ""},
        {R"({"name":"Web","apiKey":"x"})", ""},
        {R"({"name":"Web"})", "Authorization: Bearer nothing\r\n"},
        {R"({"name":"Web"})", "X-Api-Key: nothing\r\n"},
    };
    // Every case creates another project called "Web" in the same store; names needn't be unique.
    for (const auto& c : cases) {
        // The kCsrf value goes along with the session, and c.headers adds the page's own
        // credential lines as raw text, each ending in CRLF.
        const WireReply reply = api.withSession("POST", "projectCreate", kSession, kCsrf, c.body, c.headers);
        ASSERT_EQ(reply.status, 200) << c.body << c.headers << reply.body;
        // An owner who authenticates with the token gets it back in this member; here it has to
        // stay empty.
        EXPECT_EQ(stringMember(jsonOf(reply), "apiKey"), "") << c.body << c.headers;
        EXPECT_EQ(reply.body.find(api.ownerToken()), std::string::npos) << c.body << c.headers;
        // The new project's key is still handed out, because this reply is its one chance to be
        // seen.
        EXPECT_EQ(stringMember(jsonOf(reply), "projectKey").size(), 64u);
    }
}

TEST_F(ProjectRoutesTest, KeyRotation) {
    const JsonValue created = create(R"({"name":"Demo"})");
    const std::string id = stringMember(created, "id");
    const std::string oldKey = stringMember(created, "projectKey");

    // This route takes the project only from projectId. The same id under "id", which projectGet
    // and projectDelete accept, is not found and rotates nothing.
    const WireReply missing = api.asOwner("POST", "adminProjectKeyRotate", R"({"id":")" + id + R"("})");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(codeOf(missing), "project_not_found");
    EXPECT_EQ(api.asOwner("GET", "adminProjectKeyRotate?projectId=" + id).status, 405);

    const WireReply rotated = api.asOwner("POST", "adminProjectKeyRotate", R"({"projectId":")" + id + R"("})");
    ASSERT_EQ(rotated.status, 200) << rotated.body;
    const JsonValue members = jsonOf(rotated);
    const std::string newKey = stringMember(members, "projectKey");
    EXPECT_TRUE(std::regex_match(newKey, std::regex("[0-9a-f]{64}")));
    EXPECT_NE(newKey, oldKey);
    // As on creation, the clear key is also placed inside both copies of the record, while the
    // hash is left out.
    EXPECT_EQ(stringMember(members.member("project"), "projectKey"), newKey);
    EXPECT_EQ(stringMember(members.member("item"), "projectKey"), newKey);
    EXPECT_TRUE(members.member("project").member("projectKeyHash").isNull());
    // The prefix has to move with the key, or the list would go on showing the one of the old key.
    EXPECT_EQ(stringMember(members.member("project"), "projectKeyPrefix"), newKey.substr(0, 16));
    // The record's one hash is overwritten, so the old key stops working at once, with no period
    // in which both are valid.
    EXPECT_EQ(stringMember(stored("projects", "", id), "projectKeyHash"), sha256Hex(newKey));

    // projectInstallationValidate serves as the probe because it demands the project key even from
    // the owner, so the 403 and the 200 below depend on the key alone.
    const std::string validate = "projectInstallationValidate?projectId=" + id;
    const WireReply old = api.asOwner("GET", validate, "", "X-Tarnwick-Project-Key: " + oldKey + "\r\n");
    EXPECT_EQ(old.status, 403);
    EXPECT_EQ(codeOf(old), "invalid_project_key");
    EXPECT_EQ(api.asOwner("GET", validate, "", "X-Tarnwick-Project-Key: " + newKey + "\r\n").status, 200);
}

}  // namespace
}  // namespace tarnwick::server
