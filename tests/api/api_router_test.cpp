/*
 * Checks which rule of the API router answers a request, and with what status and code, by calling
 * it directly with hand-made requests, a temporary store and a table of stub handlers. The cases
 * fix the order of the rules: the method rule answers before the credential is looked at, and a
 * bad credential is reported before a foreign origin. Requests that pass go on to user scope, the
 * project key gate and the dispatch table, where the stubs report who answered and what they were
 * given. The owner test and the payload merge are also called on their own.
 */
#include "server/api/api_router.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/api/credentials.h"
#include "server/api/route_support.h"
#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "tests/api/api_test_support.h"

namespace tarnwick::server {
namespace {

using testing::makeRequest;
using testing::object;
using testing::TempStore;

using testing::kClientKey;
using testing::kCsrf;
using testing::kSession;

// The tag is captured by value because the handler lives in the table long after the argument is
// gone. The reply echoes what the router resolved, so tests can see the rewritten route name, the
// chosen project and the caller.
RouteHandler tagged(std::string tag) {
    return [tag](const RouteCall& call) {
        return jsonOk(object({{"handledBy", JsonValue(tag)},
                              {"route", JsonValue(call.route())},
                              {"projectId", JsonValue(call.projectId())},
                              {"userId", JsonValue(call.userId())},
                              {"isOwner", JsonValue(call.isOwner())}}));
    };
}

// A table shaped like the real one, with handlers that say who answered.
ApiRouteTable testTable() {
    // Some names are entered in two stages on purpose. responsesList is added for adminLists
    // first, yet the generic handler is expected to answer, so the order of the add calls does not
    // decide.
    ApiRouteTable table;
    table.add(DispatchStage::adminLists, "responsesList", RouteCaller::owner, ProjectKeyGate::none,
              tagged("adminList"));
    table.add(DispatchStage::genericRecords, "responsesList", RouteCaller::owner, ProjectKeyGate::none,
              tagged("generic"));
    table.add(DispatchStage::projectRoutes, "projectsList", RouteCaller::client, ProjectKeyGate::none,
              tagged("projects"));
    table.add(DispatchStage::projectRoutes, "projectCreate", RouteCaller::owner, ProjectKeyGate::none,
              tagged("projects"));
    // With required even the owner must send the project key; with ownerMayOmit, below, the owner
    // may leave it out but may not send a wrong one.
    table.add(DispatchStage::projectKeyClientRoutes, "decisionTree", RouteCaller::client, ProjectKeyGate::required,
              tagged("decisionTree"));
    table.add(DispatchStage::memoryRoutes, "memoryRecallPreview", RouteCaller::client, ProjectKeyGate::ownerMayOmit,
              tagged("recall"));
    table.add(DispatchStage::adminLists, "adminProjectMemory", RouteCaller::owner, ProjectKeyGate::none,
              tagged("adminList"));
    // The last argument limits this entry to DELETE. A GET of the same name goes to the adminLists
    // entry, which names no method.
    table.add(DispatchStage::memoryDeletion, "adminProjectMemory", RouteCaller::owner, ProjectKeyGate::none,
              tagged("memoryDeletion"), "DELETE");
    // An admin name that is open to clients: the caller given in the entry decides, not the
    // prefix.
    table.add(DispatchStage::adminLists, "adminTasks", RouteCaller::client, ProjectKeyGate::none, tagged("adminList"));
    table.add(DispatchStage::apiKeys, "adminApiKeyCreate", RouteCaller::owner, ProjectKeyGate::none, tagged("apiKeys"));
    // Set apart from the stages because these routes are handed over before the credential and
    // method rules. The x member shows whether the payload was merged first.
    table.setDashboardPasswordHandler([](const RouteCall& call) {
        return jsonOk(object({{"handledBy", "password"},
                              {"route", JsonValue(call.route())},
                              {"merged", JsonValue(stringMember(call.payload(), "x"))}}));
    });
    return table;
}

// Each test gets a fresh store and its own copy of the table, so a test may add routes or records
// without affecting others. The client key belongs to user u1, who has a record and no disabled
// status.
class RouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp.putApiKey("key1", kClientKey, "u1");
        temp.put("users", object({{"id", "u1"}, {"name", "Ada"}}));
    }

    // The request and the payload are passed separately, as the router receives them. A payload
    // given here is not copied into request.body, so a test can make the two differ.
    HttpResponse call(const std::string& route, const HttpRequest& request, const std::string& payload = "{}") {
        return handleApiRequest(temp.store(), route, request, parseJson(payload), table);
    }
    // Uses the same text for the request body and the parsed payload, for tests in which the two
    // should agree.
    HttpResponse call(const std::string& route, const std::string& method,
                      std::initializer_list<std::pair<std::string, std::string>> headers,
                      const std::string& payload = "{}") {
        return call(route, makeRequest(method, "/x/" + route, headers, payload), payload);
    }
    std::string ownerBearer() { return "Bearer " + testing::ownerTokenOf(temp.store()); }

    // Answers an empty text when the reply has no code, as successful replies do.
    static std::string codeOf(const HttpResponse& reply) { return stringMember(parseJson(reply.body), "code", ""); }
    static std::string handlerOf(const HttpResponse& reply) {
        return stringMember(parseJson(reply.body), "handledBy", "");
    }

    TempStore temp;
    ApiRouteTable table = testTable();
};

TEST_F(RouterTest, MethodRuleRestrictsOnlyMutationNames) {
    struct Case {
        std::string route, method;
        bool withOwner;
        int status;
        std::string code;
    };
    // The wording of the name decides, not the table. somethingRevoke has no handler and is still
    // refused with 405 for GET, while a POST to projectGet passes the method rule and ends as 404.
    // A PATCH of me succeeds because that name is not a mutation.
    const std::vector<Case> cases = {
        {"projectCreate", "GET", true, 405, "method_not_allowed"},
        {"projectCreate", "POST", true, 200, ""},
        {"projectGet", "POST", true, 404, "route_not_found"},
        {"localSession", "GET", true, 405, "method_not_allowed"},
        {"logout", "GET", true, 405, "method_not_allowed"},
        {"adminApiKeyRotate", "GET", true, 405, "method_not_allowed"},
        {"somethingRevoke", "GET", true, 405, "method_not_allowed"},
        {"projectDefaultsRestore", "GET", true, 405, "method_not_allowed"},
        {"me", "PATCH", true, 200, ""},
        {"adminDecisionCreate", "GET", true, 405, "method_not_allowed"},
        // Without any credential the method rule still answers first.
        {"projectCreate", "GET", false, 405, "method_not_allowed"},
        {"memorySessionToggle", "GET", false, 405, "method_not_allowed"},
    };
    for (const Case& c : cases) {
        HttpRequest request = makeRequest(c.method, "/x");
        if (c.withOwner) request.headers["authorization"] = ownerBearer();
        const HttpResponse reply = call(c.route, request);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.route;
        // An empty code in a case means that just the status is compared.
        if (!c.code.empty()) {
            EXPECT_EQ(codeOf(reply), c.code) << c.method << " " << c.route;
        }
    }
}

// Runs one list of requests through both forms of the owner test: the one that reads the request
// body and the one that takes a parsed payload. They must agree wherever the body can be parsed.
TEST_F(RouterTest, OwnerTestRules) {
    temp.putSession(kSession, 3600);
    const std::string expired(64, 'e');
    // A negative lifetime stores a session that has already ended.
    temp.putSession(expired, -10);
    const std::string shortToken(63, 's');
    temp.putSession(shortToken, 3600);  // never live: wrong length
    // A client key of a session's length is looked up as a key first.
    const std::string sessionLengthKey(64, 'k');
    temp.putApiKey("key64", sessionLengthKey, "u1");
    const std::string& owner = testing::ownerTokenOf(temp.store());
    // A session in a cookie is enough for GET and HEAD, but POST also needs the CSRF cookie and
    // header to match. Equal values are not sufficient: the 10-character pair matches and is still
    // refused. A session sent as a bearer token or in a key header needs no pair.
    const std::string sessionCookie = "tarnwick_session=" + kSession;

    struct Case {
        const char* what;
        HttpRequest request;
        bool owner;
    };
    // Headers that hold something else do not stop the search, so an owner token or session in a
    // later header still counts. A live session cookie does end it: without its CSRF pair the
    // answer is no, even with the owner token in the body. An expired cookie is passed over and
    // the body is tried. In the body, only top-level members count, so data.apiKey is not enough.
    // The owner token itself is not accepted as a session cookie.
    const std::vector<Case> cases = {
        {"owner bearer", makeRequest("POST", "/", {{"authorization", "Bearer " + owner}}), true},
        {"session bearer", makeRequest("POST", "/", {{"authorization", "Bearer " + kSession}}), true},
        {"expired session bearer", makeRequest("GET", "/", {{"authorization", "Bearer " + expired}}), false},
        {"63-character session", makeRequest("GET", "/", {{"authorization", "Bearer " + shortToken}}), false},
        {"owner in x-api-key", makeRequest("POST", "/", {{"x-api-key", owner}}), true},
        {"session in x-account-api-key", makeRequest("POST", "/", {{"x-account-api-key", kSession}}), true},
        {"session-length client key bearer", makeRequest("GET", "/", {{"authorization", "Bearer " + sessionLengthKey}}),
         false},
        {"session-length client key bearer, session header",
         makeRequest("GET", "/", {{"authorization", "Bearer " + sessionLengthKey}, {"x-api-key", kSession}}), true},
        {"owner after a foreign header",
         makeRequest("POST", "/", {{"x-tarnwick-api-key", "junk"}, {"x-account-api-key", owner}}), true},
        {"session cookie GET", makeRequest("GET", "/", {{"cookie", sessionCookie}}), true},
        {"session cookie HEAD", makeRequest("HEAD", "/", {{"cookie", sessionCookie}}), true},
        {"session cookie POST, 64-char pair",
         makeRequest("POST", "/", {{"cookie", sessionCookie + "; tarnwick_csrf=" + kCsrf}, {"x-tarnwick-csrf", kCsrf}}),
         true},
        {"session cookie POST, 10-char pair",
         makeRequest("POST", "/",
                     {{"cookie", sessionCookie + "; tarnwick_csrf=0123456789"}, {"x-tarnwick-csrf", "0123456789"}}),
         false},
        {"session cookie POST, no pair", makeRequest("POST", "/", {{"cookie", sessionCookie}}), false},
        {"live cookie decides: body not tried",
         makeRequest("POST", "/", {{"cookie", sessionCookie}}, R"({"apiKey":")" + owner + R"("})"), false},
        {"expired cookie: body tried",
         makeRequest("POST", "/", {{"cookie", "tarnwick_session=" + expired}}, R"({"apiKey":")" + owner + R"("})"),
         true},
        {"owner token as cookie", makeRequest("GET", "/", {{"cookie", "tarnwick_session=" + owner}}), false},
        {"body apiKey", makeRequest("POST", "/", {}, R"({"apiKey":")" + owner + R"("})"), true},
        {"body accessToken", makeRequest("POST", "/", {}, R"({"accessToken":")" + owner + R"("})"), true},
        {"body data.apiKey only", makeRequest("POST", "/", {}, R"({"data":{"apiKey":")" + owner + R"("}})"), false},
        {"unparsable body", makeRequest("POST", "/", {}, "{\"apiKey\":"), false},
        {"nothing", makeRequest("GET", "/"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isRequestAuthorized(temp.store(), c.request), c.owner) << c.what;
        // The router's form takes the front's parsed payload instead of the body.
        JsonValue payload(JsonObject{});
        // An empty body is not valid JSON, so it is not parsed and the payload stays an empty
        // object.
        try {
            if (!c.request.body.empty()) payload = parseJson(c.request.body);
        } catch (const ConfigError&) {
            continue;  // the front refuses such a body before the router
        }
        EXPECT_EQ(isRequestAuthorized(temp.store(), c.request, payload), c.owner) << c.what << " (payload)";
    }
}

TEST_F(RouterTest, OwnerTestReadsTheFrontsPayloadNotTheBody) {
    const std::string& owner = testing::ownerTokenOf(temp.store());
    // The body is never parsed on the router's path: only the payload counts.
    HttpRequest request = makeRequest("POST", "/", {}, "not json at all");
    // The body would fail to parse, so a 200 shows that the token was taken from the payload
    // argument.
    const HttpResponse reply = call("me", request, R"({"apiKey":")" + owner + R"("})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(parseJson(reply.body).member("user").member("role").asString(), "owner");

    // Top-level members as sent: a merged "data" member cannot hide them.
    const HttpResponse merged =
        call("me", makeRequest("POST", "/"), R"({"apiKey":")" + owner + R"(","data":{"apiKey":"other"}})");
    // Merging turns apiKey into "other", so an owner test made on the merged payload would miss
    // the token. The test has to see the payload as it was sent.
    EXPECT_EQ(merged.status, 200) << merged.body;
    EXPECT_EQ(parseJson(merged.body).member("user").member("role").asString(), "owner");
}

// The members of data are copied over the top level and data itself stays, so
// {"a":1,"data":{"a":2,"b":3}} ends with a as 2 and b as 3. The result tells whether data was an
// object, and is true even for an empty one.
TEST(MergePayloadData, InPlace) {
    struct Case {
        std::string payload, merged;
        bool dataObject;
    };
    // In the third case data contains a member also called data, so the merge overwrites the
    // object it is reading from; y must still arrive. Only one level is lifted: the result's data
    // is {"z":1}, and z does not reach the top. A payload that is not an object becomes {}.
    const std::vector<Case> cases = {
        {R"({"a":1,"data":{"a":2,"b":3}})", R"({"a":2,"b":3,"data":{"a":2,"b":3}})", true},
        {R"({"a":1,"data":"x"})", R"({"a":1,"data":"x"})", false},
        {R"({"data":{"data":{"z":1},"y":2}})", R"({"data":{"z":1},"y":2})", true},
        {R"({"data":{}})", R"({"data":{}})", true},
        {R"({})", R"({})", false},
        {"[1]", "{}", false},
    };
    for (const Case& c : cases) {
        JsonValue payload = parseJson(c.payload);
        EXPECT_EQ(mergePayloadData(payload), c.dataObject) << c.payload;
        EXPECT_EQ(serializeJson(payload), c.merged) << c.payload;
    }
}

// Two checks look at the CSRF pair and fail differently. The router answers 403 csrf_required when
// a live session's pair is missing or unequal; the owner test also demands more than an equal
// pair.
TEST_F(RouterTest, RouterCsrfRuleDiffersFromOwnerTest) {
    temp.putSession(kSession, 3600);
    const std::string expired(64, 'e');
    temp.putSession(expired, -10);
    const std::string cookie = "tarnwick_session=" + kSession;
    struct Case {
        const char* what;
        HttpRequest request;
        int status;
        std::string code;
    };
    // The 10-character pair shows the difference: its halves are equal, so the router does not
    // answer 403, but the owner test refuses it and no other credential is left, hence 401. An
    // expired session with a good pair also ends as 401, because the session itself no longer
    // counts.
    const std::vector<Case> cases = {
        {"GET without pair", makeRequest("GET", "/", {{"cookie", cookie}}), 200, ""},
        {"POST with 64-char pair",
         makeRequest("POST", "/", {{"cookie", cookie + "; tarnwick_csrf=" + kCsrf}, {"x-tarnwick-csrf", kCsrf}}), 200,
         ""},
        {"POST without pair", makeRequest("POST", "/", {{"cookie", cookie}}), 403, "csrf_required"},
        {"POST with mismatched pair",
         makeRequest("POST", "/", {{"cookie", cookie + "; tarnwick_csrf=" + kCsrf}, {"x-tarnwick-csrf", "other"}}), 403,
         "csrf_required"},
        {"POST with 10-char pair",
         makeRequest("POST", "/",
                     {{"cookie", cookie + "; tarnwick_csrf=0123456789"}, {"x-tarnwick-csrf", "0123456789"}}),
         401, "local_authorization_required"},
        {"expired session with pair",
         makeRequest(
             "POST", "/",
             {{"cookie", "tarnwick_session=" + expired + "; tarnwick_csrf=" + kCsrf}, {"x-tarnwick-csrf", kCsrf}}),
         401, "local_authorization_required"},
        {"session token as bearer needs no pair", makeRequest("POST", "/", {{"authorization", "Bearer " + kSession}}),
         200, ""},
    };
    for (const Case& c : cases) {
        const HttpResponse reply = call("me", c.request);
        EXPECT_EQ(reply.status, c.status) << c.what;
        if (!c.code.empty()) {
            EXPECT_EQ(codeOf(reply), c.code) << c.what;
        }
    }
}

// Being the owner and having a credential are worked out separately. The owner test goes through
// the headers, while the credential is the first one found, so a request can have the role of
// owner and still show a client key as its token.
TEST_F(RouterTest, CredentialPrecedence) {
    const std::string& owner = testing::ownerTokenOf(temp.store());
    struct Case {
        const char* what;
        HttpRequest request;
        std::string payload;
        int status;
        std::string token;  // identity token expected on success
        std::string role;
    };
    // A bearer token is taken even when it is wrong, so "Bearer wrong" gives 401 although
    // x-api-key holds a good key. A client key inside data is accepted because the credential is
    // read from the merged payload, but the owner token there is not, as the owner test reads the
    // payload as sent. A client key in the session cookie is admitted, yet the identity shows an
    // empty token.
    const std::vector<Case> cases = {
        {"bad bearer hides a good header key",
         makeRequest("GET", "/", {{"authorization", "Bearer wrong"}, {"x-api-key", kClientKey}}), "{}", 401, "", ""},
        {"client key bearer, owner header: owner with the key as credential",
         makeRequest("GET", "/", {{"authorization", "Bearer " + kClientKey}, {"x-tarnwick-api-key", owner}}), "{}", 200,
         kClientKey, "owner"},
        {"header before payload", makeRequest("POST", "/", {{"x-api-key", kClientKey}}), R"({"apiKey":"junk"})", 200,
         kClientKey, "developer"},
        {"payload data member counts", makeRequest("POST", "/"), R"({"data":{"apiKey":")" + kClientKey + R"("}})", 200,
         kClientKey, "developer"},
        {"owner token only inside data", makeRequest("POST", "/"), R"({"data":{"apiKey":")" + owner + R"("}})", 401, "",
         ""},
        {"cookie credential is not echoed", makeRequest("GET", "/", {{"cookie", "tarnwick_session=" + kClientKey}}),
         "{}", 200, "", "developer"},
    };
    for (const Case& c : cases) {
        HttpRequest request = c.request;
        // Keeps the body in step with the payload, as for a request that came through the front.
        request.body = c.payload;
        const HttpResponse reply = call("me", request, c.payload);
        // Stops the test on a wrong status, because the lines below read the reply according to
        // that status.
        ASSERT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        if (reply.status != 200) {
            EXPECT_EQ(codeOf(reply), "local_authorization_required") << c.what;
            continue;
        }
        const JsonValue identity = parseJson(reply.body);
        EXPECT_EQ(identity.member("token").asString(), c.token) << c.what;
        // The identity gives the credential in two places, and both must follow the same rule,
        // including the empty text for a cookie.
        EXPECT_EQ(identity.member("account").member("apiKey").asString(), c.token) << c.what;
        EXPECT_EQ(identity.member("user").member("role").asString(), c.role) << c.what;
    }
}

TEST_F(RouterTest, ClientAdmission) {
    temp.putApiKey("disabledKey", "disabled-secret", "u1", "disabled");
    // This key has no user at all, whereas ghostKey below names a user without a record. The first
    // is refused and the second admitted.
    temp.putApiKey("orphanKey", "orphan-secret", "");
    temp.putApiKey("blockedKey", "blocked-secret", "u2");
    temp.put("users", object({{"id", "u2"}, {"status", "disabled"}}));
    temp.putApiKey("ghostKey", "ghost-secret", "nobody");
    // Has the same length as the session token of 64 l's below, so length alone cannot tell a key
    // from a session: this one is a client and the other is the owner.
    const std::string sessionLengthKey(64, 'k');
    temp.putApiKey("key64", sessionLengthKey, "u1");
    temp.putSession(std::string(64, 'l'), 3600);
    struct Case {
        std::string credential, route, method;
        int status;
        std::string code;
    };
    // A user is refused when the record says disabled, not when the record is missing, so
    // ghost-secret gets 200. A client asking for an unknown route gets 403, the same answer as for
    // an owner route; without a credential it is 401. adminProjectCreate is refused to a client
    // just like projectCreate, so the admin name is no way around the owner rule.
    const std::vector<Case> cases = {
        {"disabled-secret", "me", "GET", 401, "local_authorization_required"},
        {"orphan-secret", "me", "GET", 401, "client_user_required"},
        {"blocked-secret", "me", "GET", 401, "client_user_disabled"},
        {"ghost-secret", "me", "GET", 200, ""},
        {sessionLengthKey, "adminTasks", "GET", 200, ""},
        {sessionLengthKey, "projectCreate", "POST", 403, "server_owner_required"},
        {std::string(64, 'l'), "projectCreate", "POST", 200, ""},  // a live session: the owner
        {kClientKey, "projectCreate", "POST", 403, "server_owner_required"},
        {kClientKey, "adminTasks", "GET", 200, ""},
        {kClientKey, "adminProjectCreate", "POST", 403, "server_owner_required"},
        {kClientKey, "noSuchRoute", "GET", 403, "server_owner_required"},
        {"", "noSuchRoute", "GET", 401, "local_authorization_required"},
        {"unknown-secret", "me", "GET", 401, "local_authorization_required"},
    };
    for (const Case& c : cases) {
        HttpRequest request = makeRequest(c.method, "/");
        // An empty credential sends no header at all, which is not the same as sending an empty
        // bearer token.
        if (!c.credential.empty()) request.headers["authorization"] = "Bearer " + c.credential;
        const HttpResponse reply = call(c.route, request);
        EXPECT_EQ(reply.status, c.status) << c.credential << " " << c.route;
        if (!c.code.empty()) {
            EXPECT_EQ(codeOf(reply), c.code) << c.credential << " " << c.route;
        }
    }
    // The owner reaches the end of the table.
    const HttpResponse owner = call("noSuchRoute", "GET", {{"authorization", ownerBearer()}});
    // The owner passes the caller rule, so an unknown name is reported as such here, where the
    // client got 403.
    EXPECT_EQ(owner.status, 404);
    EXPECT_EQ(codeOf(owner), "route_not_found");
}

// The origin must be http or https followed by exactly the text of the Host header. Another port
// fails, and so does LOCALHOST against localhost, since case counts.
TEST_F(RouterTest, OriginRule) {
    struct Case {
        std::string origin, host;
        std::string credential;  // "owner" or a raw token
        int status;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"", "127.0.0.1:47770", "owner", 200, ""},
        {"http://127.0.0.1:47770", "127.0.0.1:47770", "owner", 200, ""},
        {"https://127.0.0.1:47770", "127.0.0.1:47770", "owner", 200, ""},
        {"http://127.0.0.1:47771", "127.0.0.1:47770", "owner", 403, "origin_not_allowed"},
        {"http://LOCALHOST:47770", "localhost:47770", "owner", 403, "origin_not_allowed"},
        {"http://evil.example", "127.0.0.1:47770", "owner", 403, "origin_not_allowed"},
        // A bad credential is reported before a foreign origin.
        {"http://evil.example", "127.0.0.1:47770", "bad", 401, "local_authorization_required"},
    };
    for (const Case& c : cases) {
        HttpRequest request = makeRequest("GET", "/", {{"host", c.host}});
        // Requests from tools outside a browser often have no Origin header, so an empty origin
        // leaves it out; such a request is accepted.
        if (!c.origin.empty()) request.headers["origin"] = c.origin;
        // The word owner stands in the table for the real token, which has to be read from the
        // store.
        request.headers["authorization"] =
            "Bearer " + (c.credential == "owner" ? testing::ownerTokenOf(temp.store()) : c.credential);
        const HttpResponse reply = call("me", request);
        EXPECT_EQ(reply.status, c.status) << c.origin;
        if (!c.code.empty()) {
            EXPECT_EQ(codeOf(reply), c.code) << c.origin;
        }
    }
}

// p2 is the only project in this store. A case that resolved to p1 would fail at the gate instead
// of answering 200, so success already shows which id was chosen.
TEST_F(RouterTest, UserScopeAndProjectId) {
    temp.put("projects", object({{"id", "p2"}, {"projectKeyHash", sha256Hex("key-p2")}}));
    const std::string clientBearer = "Bearer " + kClientKey;
    struct Case {
        const char* what;
        std::string bearer;
        std::string target;
        std::string payload;
        int status;
        std::string projectId;
    };
    // A client may name its own user u1 but not u9, even with the right project key; the owner may
    // name anyone. For the project, the query beats the payload, and data beats the top level
    // because the merge has replaced it: p1 outside and p2 inside data gives p2.
    const std::vector<Case> cases = {
        {"client names another user", clientBearer, "/", R"({"userId":"u9","projectId":"p2","projectKey":"key-p2"})",
         403, ""},
        {"client names itself", clientBearer, "/", R"({"userId":"u1","projectId":"p2","projectKey":"key-p2"})", 200,
         "p2"},
        {"owner names another user", "owner", "/", R"({"userId":"u9","projectId":"p2","projectKey":"key-p2"})", 200,
         "p2"},
        {"data projectId wins over top level", "owner", "/",
         R"({"projectId":"p1","data":{"projectId":"p2"},"projectKey":"key-p2"})", 200, "p2"},
        {"query wins over payload", "owner", "/?projectId=p2", R"({"projectId":"p1","projectKey":"key-p2"})", 200,
         "p2"},
    };
    for (const Case& c : cases) {
        HttpRequest request =
            makeRequest("GET", c.target, {{"authorization", c.bearer == "owner" ? ownerBearer() : c.bearer}});
        const HttpResponse reply = call("decisionTree", request, c.payload);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        if (c.status == 403) {
            EXPECT_EQ(codeOf(reply), "invalid_user_scope") << c.what;
        }
        // The project id is echoed by the stub handler, so a refused request has none to compare.
        if (c.status == 200) {
            EXPECT_EQ(stringMember(parseJson(reply.body), "projectId"), c.projectId) << c.what;
        }
    }
}

// Covers the gate in its order: the project must exist and not be deleted, otherwise 404, and only
// then is the key compared, with 403 for a failure.
TEST_F(RouterTest, ProjectKeyGate) {
    temp.put("projects", object({{"id", "p1"}, {"projectKeyHash", sha256Hex("key-p1")}}));
    temp.put("projects", object({{"id", "gone"}, {"projectKeyHash", sha256Hex("key-gone")}, {"status", "deleted"}}));
    temp.put("projects", object({{"id", "keyless"}}));
    // A key kept in the clear is never a key: only its hash is compared.
    temp.put("projects", object({{"id", "clear"}, {"projectKey", "key-clear"}}));
    // The hash of an empty text would match a request that sends no key, so the gate has to refuse
    // an empty key before comparing hashes.
    temp.put("projects", object({{"id", "emptyhash"}, {"projectKeyHash", sha256Hex("")}}));
    struct Case {
        const char* what;
        bool owner;
        std::string route;
        std::string header;  // x-tarnwick-project-key
        std::string payload;
        int status;
        std::string code;
    };
    // A key in the header is used even when it is wrong, so "wrong" there is refused although the
    // payload holds key-p1. The owner may omit the key for memoryRecallPreview, but a wrong one
    // still gives 403. The gate also covers names that have no handler in this table:
    // memorySessionToggle answers a client without a key with 403, and the 404 for the route
    // appears only once the gate has been passed.
    const std::vector<Case> cases = {
        {"client with header key", false, "decisionTree", "key-p1", R"({"projectId":"p1"})", 200, ""},
        {"client with payload key", false, "decisionTree", "", R"({"projectId":"p1","projectKey":"key-p1"})", 200, ""},
        {"client with project_key", false, "decisionTree", "", R"({"projectId":"p1","project_key":"key-p1"})", 200, ""},
        {"client without key", false, "decisionTree", "", R"({"projectId":"p1"})", 403, "invalid_project_key"},
        {"client, missing project", false, "decisionTree", "key-p1", R"({"projectId":"p404"})", 404,
         "project_not_found"},
        {"client, deleted project", false, "decisionTree", "key-gone", R"({"projectId":"gone"})", 404,
         "project_not_found"},
        {"client, empty project id", false, "decisionTree", "key-p1", R"({})", 404, "project_not_found"},
        {"header wins over payload", false, "decisionTree", "key-p1", R"({"projectId":"p1","projectKey":"wrong"})", 200,
         ""},
        {"wrong header, right payload", false, "decisionTree", "wrong", R"({"projectId":"p1","projectKey":"key-p1"})",
         403, "invalid_project_key"},
        {"project without a key", false, "decisionTree", "anything", R"({"projectId":"keyless"})", 403,
         "invalid_project_key"},
        {"clear key member is not a key", false, "decisionTree", "key-clear", R"({"projectId":"clear"})", 403,
         "invalid_project_key"},
        {"empty key against the empty text's hash", false, "decisionTree", "", R"({"projectId":"emptyhash"})", 403,
         "invalid_project_key"},
        {"the hash itself is not the key", false, "decisionTree", sha256Hex("key-p1"), R"({"projectId":"p1"})", 403,
         "invalid_project_key"},
        {"owner recall without key", true, "memoryRecallPreview", "", R"({"projectId":"p1"})", 200, ""},
        {"owner recall with wrong key", true, "memoryRecallPreview", "wrong", R"({"projectId":"p1"})", 403,
         "invalid_project_key"},
        {"owner decisionTree without key", true, "decisionTree", "", R"({"projectId":"p1"})", 403,
         "invalid_project_key"},
        {"owner toggle without key", true, "memorySessionToggle", "", R"({"projectId":"p1"})", 404, "route_not_found"},
        {"client toggle without key", false, "memorySessionToggle", "", R"({"projectId":"p1"})", 403,
         "invalid_project_key"},
        {"gated route without handler", false, "memoryRecallConfig", "key-p1", R"({"projectId":"p1"})", 404,
         "route_not_found"},
    };
    for (const Case& c : cases) {
        HttpRequest request =
            makeRequest("POST", "/", {{"authorization", c.owner ? ownerBearer() : "Bearer " + kClientKey}});
        // Left out when empty, so that the key in the payload is considered.
        if (!c.header.empty()) request.headers["x-tarnwick-project-key"] = c.header;
        const HttpResponse reply = call(c.route, request, c.payload);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        if (!c.code.empty()) {
            EXPECT_EQ(codeOf(reply), c.code) << c.what;
        }
    }
}

TEST_F(RouterTest, DispatchOrderAndAdminRewrite) {
    struct Case {
        // routeSeen is the name the handler was given, which differs from the requested one when
        // the router has rewritten it.
        std::string route, method, handler, routeSeen;
    };
    // adminProjectCreate reaches the projects handler as projectCreate, while adminApiKeyCreate
    // keeps its name because its handler is entered under it. DELETE of adminProjectMemory must
    // reach the deletion handler, although the list entry has no method limit and would accept it
    // as well.
    const std::vector<Case> cases = {
        {"responsesList", "GET", "generic", "responsesList"},
        {"adminProjectMemory", "DELETE", "memoryDeletion", "adminProjectMemory"},
        {"adminProjectMemory", "GET", "adminList", "adminProjectMemory"},
        {"adminProjectCreate", "POST", "projects", "projectCreate"},
        {"adminApiKeyCreate", "POST", "apiKeys", "adminApiKeyCreate"},
        {"adminTasks", "GET", "adminList", "adminTasks"},
        {"projectsList", "GET", "projects", "projectsList"},
    };
    for (const Case& c : cases) {
        const HttpResponse reply = call(c.route, c.method, {{"authorization", ownerBearer()}});
        ASSERT_EQ(reply.status, 200) << c.route << ": " << reply.body;
        EXPECT_EQ(handlerOf(reply), c.handler) << c.method << " " << c.route;
        EXPECT_EQ(stringMember(parseJson(reply.body), "route"), c.routeSeen) << c.route;
    }
    // Project, decision and task mutations lose the prefix and get a lower-case first letter. Key
    // routes and lists such as adminReceipts keep their names; stripping those would lead them
    // past their own handlers.
    EXPECT_EQ(rewriteAdminRoute("adminDecisionUpdate"), "decisionUpdate");
    EXPECT_EQ(rewriteAdminRoute("adminTaskCreate"), "taskCreate");
    EXPECT_EQ(rewriteAdminRoute("adminApiKeyRevoke"), "adminApiKeyRevoke");
    EXPECT_EQ(rewriteAdminRoute("adminReceipts"), "adminReceipts");
}

TEST_F(RouterTest, DashboardPasswordRoutesSkipTheFrame) {
    // No credential and a GET: still handed over whole, with the merged payload.
    const HttpResponse reply = call("dashboard/password/", makeRequest("GET", "/"), R"({"data":{"x":"merged"}})");
    ASSERT_EQ(reply.status, 200);
    const JsonValue body = parseJson(reply.body);
    // The route arrives unchanged, with its trailing slash, so the handler has to sort out the
    // rest of the path itself.
    EXPECT_EQ(stringMember(body, "route"), "dashboard/password/");
    EXPECT_EQ(stringMember(body, "merged"), "merged");

    // A table without a password handler must answer 404 instead of calling an empty function.
    ApiRouteTable bare;
    const HttpResponse unplugged =
        handleApiRequest(temp.store(), "dashboard/password/login", makeRequest("POST", "/"), parseJson("{}"), bare);
    EXPECT_EQ(unplugged.status, 404);
    EXPECT_EQ(codeOf(unplugged), "route_not_found");
}

// The order of the calls matters: once a sweep has run its time stays in the store, so the two
// requests that must not sweep come first and the one that must comes last.
TEST_F(RouterTest, RetentionSweepRunsOnlyPastTheFrame) {
    RecordStore& store = temp.store();
    call("me", "GET", {{"authorization", ownerBearer()}});
    EXPECT_EQ(testing::lastSweepOf(store), 0) << "identity routes do not sweep";
    call("noSuchRoute", "GET", {});
    EXPECT_EQ(testing::lastSweepOf(store), 0) << "refused requests do not sweep";
    call("noSuchRoute", "GET", {{"authorization", ownerBearer()}});
    EXPECT_GT(testing::lastSweepOf(store), 0) << "a request that reaches dispatch sweeps, even for route_not_found";
}

TEST_F(RouterTest, HandlersSeeTheMergedPayloadAndWhetherDataWasSent) {
    // The table belongs to the fixture and is read at each call, so an entry added here is in
    // effect for the requests below.
    table.add(
        DispatchStage::settings, "adminSettings", RouteCaller::owner, ProjectKeyGate::none, [](const RouteCall& call) {
            // After the merge x is at the top level in both requests, so the handler cannot tell
            // from the payload how it was sent. dataObjectSent keeps that difference.
            return jsonOk(object(
                {{"x", JsonValue(call.parameter("x"))}, {"dataObjectSent", JsonValue(call.context.dataObjectSent)}}));
        });
    const std::string bearer = ownerBearer();
    const JsonValue sent =
        parseJson(call("adminSettings", "POST", {{"authorization", bearer}}, R"({"data":{"x":"in data"}})").body);
    EXPECT_EQ(stringMember(sent, "x"), "in data");
    EXPECT_TRUE(sent.member("dataObjectSent").asBool(false));
    const JsonValue plain =
        parseJson(call("adminSettings", "POST", {{"authorization", bearer}}, R"({"x":"top"})").body);
    EXPECT_EQ(stringMember(plain, "x"), "top");
    EXPECT_FALSE(plain.member("dataObjectSent").asBool(false));
}

// The router lets a handler's exception pass to its caller, so the hold on the store has to be
// released while the stack unwinds. A store left locked would block later requests.
TEST_F(RouterTest, MutexIsReleasedWhenAHandlerThrows) {
    table.add(DispatchStage::settings, "adminSettings", RouteCaller::owner, ProjectKeyGate::none,
              [](const RouteCall&) -> HttpResponse { throw std::runtime_error("boom"); });
    EXPECT_THROW(call("adminSettings", "GET", {{"authorization", ownerBearer()}}), std::runtime_error);
    // Asked from a second thread, because a thread that still held a recursive mutex could take it
    // again and see it as free.
    std::thread other([&] { EXPECT_TRUE(StoreHold::isFree(temp.store())); });
    // Joined before the test ends, since the thread uses the fixture's store and a std::thread
    // destroyed while joinable ends the program.
    other.join();
}

}  // namespace
}  // namespace tarnwick::server
