/*
 * Sends requests for the key routes to a server on loopback and checks the reply together with
 * what the store and the identity file hold afterwards. The fixture gives each test its own server
 * and store; a test acts as the owner, takes the secret from the reply and tries it on the me
 * route to see whether it is admitted. Client keys go through creation, rotation, revocation and a
 * refused write. The last tests rotate the owner's own token, which is kept in memory and in the
 * identity file, so both must change together or not at all.
 */
#include "server/api/api_key_routes.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/core/private_files.h"
#include "server/platform/private_fs.h"
#include "server/store/statement.h"
#include "tests/api/api_test_support.h"

namespace tarnwick::server {
namespace {

using testing::codeOf;
using testing::jsonOf;
using testing::LoopbackApi;
using testing::WireReply;

// regex_match has to consume the whole text, so neither pattern needs anchors: 33 digits or one
// uppercase letter already fail.
const std::regex kHex32("[0-9a-f]{32}");
const std::regex kHex64("[0-9a-f]{64}");

// The key routes over loopback, as the dashboard and the command line call them.
class KeyRoutes : public ::testing::Test {
protected:
    // The fault is set through a free function, not on this fixture's store, so it would outlive
    // the test. A failed ASSERT returns early from a test body, and clearing the fault here keeps
    // it from reaching the next test in the same process.
    ~KeyRoutes() override { platform::setReplaceFaultForTesting(platform::ReplaceFault::none); }

    RecordStore& store() { return api.store(); }

    // The credential always travels as a bearer token, so tests that need a cookie session use
    // api.withSession instead.
    WireReply call(const std::string& route, const std::string& method, const std::string& body,
                   const std::string& credential) {
        return api.api(method, route, "Authorization: Bearer " + credential + "\r\n", body);
    }
    // Reads the owner token at each call, so it keeps working after a test has rotated that token.
    WireReply owner(const std::string& route, const std::string& body = "{}") {
        return call(route, "POST", body, testing::ownerTokenOf(store()));
    }
    // The probe for whether a credential is admitted: 200 means yes, and codeOf tells the reasons
    // for a refusal apart.
    WireReply me(const std::string& credential) { return call("me", "GET", "", credential); }
    // Reads the stored record and not the reply, so it also shows members that the routes leave
    // out, such as keyHash.
    JsonValue key(const std::string& id) { return store().getRecord("apiKeys", "", id); }
    // The kind is pasted into the SQL unescaped, so pass only fixed names without quotes.
    std::size_t recordCount(const char* kind) {
        return static_cast<std::size_t>(
            api.temp().queryInt(std::string("SELECT count(*) FROM records WHERE kind='") + kind + "'"));
    }

    LoopbackApi api;
};

// An empty body makes the route supply the id, secret, label and user itself. The checks cover the
// reply first, then the stored key, then the user made for it.
TEST_F(KeyRoutes, CreateWithoutLabelOrIdMakesAKeyAndItsClientUser) {
    const WireReply reply = owner("adminApiKeyCreate");
    ASSERT_EQ(reply.status, 200);
    const JsonValue body = jsonOf(reply);
    const std::string secret = stringMember(body, "keySecret");
    EXPECT_TRUE(std::regex_match(secret, kHex64));
    EXPECT_EQ(stringMember(body, "apiKey"), secret);
    EXPECT_EQ(stringMember(body, "source"), "sqlite");

    const JsonValue& item = body.member("item");
    const std::string id = stringMember(item, "id");
    const std::string userId = stringMember(item, "userId");
    EXPECT_TRUE(std::regex_match(id, kHex32));
    EXPECT_TRUE(std::regex_match(userId, kHex32));
    EXPECT_EQ(stringMember(item, "label"), "Client");
    // With a 64-digit secret, the prefix is its first 12 digits; it lets a key be recognised later
    // without the secret.
    EXPECT_EQ(stringMember(item, "keyPrefix"), secret.substr(0, 12));
    EXPECT_EQ(stringMember(item, "status"), "active");
    EXPECT_EQ(stringMember(item, "rotationPolicy"), "manual");
    EXPECT_EQ(item.member("rotationIntervalDays").rawNumber(), 0);
    // The type is checked as well as the value, so a member that is not a number cannot pass as 0.
    EXPECT_TRUE(item.member("rotationIntervalDays").isNumber());
    // A new key's item carries no stamps, because the reply shows the record as it stood before
    // the write. Rotating an existing key does show stamps, those of the previous write.
    for (const char* absent : {"keyHash", "accountId", "createdAt", "updatedAt"}) {
        EXPECT_TRUE(item.member(absent).isNull()) << absent;
    }

    const JsonValue stored = key(id);
    EXPECT_EQ(stringMember(stored, "keyHash"), sha256Hex(secret));
    // The hash must not appear under any other name either, so the whole reply text is searched.
    EXPECT_EQ(reply.body.find(sha256Hex(secret)), std::string::npos);
    // Goes through all records and not just the key, so a secret copied into the user record would
    // fail here too.
    Statement all(store().connection(), "SELECT body FROM records");
    while (all.step()) EXPECT_EQ(columnText(all.handle).find(secret), std::string::npos) << "secret stored";

    const JsonValue user = store().getRecord("users", "", userId);
    EXPECT_EQ(stringMember(user, "name"), "Client");
    EXPECT_EQ(stringMember(user, "firstName"), "Client");
    EXPECT_EQ(stringMember(user, "lastName"), "");
    // The address takes the first 12 of the user id's 32 digits, which keeps it distinct per
    // generated user without asking for one.
    EXPECT_EQ(stringMember(user, "email"), "client-" + userId.substr(0, 12) + "@localhost");
    EXPECT_EQ(stringMember(user, "role"), "developer");
    EXPECT_EQ(stringMember(user, "status"), "active");
    EXPECT_EQ(stringMember(user, "userId"), userId);
}

TEST_F(KeyRoutes, LabelComesFromThePayloadAndAnEmptyOneIsKept) {
    const JsonValue ci = jsonOf(owner("adminApiKeyCreate", R"({"data":{"label":"ci"}})"));
    // The label given to the key also names the user made with it, and that name comes back as
    // displayName.
    const WireReply identity = me(stringMember(ci, "keySecret"));
    ASSERT_EQ(identity.status, 200);
    const JsonValue user = jsonOf(identity).member("user");
    EXPECT_EQ(stringMember(user, "role"), "developer");
    EXPECT_EQ(stringMember(user, "displayName"), "ci");

    // A label that is present but empty is kept; only a missing one becomes "Client". An empty
    // userId is treated the other way, as if it were missing.
    const JsonValue empty = jsonOf(owner("adminApiKeyCreate", R"({"label":""})"));
    EXPECT_EQ(stringMember(key(stringMember(empty.member("item"), "id")), "label"), "");
    EXPECT_TRUE(empty.member("item").member("label").isString());

    // A query-string label is not read; the id is.
    const JsonValue named = jsonOf(owner("adminApiKeyCreate?id=fromquery&label=ignored"));
    EXPECT_EQ(stringMember(named.member("item"), "id"), "fromquery");
    EXPECT_EQ(stringMember(named.member("item"), "label"), "Client");
}

TEST_F(KeyRoutes, AnEmptyUserIdCountsAsAbsent) {
    // Admission refuses a key without a user, so such a key would never work.
    const JsonValue created = jsonOf(owner("adminApiKeyCreate", R"({"id":"k1","userId":""})"));
    const std::string userId = stringMember(created.member("item"), "userId");
    EXPECT_TRUE(std::regex_match(userId, kHex32));
    EXPECT_FALSE(store().getRecord("users", "", userId).isNull());
    EXPECT_EQ(me(stringMember(created, "keySecret")).status, 200);

    // Puts an empty userId straight into the store, since the create route replaces one. The key
    // then has no user to keep, so the rotation takes u7 from the request.
    JsonObject stored = key("k1").asObject();
    stored["userId"] = JsonValue("");
    store().putRecord("apiKeys", "", stored, false);
    const JsonValue rotated = jsonOf(owner("adminApiKeyRotate", R"({"id":"k1","userId":"u7"})"));
    EXPECT_EQ(stringMember(rotated.member("item"), "userId"), "u7");
    EXPECT_EQ(me(stringMember(rotated, "keySecret")).status, 200);
}

// Creating with a known id works on the stored record: the request supplies a new secret, while
// the label, user and other members stay unless the rules allow a change.
TEST_F(KeyRoutes, CreateOnAnExistingIdRotatesIt) {
    const JsonValue first = jsonOf(owner("adminApiKeyCreate", R"({"id":"k1","label":"first","userId":"u1"})"));
    JsonObject extra = key("k1").asObject();
    // A member this request does not name; it shows that rotation edits the old record instead of
    // building a new one.
    extra["note"] = JsonValue("kept");
    store().putRecord("apiKeys", "", extra, false);
    const JsonValue before = key("k1");

    const WireReply again = owner("adminApiKeyCreate", R"({"id":"k1","userId":"u2"})");
    ASSERT_EQ(again.status, 200);
    const JsonValue body = jsonOf(again);
    const JsonValue& item = body.member("item");
    EXPECT_NE(stringMember(body, "keySecret"), stringMember(first, "keySecret"));
    EXPECT_EQ(stringMember(item, "label"), "first") << "the old label when none is given";
    EXPECT_EQ(stringMember(item, "userId"), "u1") << "a key keeps its user";
    EXPECT_EQ(stringMember(item, "note"), "kept");
    EXPECT_EQ(stringMember(item, "createdAt"), stringMember(before, "createdAt"));
    EXPECT_EQ(stringMember(item, "updatedAt"), stringMember(before, "updatedAt")) << "the previous write's stamps";
    EXPECT_TRUE(item.member("keyHash").isNull());
    // The key keeps u1, so the u2 in the request is ignored and must not leave a user record
    // behind.
    EXPECT_TRUE(store().getRecord("users", "", "u2").isNull());

    // The record holds one hash, so the old secret stops working as soon as the new one is stored.
    EXPECT_EQ(me(stringMember(first, "keySecret")).status, 401);
    EXPECT_EQ(me(stringMember(body, "keySecret")).status, 200);
}

TEST_F(KeyRoutes, RotateAndRevoke) {
    const JsonValue created = jsonOf(owner("adminApiKeyCreate", R"({"id":"k1"})"));
    const std::string oldSecret = stringMember(created, "keySecret");

    const JsonValue rotated = jsonOf(owner("adminApiKeyRotate", R"({"id":"k1","label":"renamed"})"));
    const std::string newSecret = stringMember(rotated, "keySecret");
    EXPECT_EQ(stringMember(rotated.member("item"), "label"), "renamed");
    EXPECT_EQ(codeOf(me(oldSecret)), "local_authorization_required");
    EXPECT_EQ(me(newSecret).status, 200);

    // Revoking twice gives the same answer both times: a key that is already disabled is still
    // found and is not an error.
    for (int i = 0; i < 2; ++i) {
        const WireReply revoked = owner("adminApiKeyRevoke", R"({"id":"k1"})");
        EXPECT_EQ(revoked.status, 200);
        EXPECT_EQ(revoked.body, R"({"ok":true,"revoked":true,"source":"sqlite"})");
    }
    EXPECT_EQ(me(newSecret).status, 401);
    const JsonValue disabled = key("k1");
    EXPECT_EQ(stringMember(disabled, "status"), "disabled");
    EXPECT_EQ(stringMember(disabled, "keyHash"), sha256Hex(newSecret)) << "revoke changes nothing else";
    EXPECT_EQ(stringMember(disabled, "label"), "renamed");

    // Rotation also brings a revoked key back: it becomes active again with a new secret. The id
    // comes from the query here, as the body is just {}.
    const JsonValue again = jsonOf(owner("adminApiKeyRotate?id=k1"));
    EXPECT_EQ(stringMember(again.member("item"), "status"), "active");
    EXPECT_EQ(me(stringMember(again, "keySecret")).status, 200);
}

TEST_F(KeyRoutes, RotateAndRevokeNeedAnExistingKey) {
    for (const char* route : {"adminApiKeyRotate", "adminApiKeyRevoke"}) {
        // A body without an id is answered like an unknown id. Unlike create, neither route may
        // make a key, and the counts below confirm that no user was made either.
        for (const char* body : {R"({"id":"nothing"})", "{}"}) {
            const WireReply reply = owner(route, body);
            EXPECT_EQ(reply.status, 404) << route << " " << body;
            EXPECT_EQ(codeOf(reply), "key_not_found") << route << " " << body;
        }
    }
    EXPECT_EQ(recordCount("apiKeys"), 0u);
    EXPECT_EQ(recordCount("users"), 0u);
}

// The key is created although its user is disabled; the refusal comes later, at admission.
// Comparing the serialized records catches a change to any member of the user.
TEST_F(KeyRoutes, AnExistingUserIsLeftAsItIs) {
    api.temp().put("users",
                   JsonObject{{"id", JsonValue("u9")}, {"name", JsonValue("Ada")}, {"status", JsonValue("disabled")}});
    const JsonValue before = store().getRecord("users", "", "u9");
    const JsonValue created = jsonOf(owner("adminApiKeyCreate", R"({"userId":"u9"})"));
    EXPECT_EQ(serializeJson(store().getRecord("users", "", "u9")), serializeJson(before));
    EXPECT_EQ(codeOf(me(stringMember(created, "keySecret"))), "client_user_disabled");
}

TEST_F(KeyRoutes, MethodsAndRefusedRotationSettings) {
    EXPECT_EQ(codeOf(call("adminApiKeyCreate", "GET", "", testing::ownerTokenOf(store()))), "method_not_allowed");
    // These names answer 400 for each of the four methods, so the refusal does not depend on the
    // method, on the id or on the key existing.
    for (const char* route : {"adminApiKeyRotation", "adminAccountApiKeyRotation", "adminProjectKeyRotation"}) {
        for (const char* method : {"GET", "POST", "PATCH", "DELETE"}) {
            const WireReply reply = call(route, method, R"({"id":"k1"})", testing::ownerTokenOf(store()));
            EXPECT_EQ(reply.status, 400) << method << " " << route;
            EXPECT_EQ(codeOf(reply), "self_hosted_keys_use_explicit_rotation") << method << " " << route;
        }
    }
    EXPECT_EQ(recordCount("apiKeys"), 0u);
}

// k1 is the caller's own key, so a client may not even rotate or revoke itself. The comparisons at
// the end show that the refused calls changed neither the key nor the owner token.
TEST_F(KeyRoutes, ClientKeysMayUseNoneOfThem) {
    const std::string secret = stringMember(jsonOf(owner("adminApiKeyCreate", R"({"id":"k1"})")), "keySecret");
    const JsonValue before = key("k1");
    const std::string ownerToken = testing::ownerTokenOf(store());
    for (const char* route : {"adminApiKeyCreate", "adminApiKeyRotate", "adminApiKeyRevoke", "adminAccountApiKeyRotate",
                              "adminApiKeyRotation", "adminAccountApiKeyRotation", "adminProjectKeyRotation"}) {
        const WireReply reply = call(route, "POST", R"({"id":"k1"})", secret);
        EXPECT_EQ(reply.status, 403) << route;
        EXPECT_EQ(codeOf(reply), "server_owner_required") << route;
    }
    EXPECT_EQ(serializeJson(key("k1")), serializeJson(before));
    EXPECT_EQ(testing::ownerTokenOf(store()), ownerToken);
}

TEST_F(KeyRoutes, AKeyThatCannotBeWrittenLeavesNoUser) {
    // A key record 50 bytes short of the record limit: the members a
    // rotation adds take it over.
    JsonObject bulky;
    bulky["id"] = JsonValue("big");
    bulky["userId"] = JsonValue("newuser");
    bulky["padding"] = JsonValue("");
    JsonObject probe = bulky;
    store().putRecord("apiKeys", "", probe, false);
    // Measured after storing, so members added by the store are counted. If bare were 150, the
    // padding would be kMaxRecordBytes - 200 and the record would end exactly 50 bytes below the
    // limit. Each x takes one byte in JSON.
    const std::size_t bare = serializeJson(key("big")).size();
    bulky["padding"] = JsonValue(std::string(kMaxRecordBytes - 50 - bare, 'x'));
    store().putRecord("apiKeys", "", bulky, false);
    const std::string before = serializeJson(key("big"));
    ASSERT_EQ(before.size(), kMaxRecordBytes - 50);

    const WireReply refused = owner("adminApiKeyRotate", R"({"id":"big"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"ok":false,"code":"invalid_request"})");
    // The key names newuser, which has no record; a refused rotation must not leave one behind.
    EXPECT_TRUE(store().getRecord("users", "", "newuser").isNull());
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of nearly the maximum
    // record size.
    EXPECT_TRUE(serializeJson(key("big")) == before) << "the key record is unchanged";
}

TEST_F(KeyRoutes, OwnerTokenRotationWritesTheIdentityFileFirst) {
    // Copied before the rotation, because ownerTokenOf answers with the new token afterwards.
    const std::string oldToken = testing::ownerTokenOf(store());
    const std::string session = randomToken32();
    api.temp().putSession(session, 3600);

    const WireReply reply = owner("adminAccountApiKeyRotate");
    ASSERT_EQ(reply.status, 200);
    const std::string fresh = stringMember(jsonOf(reply), "apiKey");
    EXPECT_TRUE(std::regex_match(fresh, kHex64));
    EXPECT_NE(fresh, oldToken);
    // The file is compared byte for byte, so member order and the lack of spaces count.
    EXPECT_EQ(readFileText(store().identityPath()), R"({"accountId":")" + store().accountId + R"(","token":")" + fresh +
                                                        R"(","userId":")" + store().userId + R"("})");
    EXPECT_EQ(test::modeOf(store().identityPath()), 0600u);

    EXPECT_EQ(codeOf(me(oldToken)), "local_authorization_required");
    EXPECT_EQ(call("owner/status", "GET", "", oldToken).status, 401);
    EXPECT_EQ(me(fresh).status, 200);
    EXPECT_EQ(call("owner/status", "GET", "", fresh).status, 200);
    // A session is a separate credential, so replacing the owner token does not end it.
    EXPECT_EQ(api.withSession("GET", "me", session, std::string(64, 'c')).status, 200) << "sessions stay valid";
}

// A browser session may rotate the token but is not shown it: apiKey is empty, and the whole reply
// is searched in case the token appears under another name. The new token is read from the store
// instead.
TEST_F(KeyRoutes, OwnerTokenRotationFromABrowserSessionAnswersNoToken) {
    const std::string oldToken = testing::ownerTokenOf(store());
    const std::string session = randomToken32();
    const std::string csrf(64, 'c');
    api.temp().putSession(session, 3600);

    const WireReply reply = api.withSession("POST", "adminAccountApiKeyRotate", session, csrf, "{}");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(stringMember(jsonOf(reply), "apiKey"), "");
    EXPECT_NE(testing::ownerTokenOf(store()), oldToken) << "rotated all the same";
    EXPECT_EQ(reply.body.find(testing::ownerTokenOf(store())), std::string::npos);
    EXPECT_NE(readFileText(store().identityPath()).find(testing::ownerTokenOf(store())), std::string::npos);
    EXPECT_EQ(me(oldToken).status, 401);
    EXPECT_EQ(me(testing::ownerTokenOf(store())).status, 200);
}

TEST_F(KeyRoutes, FailedOwnerTokenRotationKeepsFileAndMemoryAgreeing) {
    struct Case {
        platform::ReplaceFault fault;
        bool rotated;  // only the folder sync after the rename failed: the new file is in place
    };
    // A fault in write or rename leaves the old file, so memory must keep the old token and the
    // reply is 500. After the rename the new file is already in place, so memory must follow it
    // and the request succeeds.
    const Case cases[] = {{platform::ReplaceFault::write, false},
                          {platform::ReplaceFault::rename, false},
                          {platform::ReplaceFault::folderSync, true}};
    for (const Case& c : cases) {
        // Read again for each case, as the cases share one store and a successful rotation changes
        // both values.
        const std::string before = readFileText(store().identityPath());
        const std::string oldToken = testing::ownerTokenOf(store());
        platform::setReplaceFaultForTesting(c.fault);
        const WireReply reply = owner("adminAccountApiKeyRotate");
        // Cleared before the checks, so the fault covers just the one rotation.
        platform::setReplaceFaultForTesting(platform::ReplaceFault::none);

        if (c.rotated) {
            ASSERT_EQ(reply.status, 200);
            const std::string fresh = stringMember(jsonOf(reply), "apiKey");
            EXPECT_NE(readFileText(store().identityPath()).find(fresh), std::string::npos);
            EXPECT_EQ(me(fresh).status, 200);
            EXPECT_EQ(me(oldToken).status, 401);
        } else {
            EXPECT_EQ(reply.status, 500);
            EXPECT_EQ(reply.body, R"({"ok":false,"code":"storage_operation_failed"})");
            EXPECT_EQ(readFileText(store().identityPath()), before);
            EXPECT_EQ(me(oldToken).status, 200);
            EXPECT_EQ(call("owner/status", "GET", "", oldToken).status, 200);
        }
    }
}

}  // namespace
}  // namespace tarnwick::server
