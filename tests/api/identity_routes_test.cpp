#include "server/api/identity_routes.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "server/api/api_router.h"
#include "server/core/json_parser.h"
#include "tests/api/api_test_support.h"

namespace tarnwick::server {
namespace {

using testing::makeRequest;
using testing::object;
using testing::TempStore;

const std::string kClientKey = std::string(40, 'k');
const std::string kSession = std::string(64, 'a');
// 64 characters from 0-9 and a-f, the same form that localSession gives its CSRF tokens.
const std::string kCsrf = std::string(64, 'b');

// An empty body is parsed as {}, so a GET request reaches the handler with an empty object instead
// of failing in the parser. The route is passed separately, which is why every request can use the
// path "/".
HttpResponse call(TempStore& temp, const std::string& route, const HttpRequest& request) {
    return handleApiRequest(temp.store(), route, request, parseJson(request.body.empty() ? "{}" : request.body),
                            ApiRouteTable());
}

std::vector<std::string> setCookieLines(const HttpResponse& reply) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : reply.extraHeaders) {
        if (name == "Set-Cookie") lines.push_back(value);
    }
    return lines;
}

TEST(IdentityRoutes, OwnerIdentityCarriesTheRequestCredential) {
    TempStore temp;
    RecordStore& store = temp.store();
    const HttpResponse reply =
        call(temp, "me", makeRequest("GET", "/", {{"authorization", "Bearer " + testing::ownerTokenOf(store)}}));
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.extraHeaders.empty());
    const JsonValue identity = parseJson(reply.body);
    EXPECT_EQ(identity.member("token").asString(), testing::ownerTokenOf(store));
    EXPECT_EQ(identity.member("account").member("apiKey").asString(), testing::ownerTokenOf(store));
    EXPECT_EQ(identity.member("account").member("id").asString(), store.accountId);
    EXPECT_EQ(identity.member("user").member("role").asString(), "owner");
    EXPECT_EQ(identity.member("user").member("userId").asString(), store.userId);
    EXPECT_TRUE(identity.member("source").isNull());
    EXPECT_TRUE(identity.member("ok").asBool(false));
}

TEST(IdentityRoutes, ClientIdentityIsBuiltFromItsUserRecord) {
    struct Case {
        const char* what;
        JsonObject user;  // empty: no record
        std::string displayName;
    };
    const Case cases[] = {
        {"name only", object({{"id", "u1"}, {"name", "Ada"}, {"email", "ada@example.org"}}), "Ada"},
        {"empty first name", object({{"id", "u1"}, {"name", "Ada"}, {"firstName", ""}}), ""},
        {"first name wins", object({{"id", "u1"}, {"name", "Ada"}, {"firstName", "Grace"}}), "Grace"},
        {"no record", {}, "Client"},
    };
    for (const Case& c : cases) {
        TempStore temp;
        RecordStore& store = temp.store();
        temp.putApiKey("key1", kClientKey, "u1");
        if (!c.user.empty()) temp.put("users", c.user);
        for (const char* route : {"me", "login", "auth/session"}) {
            const HttpResponse reply = call(temp, route, makeRequest("GET", "/", {{"x-api-key", kClientKey}}));
            ASSERT_EQ(reply.status, 200) << c.what << " " << route;
            EXPECT_EQ(reply.body.find(testing::ownerTokenOf(store)), std::string::npos)
                << "owner token leaked: " << c.what;
            const JsonValue identity = parseJson(reply.body);
            EXPECT_EQ(identity.member("token").asString(), kClientKey);
            EXPECT_EQ(identity.member("account").member("apiKey").asString(), kClientKey);
            const JsonValue& user = identity.member("user");
            EXPECT_EQ(user.member("displayName").asString(), c.displayName) << c.what;
            EXPECT_EQ(user.member("role").asString(), "developer");
            EXPECT_EQ(user.member("accountRole").asString(), "developer");
            EXPECT_EQ(user.member("id").asString(), "u1");
            EXPECT_EQ(user.member("userId").asString(), "u1");
            EXPECT_EQ(user.member("accountId").asString(), store.accountId);
            if (c.user.empty()) {
                EXPECT_EQ(user.asObject().size(), 6u) << "only the rebuilt members";
            } else {
                EXPECT_EQ(user.member("name").asString(), "Ada") << "stored members stay";
            }
        }
    }
}

TEST(IdentityRoutes, LocalSessionSetsBothCookies) {
    for (bool tls : {false, true}) {
        TempStore temp(tls);
        RecordStore& store = temp.store();
        const HttpRequest request =
            makeRequest("POST", "/", {{"authorization", "Bearer " + testing::ownerTokenOf(store)}});
        const HttpResponse first = call(temp, "localSession", request);
        const HttpResponse second = call(temp, "localSession", request);
        ASSERT_EQ(first.status, 200);
        const std::vector<std::string> lines = setCookieLines(first);
        ASSERT_EQ(lines.size(), 2u);
        const std::string secure = tls ? "; Secure" : "";
        EXPECT_EQ(lines[0],
                  "tarnwick_session=" + testing::ownerTokenOf(store) + "; Path=/; HttpOnly; SameSite=Strict" + secure);
        EXPECT_TRUE(std::regex_match(lines[1], std::regex("tarnwick_csrf=[0-9a-f]{64}; Path=/; SameSite=Strict" +
                                                          std::string(tls ? "; Secure" : ""))))
            << lines[1];
        EXPECT_NE(lines[1], setCookieLines(second)[1]) << "a fresh CSRF token per call";
        EXPECT_EQ(parseJson(first.body).member("token").asString(), testing::ownerTokenOf(store));
    }
}

TEST(IdentityRoutes, LogoutEndsALiveSessionAndClearsCookies) {
    TempStore temp;
    RecordStore& store = temp.store();
    temp.putSession(kSession, 3600);
    // The CSRF value is sent both in the cookie and in the header, and the two are equal.
    const HttpRequest cookieLogout = makeRequest(
        "POST", "/",
        {{"cookie", "tarnwick_session=" + kSession + "; tarnwick_csrf=" + kCsrf}, {"x-tarnwick-csrf", kCsrf}});

    const HttpResponse reply = call(temp, "logout", cookieLogout);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ok":true,"source":"sqlite"})");
    const std::vector<std::string> lines = setCookieLines(reply);
    ASSERT_EQ(lines.size(), 2u);
    // Max-Age=0 makes a browser drop the cookie. Name and Path must be those it was set with, or
    // the browser would keep the old one.
    EXPECT_EQ(lines[0], "tarnwick_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    EXPECT_EQ(lines[1], "tarnwick_csrf=; Path=/; SameSite=Strict; Max-Age=0");
    EXPECT_TRUE(store.getRecord("browserSessions", "", sha256Hex(kSession)).isNull());

    // The request is unchanged, but its session is gone, so it no longer authorizes anything. The
    // refusal sends no clearing cookies either.
    const HttpResponse again = call(temp, "logout", cookieLogout);
    EXPECT_EQ(again.status, 401);
    EXPECT_EQ(stringMember(parseJson(again.body), "code"), "local_authorization_required");
    EXPECT_TRUE(again.extraHeaders.empty());
}

TEST(IdentityRoutes, LogoutWithOwnerTokenDeletesNothingAndStillClears) {
    TempStore temp(true);
    RecordStore& store = temp.store();
    temp.putSession(kSession, 3600);
    const HttpResponse reply =
        call(temp, "logout", makeRequest("POST", "/", {{"authorization", "Bearer " + testing::ownerTokenOf(store)}}));
    ASSERT_EQ(reply.status, 200);
    const std::vector<std::string> lines = setCookieLines(reply);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].find("Secure"), std::string::npos) << "clearing lines never carry Secure";
    EXPECT_EQ(lines[1].find("Secure"), std::string::npos);
    EXPECT_FALSE(store.getRecord("browserSessions", "", sha256Hex(kSession)).isNull());
}

TEST(IdentityRoutes, SessionCookieCallerGetsNoTokenEcho) {
    TempStore temp;
    temp.putSession(kSession, 3600);
    const HttpResponse reply =
        call(temp, "auth/session", makeRequest("GET", "/", {{"cookie", "tarnwick_session=" + kSession}}));
    ASSERT_EQ(reply.status, 200);
    const JsonValue identity = parseJson(reply.body);
    EXPECT_EQ(identity.member("token").asString(), "");
    EXPECT_EQ(identity.member("account").member("apiKey").asString(), "");
    EXPECT_EQ(identity.member("user").member("role").asString(), "owner");
    EXPECT_EQ(reply.body.find(kSession), std::string::npos);
    EXPECT_EQ(reply.body.find(testing::ownerTokenOf(temp.store())), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::server
