// The user, account and settings routes as a client sees them: the real
// front and router on a loopback port, called with the owner token or a
// client's API key.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "server/core/json_serializer.h"
#include "server/store/statement.h"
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

// Keeps the order of the array, so comparing the result with a literal list checks membership,
// order and the absence of duplicates in one go.
std::vector<std::string> idsOf(const JsonValue& items) {
    std::vector<std::string> ids;
    for (const JsonValue& item : items.asArray()) ids.push_back(item.member("id").asString());
    return ids;
}

// GoogleTest builds a new fixture object for each test, so every TEST_F starts with its own
// LoopbackApi. Within one test the store is shared, and later steps build on what earlier ones
// wrote.
class UserRoutes : public ::testing::Test {
protected:
    // Always sends as the owner. Tests about a client's API key call api.withApiKey themselves.
    WireReply post(const std::string& route, JsonObject body) {
        return api.asOwner("POST", route, jsonText(std::move(body)));
    }
    // Reads the store directly, not through a route, and only under the empty project. A copy of
    // the same user stored under a project is therefore not what this returns, and a missing user
    // shows as null.
    JsonValue user(std::string_view id) { return api.store().getRecord("users", "", id); }
    // The query is appended as given, so it must bring its own question mark, as in
    // "?projectId=p1".
    JsonValue overview(const std::string& query = "") { return jsonOf(api.asOwner("GET", "adminSettings" + query)); }

    // Every row of the store as text, to show that a route wrote nothing.
    std::string allRows() { return api.temp().rowsText(); }

    LoopbackApi api;
};

// The cases run in order against one store, and the order matters: "account without an id" sends
// only a plan and expects the name "Acme" that the case before it stored.
TEST_F(UserRoutes, UserAndAccountWrites) {
    // Stored directly, so that the merge case has members to keep: it sends only a lastName, and
    // the name and email from here must survive.
    api.temp().put("users", object({{"id", "u1"}, {"name", "Ada"}, {"email", "ada@example.test"}}));
    struct Case {
        std::string name;
        std::string route;
        // Written without the question mark, which the loop adds only when this is not empty.
        std::string query;
        JsonObject body;
        std::string kind;
        std::string id;                                         // empty: a new 32-hex id
        // A partial list: members of the record that are not named here are not compared by it.
        std::vector<std::pair<std::string, JsonValue>> stored;  // members the record then holds
        std::vector<std::string> absent;                        // members it must not hold
    };
    const std::vector<Case> cases = {
        {"create without any id",
         "userCreate",
         "",
         object({{"data", JsonValue(object({{"name", "Bo"}}))}}),
         "users",
         "",
         {{"name", "Bo"}, {"status", "active"}},
         {"data"}},
        {"userId when id is absent",
         "userCreate",
         "",
         object({{"userId", "u2"}, {"name", "Cy"}}),
         "users",
         "u2",
         {{"userId", "u2"}, {"status", "active"}},
         {}},
        {"id wins over userId", "userCreate", "", object({{"id", "u3"}, {"userId", "u4"}}), "users", "u3", {}, {}},
        {"update of a missing id creates it",
         "userUpdate",
         "",
         object({{"id", "u5"}, {"role", "viewer"}}),
         "users",
         "u5",
         {{"role", "viewer"}, {"status", "active"}},
         {}},
        {"update merges into the stored record",
         "adminUserUpdate",
         "",
         object({{"id", "u1"}, {"data", JsonValue(object({{"lastName", "Stone"}}))}}),
         "users",
         "u1",
         {{"name", "Ada"}, {"lastName", "Stone"}, {"email", "ada@example.test"}},
         {"data"}},
        {"the query's id", "userUpdate", "id=u6", object({{"id", "ignored"}}), "users", "u6", {{"id", "u6"}}, {}},
        {"an empty status stays",
         "userUpdate",
         "",
         object({{"id", "u7"}, {"status", ""}}),
         "users",
         "u7",
         {{"status", ""}},
         {}},
        {"keys and secrets are never stored",
         "userCreate",
         "",
         object({{"id", "u8"},
                 {"apiKey", "s1"},
                 {"projectKey", "s2"},
                 {"project_key", "s3"},
                 {"password", "s4"},
                 {"token", "s5"},
                 {"keep", "yes"}}),
         "users",
         "u8",
         {{"keep", "yes"}},
         {"apiKey", "projectKey", "project_key", "password", "token", "data"}},
        {"account under any id",
         "accountUpdate",
         "id=someone",
         object({{"id", "other"}, {"name", "Acme"}}),
         "settings",
         "account",
         {{"name", "Acme"}, {"status", "active"}, {"id", "account"}},
         {}},
        {"account without an id",
         "adminAccountUpdate",
         "",
         object({{"plan", "team"}}),
         "settings",
         "account",
         {{"name", "Acme"}, {"plan", "team"}},
         {}},
    };
    // Each case is checked twice over, in the reply and in the record read from the store, so a
    // route that answers well but stores something else fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WireReply reply = api.asOwner("POST", c.route + (c.query.empty() ? "" : "?" + c.query), jsonText(c.body));
        ASSERT_EQ(reply.status, 200) << reply.body;
        const JsonValue body = jsonOf(reply);
        const std::string id = body.member("id").asString();
        if (c.id.empty()) {
            EXPECT_TRUE(isLowerHex(id, 32)) << id;
        } else {
            EXPECT_EQ(id, c.id);
        }
        // Looked up by the id the reply gave. A reply that names an id under which nothing was
        // stored stops the test at the next line.
        const JsonValue record = api.store().getRecord(c.kind, "", id);
        ASSERT_TRUE(record.isObject());
        // Compares the whole text, so members the server filled in, such as the status and the
        // timestamps, must be in the reply's item as well.
        EXPECT_EQ(serializeJson(body.member("item")), serializeJson(record)) << "the record read back";
        // The account cases depend on this: the query says "someone" and the body says "other",
        // yet both the record's key and its id member must be "account".
        EXPECT_EQ(record.member("id").asString(), id);
        EXPECT_EQ(record.member("accountId").asString(), api.store().accountId);
        // The times differ from run to run, so only their presence is checked.
        EXPECT_FALSE(record.member("createdAt").asString().empty());
        EXPECT_FALSE(record.member("updatedAt").asString().empty());
        for (const auto& [member, value] : c.stored) {
            // Compared as JSON text so that the type counts too: the number 7 and the string "7"
            // serialize differently.
            EXPECT_EQ(serializeJson(record.member(member)), serializeJson(value)) << member;
        }
        for (const std::string& member : c.absent) EXPECT_TRUE(record.member(member).isNull()) << member;
        // Looks for the value in quotes anywhere in the record, so a secret kept under another
        // member name is found as well, while a longer string that merely contains "s1" does not
        // match.
        for (const char* secret : {"s1", "s2", "s3", "s4", "s5"}) {
            EXPECT_EQ(serializeJson(record).find(std::string("\"") + secret + "\""), std::string::npos) << secret;
        }
    }
    // Neither the id from the query nor the one from the body may have made a second settings
    // record. In the same way u4 is the userId that lost to id.
    EXPECT_TRUE(api.store().getRecord("settings", "", "someone").isNull());
    EXPECT_TRUE(api.store().getRecord("settings", "", "other").isNull());
    EXPECT_TRUE(user("u4").isNull());

    // The writes are mutations of the owner.
    const WireReply get = api.asOwner("GET", "userCreate?id=u9");
    // Sent with the owner token, so the refusal can only be about the method and not about the
    // caller.
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(codeOf(get), "method_not_allowed");
    const std::string key = "client-key-secret";
    api.temp().putApiKey("k1", key, "u1");
    for (const char* route : {"userCreate", "userUpdate", "accountUpdate", "adminSettings"}) {
        const WireReply refused = api.withApiKey("POST", route, key, "", jsonText(object({{"id", "u9"}})));
        // 403 and not 401: the key is recognised, but its user is not the owner.
        EXPECT_EQ(refused.status, 403) << route;
        EXPECT_EQ(codeOf(refused), "server_owner_required") << route;
    }
    // The refused GET and the refused client posts all named u9, so one lookup covers them.
    EXPECT_TRUE(user("u9").isNull());
}

TEST_F(UserRoutes, NumericAccountNameIsTextInTheIdentityAndANumberInTheOverview) {
    ASSERT_EQ(post("accountUpdate", object({{"name", 7}})).status, 200);
    const JsonValue me = jsonOf(api.asOwner("GET", "me"));
    // The quotes in the expected text are the point: the identity turns the stored number into a
    // string, while the overview passes the number through.
    EXPECT_EQ(serializeJson(me.member("account").member("name")), "\"7\"");
    EXPECT_EQ(serializeJson(overview().member("account").member("name")), "7");

    // An empty stored name leaves the identity's account name.
    ASSERT_EQ(post("accountUpdate", object({{"name", ""}})).status, 200);
    EXPECT_EQ(serializeJson(overview().member("account").member("name")), "\"\"");
    const JsonValue account = overview().member("account");
    // The settings record is stored with the id "account", but the overview gives the
    // installation's account id in its place.
    EXPECT_EQ(account.member("id").asString(), api.store().accountId);
}

TEST_F(UserRoutes, DisabledClientUserLosesItsKeyAndLeavesTheOverview) {
    // The owner makes a key, which writes its client user.
    const WireReply created = post("adminApiKeyCreate", object({{"userId", "u1"}, {"label", "Client One"}}));
    // Stops here on failure, since everything below needs the key from this reply.
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string key = jsonOf(created).member("apiKey").asString();
    // Shows that the key works first, so that the 401 further down can be put down to the changed
    // status.
    EXPECT_EQ(api.withApiKey("GET", "adminTasks", key).status, 200);
    EXPECT_EQ(idsOf(overview().member("users")), (std::vector<std::string>{api.store().userId, "u1"}));

    // Sends only the id and the status. The update merges, which is why the name is still there to
    // check below.
    ASSERT_EQ(post("userUpdate", object({{"id", "u1"}, {"status", "disabled"}})).status, 200);
    // The key itself was not revoked or changed. It is refused because of its user's status, and
    // with 401, unlike the 403 a working client key gets on an owner's route.
    const WireReply refused = api.withApiKey("GET", "adminTasks", key);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(codeOf(refused), "client_user_disabled");
    EXPECT_EQ(idsOf(overview().member("users")), (std::vector<std::string>{api.store().userId}));
    EXPECT_EQ(user("u1").member("name").asString(), "Client One") << "disabled, not removed";

    ASSERT_EQ(post("userUpdate", object({{"id", "u1"}, {"status", "active"}})).status, 200);
    // The same key works again without a new one being made, so disabling a user suspends its keys
    // and does not destroy them.
    EXPECT_EQ(api.withApiKey("GET", "adminTasks", key).status, 200);
}

TEST_F(UserRoutes, OwnerIsListedOnceAndFirst) {
    const std::string& ownerId = api.store().userId;
    // A second user, so that the owner's place in the list can be seen.
    api.temp().put("users", object({{"id", "u1"}}));

    // Without a stored owner record: the identity's user.
    const JsonValue without = overview();
    // The "me" route is the reference for what the overview must show while no owner record is
    // stored.
    const JsonValue identityUser = jsonOf(api.asOwner("GET", "me")).member("user");
    EXPECT_EQ(serializeJson(without.member("user")), serializeJson(identityUser));
    EXPECT_EQ(without.member("user").member("role").asString(), "owner");
    EXPECT_EQ(without.member("user").member("name").asString(), "Local owner");
    EXPECT_EQ(serializeJson(without.member("users").asArray().at(0)), serializeJson(identityUser));
    EXPECT_EQ(idsOf(without.member("users")), (std::vector<std::string>{ownerId, "u1"}));

    // With one, even a disabled one, and a copy of it under a project: the
    // stored record, once.
    ASSERT_EQ(post("userUpdate", object({{"id", ownerId}, {"firstName", "Ada"}, {"status", "disabled"}})).status, 200);
    // Same id, other project: a list that gathered users from all projects without dropping
    // repeats would show the owner twice.
    api.temp().put("users", object({{"id", ownerId}, {"copy", true}}), "p1");
    // This request still succeeds although the owner's record now says disabled, and the owner
    // stays listed, where a disabled client user is left out.
    const JsonValue with = overview();
    // The helper reads the record without a project, so the copy under p1, with its extra member,
    // would not match.
    EXPECT_EQ(serializeJson(with.member("user")), serializeJson(user(ownerId)));
    EXPECT_EQ(idsOf(with.member("users")), (std::vector<std::string>{ownerId, "u1"}));
    EXPECT_EQ(serializeJson(with.member("users").asArray().at(0)), serializeJson(user(ownerId)));
}

TEST_F(UserRoutes, OverviewShowsKeysAndProjectsWithoutTheirHashes) {
    // Both replies are kept because they carry the full keys, which are searched for in the
    // overview below.
    const JsonValue active = jsonOf(post("adminApiKeyCreate", object({{"id", "k-active"}, {"label", "one"}})));
    const JsonValue revoked = jsonOf(post("adminApiKeyCreate", object({{"id", "k-revoked"}, {"label", "two"}})));
    ASSERT_EQ(post("adminApiKeyRevoke", object({{"id", "k-revoked"}})).status, 200);
    // Put straight into the store, so that the hash and the full key are really there for the
    // route to leave out.
    api.temp().put(
        "projects",
        object({{"id", "p1"}, {"projectKeyHash", "hash"}, {"projectKeyPrefix", "prefix"}, {"projectKey", "full-key"}}));
    api.temp().put("projects", object({{"id", "p-gone"}, {"status", "deleted"}}));

    // The raw text is kept beside the parsed reply: the member checks look in the expected places,
    // the search at the end looks everywhere.
    const WireReply raw = api.asOwner("GET", "adminSettings");
    const JsonValue reply = jsonOf(raw);
    ASSERT_EQ(idsOf(reply.member("apiKeys")), (std::vector<std::string>{"k-active"}));
    const JsonValue& key = reply.member("apiKeys").asArray().at(0);
    EXPECT_TRUE(key.member("keyHash").isNull());
    // The prefix must equal the one given at creation, so the owner can match a listed key to the
    // one handed out.
    EXPECT_EQ(key.member("keyPrefix").asString(), active.member("item").member("keyPrefix").asString());
    EXPECT_FALSE(key.member("keyPrefix").asString().empty());

    ASSERT_EQ(idsOf(reply.member("projects")), (std::vector<std::string>{"p1"}));
    const JsonValue& project = reply.member("projects").asArray().at(0);
    EXPECT_EQ(project.member("projectKeyPrefix").asString(), "prefix");
    EXPECT_TRUE(project.member("projectKeyHash").isNull());
    EXPECT_TRUE(project.member("projectKey").isNull());
    for (const std::string& secret : {active.member("apiKey").asString(), revoked.member("apiKey").asString(),
                                      std::string("full-key"), std::string("\"hash\"")}) {
        // "hash" is searched for with its quotes, as a whole JSON string, so that it cannot match
        // a part of some longer name or value.
        EXPECT_EQ(raw.body.find(secret), std::string::npos) << secret;
    }
}

TEST_F(UserRoutes, RemoteAccessFollowsTheListenerHost) {
    struct Case {
        std::string host;
        bool remote;
    };
    for (const Case& c :
         {Case{"127.0.0.1", false}, Case{"0.0.0.0", true}, Case{"192.168.1.20", true}, Case{"127.0.0.2", true}}) {
        {
            // The inner block ends the hold before overview() sends its request to the server that
            // uses this store. Only the configuration in memory changes, so the test goes on
            // reaching the server where it already listens.
            const StoreHold hold(api.store());
            api.store().config.server.listenHost = c.host;
        }
        const JsonValue flag = overview().member("remoteAccessEnabled");
        EXPECT_TRUE(flag.isBool()) << c.host;
        EXPECT_EQ(flag.asBool(!c.remote), c.remote) << c.host;
    }
}

TEST_F(UserRoutes, TeamsAndResponsesFollowTheProjectTheRestIsInstallationWide) {
    for (const char* project : {"p1", "p2"}) {
        api.temp().put("projects", object({{"id", project}}));
        api.temp().put("teams", object({{"id", std::string("team-") + project}}), project);
        api.temp().put("responses", object({{"id", std::string("response-") + project}}), project);
    }
    // Belongs to p1 but is removed, so it must be missing from the p1 view and from the view of
    // all projects.
    api.temp().put("teams", object({{"id", "team-hidden"}, {"status", "removed"}}), "p1");
    api.temp().put("users", object({{"id", "u1"}}));
    api.temp().putApiKey("k1", "secret", "u1");

    const JsonValue one = overview("?projectId=p1");
    EXPECT_EQ(idsOf(one.member("teams")), (std::vector<std::string>{"team-p1"}));
    EXPECT_EQ(idsOf(one.member("responses")), (std::vector<std::string>{"response-p1"}));
    // The projectId narrows only teams and responses: both projects are still listed, as are the
    // two users, the owner and u1, and the one key.
    EXPECT_EQ(one.member("projects").asArray().size(), 2u);
    EXPECT_EQ(one.member("users").asArray().size(), 2u);
    EXPECT_EQ(one.member("apiKeys").asArray().size(), 1u);

    const JsonValue all = overview();
    std::vector<std::string> teams = idsOf(all.member("teams"));
    // Sorted first because the order of teams across projects is not part of what is tested.
    std::sort(teams.begin(), teams.end());
    EXPECT_EQ(teams, (std::vector<std::string>{"team-p1", "team-p2"}));
    EXPECT_EQ(all.member("responses").asArray().size(), 2u);
    EXPECT_TRUE(all.member("ok").asBool(false));
    EXPECT_EQ(all.member("source").asString(), "sqlite");
}

TEST_F(UserRoutes, EventTrackingStoresNothing) {
    const std::string key = "client-key-secret";
    api.temp().putApiKey("k1", key, "u1");
    // Taken after the key is stored, since that is itself a write and would show up as a
    // difference.
    const std::string before = allRows();

    for (const char* method : {"GET", "POST", "DELETE"}) {
        const WireReply reply =
            api.asOwner(method, "eventTracking", jsonText(object({{"event", "opened"}, {"id", "e1"}})));
        EXPECT_EQ(reply.status, 200) << method;
        // The full text is compared, so an added member or a changed order fails as well.
        EXPECT_EQ(reply.body, R"({"ok":true,"reason":"hosted_analytics_removed","source":"sqlite","stored":false})");
    }
    const WireReply client = api.withApiKey("POST", "eventTracking", key, "", jsonText(object({{"event", "opened"}})));
    EXPECT_EQ(client.status, 403);
    EXPECT_EQ(codeOf(client), "server_owner_required");
    // Compared after the client's call too, so the refused request is also shown to have written
    // nothing.
    EXPECT_EQ(allRows(), before);
}

}  // namespace
}  // namespace tarnwick::server
