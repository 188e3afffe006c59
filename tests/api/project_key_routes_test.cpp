/*
 * Checks the routes that a project's key opens: projectInstallationValidate, decisionTree and
 * localConfigSync. The requests go through a loopback API, sent by the server owner, by a client
 * tool with an API key or by a browser session. The fixture creates one project through
 * projectCreate and keeps the clear key from that reply, since the store holds its hash and
 * prefix. Tests then plant records directly in the store, send a request and compare the reply
 * with what the store holds. The last test sends a whole project life cycle and searches the
 * replies and the stored bodies for keys.
 */
#include "server/api/project_key_routes.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <string>
#include <vector>

#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/governance/guardrail_seeding.h"
#include "server/store/record_store.h"
#include "server/store/statement.h"
#include "tests/api/api_test_support.h"

namespace tarnwick::server {
namespace {

using testing::codeOf;
using testing::jsonOf;
using testing::LoopbackApi;
using testing::object;
using testing::WireReply;

using testing::kClientKey;
using testing::kCsrf;
using testing::kSession;

// The string ends in its own CRLF because asOwner and withSession take extra headers as raw lines;
// withApiKey takes the bare key instead.
std::string keyHeader(const std::string& key) { return "X-Tarnwick-Project-Key: " + key + "\r\n"; }

class ProjectKeyRoutesTest : public ::testing::Test {
protected:
    // The API key has to be stored before a test calls client(), which presents kClientKey. The
    // project key is taken from the creation reply because it can't be read back from the store
    // later.
    void SetUp() override {
        api.temp().putApiKey("k1", kClientKey, "u1");
        const JsonValue created = createProject("Demo");
        projectId = stringMember(created, "id");
        projectKey = stringMember(created, "projectKey");
    }

    // EXPECT is used because ASSERT needs a function that returns void, so a failed create is
    // recorded and the test runs on. The name is spliced into the JSON unescaped and must hold no
    // quote or backslash.
    JsonValue createProject(const std::string& name) {
        const WireReply reply = api.asOwner("POST", "projectCreate", R"({"name":")" + name + R"("})");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return jsonOf(reply);
    }

    // As a client tool: its API key and, when given, the project key header.
    WireReply client(const std::string& method, const std::string& route, const std::string& body,
                     const std::string& key) {
        return api.withApiKey(method, route, kClientKey, key, body);
    }
    // `more` must begin with its own comma: ,"name":"Demo" gives
    // {"projectId":"...","name":"Demo"}. Left empty, it gives an object with the id alone.
    std::string projectBody(const std::string& more = "") {
        return R"({"projectId":")" + projectId + "\"" + more + "}";
    }

    // A record of `kind` in `project` whose row was last written at `updated`.
    void putAt(std::string_view kind, std::string_view project, JsonObject body, std::int64_t updated) {
        // The body must carry an id, because setUpdated finds the row by kind, project and id. The
        // time is set after the put, once the row is there to change.
        const std::string id = stringMemberOf(body, "id");
        api.store().putRecord(kind, project, body, false);
        api.temp().setUpdated(kind, project, id, updated);
    }

    LoopbackApi api;
    std::string projectId;
    // The key in clear, valid until a test rotates it.
    std::string projectKey;
};

TEST_F(ProjectKeyRoutesTest, GateBeforeEveryRoute) {
    const JsonValue gone = createProject("Gone");
    const std::string goneId = stringMember(gone, "id");
    // Deleting keeps the row with the status "deleted", so the case that uses goneId checks that a
    // present but deleted project is refused like an unknown one.
    ASSERT_EQ(api.asOwner("POST", "projectDelete", R"({"projectId":")" + goneId + R"(","confirmName":"Gone"})").status,
              200);

    struct Case {
        const char* what;
        bool owner;
        std::string route;
        std::string header;  // project key header
        std::string body;
        int status;
        std::string code;
    };
    // As long as a real key, so its refusal comes from the content and not from the length.
    const std::string wrong(64, '0');
    // Header and payload are set against each other: a right header beside a wrong payload key
    // gives 200, the reverse 403, so a header that is present decides alone. The payload key
    // counts when no header is sent, under either spelling. Sending the stored hash must fail, or
    // reading the store would be enough to pass the gate. Being the owner doesn't replace the key.
    const std::vector<Case> cases = {
        {"client without a key", false, "projectInstallationValidate", "", projectBody(), 403, "invalid_project_key"},
        {"client with a wrong key", false, "projectInstallationValidate", wrong, projectBody(), 403,
         "invalid_project_key"},
        {"client with the key's hash", false, "decisionTree", sha256Hex(projectKey), projectBody(), 403,
         "invalid_project_key"},
        {"owner without a key", true, "projectInstallationValidate", "", projectBody(), 403, "invalid_project_key"},
        {"owner decisionTree without a key", true, "decisionTree", "", projectBody(), 403, "invalid_project_key"},
        {"unknown project", false, "decisionTree", projectKey, R"({"projectId":"nope"})", 404, "project_not_found"},
        {"deleted project", false, "decisionTree", projectKey, R"({"projectId":")" + goneId + R"("})", 404,
         "project_not_found"},
        {"header before payload", false, "projectInstallationValidate", projectKey,
         projectBody(R"(,"projectKey":")" + wrong + "\""), 200, ""},
        {"wrong header, right payload", false, "projectInstallationValidate", wrong,
         projectBody(R"(,"projectKey":")" + projectKey + "\""), 403, "invalid_project_key"},
        {"payload key", false, "projectInstallationValidate", "", projectBody(R"(,"projectKey":")" + projectKey + "\""),
         200, ""},
        {"payload project_key", false, "decisionTree", "", projectBody(R"(,"project_key":")" + projectKey + "\""), 200,
         ""},
        {"owner with the key", true, "decisionTree", projectKey, projectBody(), 200, ""},
    };
    for (const Case& c : cases) {
        // An empty header means that the owner's request has no key line at all, rather than a
        // line with an empty value.
        const WireReply reply = c.owner
                                    ? api.asOwner("POST", c.route, c.body, c.header.empty() ? "" : keyHeader(c.header))
                                    : client("POST", c.route, c.body, c.header);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        if (!c.code.empty()) {
            EXPECT_EQ(codeOf(reply), c.code) << c.what;
        }
    }
}

TEST_F(ProjectKeyRoutesTest, InstallationValidateShowsTheRecordWithoutItsKey) {
    const WireReply reply = client("GET", "projectInstallationValidate?projectId=" + projectId, "", projectKey);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const JsonValue members = jsonOf(reply);
    EXPECT_TRUE(members.member("valid").asBool(false));
    // The expected reply is the stored record less the hash. Comparing the full text makes any
    // other added or lost member fail, while projectKeyPrefix stays visible.
    JsonValue expected = api.store().getRecord("projects", "", projectId);
    expected.mutableObject().erase("projectKeyHash");
    EXPECT_EQ(serializeJson(members.member("project")), serializeJson(expected));
}

TEST_F(ProjectKeyRoutesTest, DecisionTreeListsTheProjectsRecordsInOrder) {
    // Beside the twelve seeded decisions: two of equal priority written at
    // different times, a disabled one that would rank first, one of another
    // project.
    putAt("decisions", projectId, object({{"id", "older"}, {"priority", 900}}), 1000);
    // Written after "older" and stamped later, it must come first: equal priorities are ordered by
    // the newest update, not by insertion.
    putAt("decisions", projectId, object({{"id", "newer"}, {"priority", 900}}), 2000);
    putAt("decisions", projectId, object({{"id", "off"}, {"priority", 5000}, {"status", "disabled"}}), 3000);
    putAt("decisions", "other", object({{"id", "foreign"}, {"priority", 5000}}), 3000);
    putAt("responses", projectId, object({{"id", "r1"}, {"text", "canned"}}), 1000);
    // r1 has no status and is listed, whereas this one is dropped: a record without a status
    // counts as live.
    putAt("responses", projectId, object({{"id", "r2"}, {"status", "deleted"}}), 2000);
    // The oldest stamp of all, yet g1 is expected first under guidance. Guidance records come
    // before the context overrides, and a single sort by time would put it last.
    putAt("guidance", projectId, object({{"id", "g1"}, {"text", "note"}}), 500);
    putAt("context", projectId, object({{"id", "o-old"}, {"contextScope", "developerOverride"}}), 1000);
    // Context records with the scope developerOverride join the guidance list, newest first, with
    // the status "active" or with none.
    putAt("context", projectId, object({{"id", "o-new"}, {"contextScope", "developerOverride"}, {"status", "active"}}),
          2000);
    // Newer than both listed overrides, so it would lead them if its status were ignored. The next
    // two fail on scope and on project.
    putAt("context", projectId,
          object({{"id", "o-gone"}, {"contextScope", "developerOverride"}, {"status", "deleted"}}), 3000);
    putAt("context", projectId, object({{"id", "plain"}, {"contextScope", "file"}}), 3000);
    putAt("context", "other", object({{"id", "o-foreign"}, {"contextScope", "developerOverride"}}), 3000);

    const WireReply reply = client("GET", "decisionTree?projectId=" + projectId, "", projectKey);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const JsonValue tree = jsonOf(reply);
    const auto ids = [&](const char* member) {
        std::vector<std::string> out;
        for (const JsonValue& record : tree.member(member).asArray()) out.push_back(stringMember(record, "id"));
        return out;
    };
    // Seeded ids are 32 characters long and differ per project, so those rows show their priority
    // alone. The short ids written above are appended, as in "900:newer", to make the order of the
    // tie visible.
    std::vector<std::string> priorities;
    for (const JsonValue& record : tree.member("decisions").asArray()) {
        priorities.push_back(stringMember(record, "priority") +
                             (stringMember(record, "id").size() == 32 ? "" : ":" + stringMember(record, "id")));
    }
    // Fourteen entries: the twelve seeded ones and the two of priority 900. "off" and "foreign"
    // would both stand before 1410.
    EXPECT_EQ(priorities, (std::vector<std::string>{"1410", "1408", "980", "970", "960", "942", "940", "925", "920",
                                                    "900:newer", "900:older", "890", "888", "886"}));
    EXPECT_EQ(ids("receiptRules"), (std::vector<std::string>{defaultReceiptRuleId(projectId)}));
    EXPECT_EQ(ids("responses"), (std::vector<std::string>{"r1"}));
    EXPECT_EQ(ids("guidance"), (std::vector<std::string>{"g1", "o-new", "o-old"}));
    // Records go whole, with the store's stamps.
    EXPECT_FALSE(tree.member("decisions").asArray()[0].member("conditions").isNull());
    // g1 was put without an accountId, so this value can come only from the store.
    EXPECT_EQ(stringMember(tree.member("guidance").asArray()[0], "accountId"), api.store().accountId);
}

TEST_F(ProjectKeyRoutesTest, DecisionTreeKeepsTheTopFiveHundred) {
    const JsonValue big = createProject("Big");
    const std::string bigId = stringMember(big, "id");
    {
        // All 600 puts share one transaction, which is committed and out of scope before the
        // request is sent.
        Transaction transaction(api.store().connection());
        // The seeded decisions have priorities from 886 to 1410 and would take the top places, so
        // they go first and leave exactly 1 to 600.
        execSql(api.store().connection(),
                ("DELETE FROM records WHERE kind='decisions' AND project='" + bigId + "'").c_str());
        for (int priority = 1; priority <= 600; ++priority) {
            JsonObject body = object({{"id", "d" + std::to_string(priority)}, {"priority", priority}});
            // The disabled record has the highest priority, so it falls within the 500 selected.
            if (priority == 600) body["status"] = JsonValue("disabled");
            api.store().putRecord("decisions", bigId, body, false);
        }
        transaction.commit();
    }
    const WireReply reply =
        client("POST", "decisionTree", R"({"projectId":")" + bigId + "\"}", stringMember(big, "projectKey"));
    ASSERT_EQ(reply.status, 200);
    const JsonValue tree = jsonOf(reply);
    const JsonArray& decisions = tree.member("decisions").asArray();
    // The 500 of highest priority, the disabled one among them dropped afterwards.
    ASSERT_EQ(decisions.size(), 499u);
    // The top 500 of 1 to 600 are 101 to 600, and dropping 600 leaves 599 down to 101, which is
    // 499. Filtering before the limit would give 500 records ending at 100.
    EXPECT_EQ(stringMember(decisions.front(), "priority"), "599");
    EXPECT_EQ(stringMember(decisions.back(), "priority"), "101");
}

TEST_F(ProjectKeyRoutesTest, LocalConfigSync) {
    // The route writes, so GET is refused even with a valid key.
    EXPECT_EQ(client("GET", "localConfigSync?projectId=" + projectId, "", projectKey).status, 405);

    struct Case {
        const char* what;
        std::string allowedPaths;  // JSON text of the member sent; empty: none
        std::string storedAfter;
    };
    // The cases share one project and depend on their order. Each starts from the list the
    // previous one stored: the second string must leave the array of the third case untouched, not
    // bring back the default. Array elements aren't checked, so 3 and {"x":1} are kept.
    const std::vector<Case> cases = {
        {"no member", "", R"(["**/*"])"},
        {"a string is ignored", R"("src/**")", R"(["**/*"])"},
        {"an array is stored as sent", R"(["src/**",3,{"x":1}])", R"(["src/**",3,{"x":1}])"},
        {"a string still ignored", R"("other")", R"(["src/**",3,{"x":1}])"},
        {"an empty array is stored", "[]", "[]"},
    };
    for (const Case& c : cases) {
        const JsonValue before = api.store().getRecord("projects", "", projectId);
        // allowedPaths is already JSON text and goes in unquoted, which lets a case send a string
        // or an array.
        const std::string body = projectBody(c.allowedPaths.empty() ? "" : R"(,"allowedPaths":)" + c.allowedPaths);
        const WireReply reply = client("POST", "localConfigSync", body, projectKey);
        ASSERT_EQ(reply.status, 200) << c.what << ": " << reply.body;
        const JsonValue members = jsonOf(reply);
        const JsonValue after = api.store().getRecord("projects", "", projectId);
        EXPECT_EQ(serializeJson(after.member("allowedPaths")), c.storedAfter) << c.what;

        // The reply's project: as read, with the new list, before this write's stamps.
        JsonValue expected = before;
        expected.mutableObject().erase("projectKeyHash");
        expected.mutableObject()["allowedPaths"] = after.member("allowedPaths");
        EXPECT_EQ(serializeJson(members.member("project")), serializeJson(expected)) << c.what;

        // Both credentials are echoes of what this client presented in its own request.
        EXPECT_EQ(stringMember(members, "apiKey"), kClientKey) << c.what;
        EXPECT_EQ(stringMember(members, "projectKey"), projectKey) << c.what;
        EXPECT_TRUE(members.member("memoryReset").isNull()) << c.what;
        // member() yields null for an absent member too, so this lookup proves that memoryReset is
        // present with the value null.
        EXPECT_FALSE(members.asObject().find("memoryReset") == members.asObject().end()) << c.what;
        EXPECT_TRUE(std::regex_match(stringMember(members, "syncedAt"),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
            << c.what;
        const JsonValue& account = members.member("account");
        EXPECT_EQ(stringMember(account, "apiKey"), kClientKey) << c.what;
        EXPECT_EQ(stringMember(account, "accountId"), api.store().accountId) << c.what;
        EXPECT_EQ(stringMember(account, "id"), api.store().accountId) << c.what;
        EXPECT_EQ(stringMember(account, "name"), "Local Tarnwick") << c.what;
    }
}

// The counterpart of the API key case above: the project key is still echoed, but both apiKey
// members stay empty because the caller presented a cookie.
TEST_F(ProjectKeyRoutesTest, LocalConfigSyncGivesACookieCallerNoCredential) {
    api.temp().putSession(kSession, 3600);
    const WireReply reply =
        api.withSession("POST", "localConfigSync", kSession, kCsrf, projectBody(), keyHeader(projectKey));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const JsonValue members = jsonOf(reply);
    EXPECT_EQ(stringMember(members, "apiKey"), "");
    EXPECT_EQ(stringMember(members.member("account"), "apiKey"), "");
    EXPECT_EQ(stringMember(members, "projectKey"), projectKey);
    // The whole body is searched, so the session token can't slip out under some other member
    // name.
    EXPECT_EQ(reply.body.find(kSession), std::string::npos);
}

// The key is handed out by creation and rotation only (and echoed to the
// client that presented it); no other reply and no stored body holds it.
TEST_F(ProjectKeyRoutesTest, KeyAppearsOnlyWhereItIsHandedOut) {
    // One reply with its label. mayHoldKey permits a key in the reply but doesn't demand one.
    struct Sent {
        std::string what;
        WireReply reply;
        bool mayHoldKey;
    };
    std::vector<Sent> replies;
    // Sends as the owner and keeps the reply in sending order; later code relies on that through
    // replies[0] and replies.back().
    const auto owner = [&](const std::string& what, const std::string& route, const std::string& body,
                           bool mayHoldKey = false, const std::string& key = "") {
        replies.push_back({what, api.asOwner("POST", route, body, key.empty() ? "" : keyHeader(key)), mayHoldKey});
    };
    // Hides the key at three depths: in the request itself, in a restored decision and in that
    // decision's data. Each copy must be stripped before anything is stored.
    const std::string restored = R"({"name":"R","restoreProjectId":"r1","projectKey":")" + projectKey +
                                 R"(","restoredDecisions":[{"id":"x","projectKey":")" + projectKey +
                                 R"(","data":{"projectKey":")" + projectKey + R"("}}]})";
    owner("create with the key in its restored records", "projectCreate", restored, true);
    // r1 exists by now, so this create only answers the record and may not show a key.
    owner("create for the existing id", "projectCreate", R"({"name":"R","restoreProjectId":"r1"})");
    owner("get", "projectGet", projectBody());
    owner("list", "projectsList", "{}");
    owner("update", "projectUpdate", projectBody(R"(,"projectKey":")" + projectKey + "\""));
    owner("defaults restore", "projectDefaultsRestore", projectBody());
    owner("validate", "projectInstallationValidate", projectBody(), false, projectKey);
    owner("tree", "decisionTree", projectBody(), false, projectKey);
    owner("sync", "localConfigSync", projectBody(R"(,"allowedPaths":["a"])"), true, projectKey);
    replies.push_back({"client list", client("GET", "projectsList", "", ""), false});
    owner("rotate", "adminProjectKeyRotate", projectBody(), true);
    // Must directly follow the rotation, because back() is the last reply sent. From here on the
    // new key is the one to present.
    const std::string newKey = stringMember(jsonOf(replies.back().reply), "projectKey");
    owner("validate after rotation", "projectInstallationValidate", projectBody(), false, newKey);
    owner("update after rotation", "projectUpdate", projectBody(R"(,"name":"Demo")"));
    // Comes last, since the other project routes answer 404 once the project is deleted.
    owner("delete", "projectDelete", projectBody(R"(,"confirmName":"Demo")"));

    const std::string r1Key = stringMember(jsonOf(replies[0].reply), "projectKey");
    // An empty key would be found at position 0 of every body, so the searches below mean
    // something only with a real one.
    ASSERT_EQ(newKey.size(), 64u);
    for (const Sent& sent : replies) {
        SCOPED_TRACE(sent.what);
        EXPECT_EQ(sent.reply.status, 200) << sent.reply.body;
        for (const std::string& key : {projectKey, newKey, r1Key}) {
            // The hash is banned from all replies, including those that may hold the clear key.
            EXPECT_EQ(sent.reply.body.find(sha256Hex(key)), std::string::npos);
            if (!sent.mayHoldKey) {
                EXPECT_EQ(sent.reply.body.find(key), std::string::npos);
            }
        }
    }
    // Searches the bodies of all kinds of record. instr matches literally and needs the full 64
    // characters, so the stored 16-character prefix doesn't count as a leak.
    Statement leaks(api.store().connection(),
                    "SELECT count(*) FROM records WHERE instr(body,?)>0 OR instr(body,?)>0 OR instr(body,?)>0");
    bindText(leaks.handle, 1, projectKey);
    bindText(leaks.handle, 2, newKey);
    bindText(leaks.handle, 3, r1Key);
    ASSERT_TRUE(leaks.step());
    EXPECT_EQ(sqlite3_column_int64(leaks.handle, 0), 0);
}

}  // namespace
}  // namespace tarnwick::server
