#include "server/api/dashboard_password_routes.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <regex>
#include <string>
#include <vector>

#include "server/api/credentials.h"
#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/core/timestamps.h"
#include "server/store/statement.h"
#include "tests/api/api_test_support.h"

namespace tarnwick::server {
namespace {

using testing::bodyOf;
using testing::makeRequest;
using testing::TempStore;

const std::string kPassword = "correct horse battery";

std::string codeOf(const HttpResponse& reply) { return stringMember(bodyOf(reply), "code"); }

std::vector<std::string> setCookieLines(const HttpResponse& reply) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : reply.extraHeaders) {
        if (name == "Set-Cookie") lines.push_back(value);
    }
    return lines;
}

// The value of a cookie line's name=value part.
std::string cookieToken(const std::string& line) {
    const std::size_t equals = line.find('=');
    return line.substr(equals + 1, line.find(';') - equals - 1);
}

// Calls through the API router with the built-in routes, as the browser
// dashboard on this machine would by default.
class PasswordRoutes : public ::testing::Test {
protected:
    explicit PasswordRoutes(bool tls = false) : temp(tls) {}

    RecordStore& store() { return temp.store(); }
    std::string host() { return "localhost:" + std::to_string(store().config.server.port); }
    std::string origin() { return (tlsOrigin ? "https://" : "http://") + host(); }

    HttpRequest browserPost(const std::string& body) {
        HttpRequest request = makeRequest(
            "POST", "/", {{"host", host()}, {"origin", origin()}, {"content-type", "application/json"}}, body);
        request.remoteAddress = "127.0.0.1";
        return request;
    }
    static std::string passwordBody(const std::string& password) {
        return serializeJson(JsonValue(JsonObject{{"password", JsonValue(password)}}));
    }

    HttpResponse call(const std::string& name, const HttpRequest& request) {
        return handleApiRequest(store(), "dashboard/password/" + name, request,
                                parseJson(request.body.empty() ? "{}" : request.body));
    }
    HttpResponse setup(const std::string& password = kPassword) { return call("setup", browserPost(passwordBody(password))); }
    HttpResponse login(const std::string& password = kPassword) { return call("login", browserPost(passwordBody(password))); }
    HttpResponse reset(const std::string& bearer) {
        return call("reset", makeRequest("POST", "/", {{"authorization", "Bearer " + bearer}}));
    }

    std::size_t sessionCount() {
        Statement count(store().db, "SELECT count(*) FROM records WHERE kind='browserSessions'");
        count.step();
        return static_cast<std::size_t>(sqlite3_column_int64(count.handle, 0));
    }
    JsonValue attempts() { return store().getRecord("dashboardAuth", "", "attempts"); }
    void moveAttemptsWindowEnd(long long secondsFromNow) {
        JsonObject body = attempts().asObject();
        body["expires"] = JsonValue(std::to_string(nowMillis() / 1000 + secondsFromNow));
        store().putRecord("dashboardAuth", "", body, false);
    }

    TempStore temp;
    bool tlsOrigin = false;
};

class TlsPasswordRoutes : public PasswordRoutes {
protected:
    TlsPasswordRoutes() : PasswordRoutes(true) { tlsOrigin = true; }
};

TEST(PasswordVerifier, IsScryptOfPasswordAndSaltText) {
    const std::string salt(64, 'c');
    unsigned char expected[32];
    ASSERT_EQ(EVP_PBE_scrypt("password", 8, reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), 32768, 8,
                             1, 67108864, expected, sizeof expected),
              1);
    EXPECT_EQ(verifierFor("password", salt), hexEncode(expected, sizeof expected));
    EXPECT_NE(verifierFor("password", std::string(64, 'd')), verifierFor("password", salt));
    EXPECT_EQ(verifierFor("password", salt).size(), 64u);
}

TEST(PasswordReplies, AuthErrorsCarryOnlyCodeAndOk) {
    const HttpResponse reply = jsonAuthError(409, "password_already_set");
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body, R"({"code":"password_already_set","ok":false})");
    EXPECT_EQ(reply.headers.at("Cache-Control"), "no-store");
}

TEST(ServerMachine, NeedsLoopbackAddressAndExactHostWithPort) {
    struct Case {
        const char* remote;
        const char* host;
        bool expected;
    };
    const Case cases[] = {
        {"127.0.0.1", "localhost:47770", true},   {"127.0.0.1", "127.0.0.1:47770", true},
        {"127.0.0.1", "localhost", false},        {"127.0.0.1", "localhost:47771", false},
        {"127.0.0.1", "LOCALHOST:47770", false},  {"127.0.0.1", "[::1]:47770", false},
        {"127.0.0.1", "localhost:047770", false}, {"10.0.0.2", "localhost:47770", false},
        {"127.0.0.2", "127.0.0.1:47770", false},  {"", "localhost:47770", false},
    };
    for (const Case& c : cases) {
        HttpRequest request = makeRequest("GET", "/", {{"host", c.host}});
        request.remoteAddress = c.remote;
        EXPECT_EQ(isServerMachine(request, 47770), c.expected) << c.remote << " " << c.host;
    }
}

TEST_F(PasswordRoutes, StatusTellsWhetherThisCallerMaySetUp) {
    HttpRequest status = makeRequest("GET", "/", {{"host", host()}});
    status.remoteAddress = "127.0.0.1";
    HttpResponse reply = call("status", status);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ok":true,"passwordSet":false,"setupAllowed":true})");
    EXPECT_EQ(reply.headers.at("Cache-Control"), "no-store");

    status.headers["host"] = "localhost";
    EXPECT_EQ(call("status", status).body, R"({"ok":true,"passwordSet":false,"setupAllowed":false})");

    ASSERT_EQ(setup().status, 200);
    status.headers["host"] = host();
    EXPECT_EQ(call("status", status).body, R"({"ok":true,"passwordSet":true,"setupAllowed":true})");
}

TEST_F(PasswordRoutes, MethodsAreCheckedFirst) {
    struct Case {
        const char* name;
        const char* method;
    };
    const Case cases[] = {{"status", "PATCH"}, {"status", "POST"}, {"login", "GET"},
                          {"setup", "DELETE"}, {"reset", "GET"},   {"elsewhere", "GET"}};
    for (const Case& c : cases) {
        const HttpResponse reply = call(c.name, makeRequest(c.method, "/"));
        EXPECT_EQ(reply.status, 405) << c.method << " " << c.name;
        EXPECT_EQ(reply.body, R"({"code":"method_not_allowed","ok":false})") << c.method << " " << c.name;
    }
}

TEST_F(PasswordRoutes, SetupTakesEightToTenTwentyFourBytes) {
    struct Case {
        const char* what;
        std::string body;
        int status;
    };
    const std::vector<Case> cases = {
        {"7 bytes", passwordBody(std::string(7, 'p')), 400},
        {"1025 bytes", passwordBody(std::string(1025, 'p')), 400},
        {"missing", "{}", 400},
        {"8 bytes", passwordBody(std::string(8, 'p')), 200},
        {"1024 bytes", passwordBody(std::string(1024, 'p')), 200},
        {"a number, read as its text", R"({"password":12345678})", 200},
        {"inside data", R"({"data":{"password":"inside data"}})", 200},
    };
    for (const Case& c : cases) {
        TempStore fresh;
        const HttpResponse reply = handleApiRequest(fresh.store(), "dashboard/password/setup", browserPost(c.body),
                                                    parseJson(c.body));
        EXPECT_EQ(reply.status, c.status) << c.what;
        if (c.status == 400) {
            EXPECT_EQ(reply.body, R"({"code":"password_length","ok":false})") << c.what;
            EXPECT_TRUE(fresh.store().getRecord("dashboardAuth", "", "password").isNull()) << c.what;
            EXPECT_TRUE(reply.extraHeaders.empty()) << c.what;
        }
    }

    ASSERT_EQ(call("setup", browserPost(R"({"password":12345678})")).status, 200);
    EXPECT_EQ(login("12345678").status, 200);
}

TEST_F(PasswordRoutes, SetupOpensASessionAndOnlyOnce) {
    const HttpResponse reply = setup();
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ok":true})");
    const std::vector<std::string> lines = setCookieLines(reply);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0],
                                 std::regex("tarnwick_session=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict; Max-Age=28800")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("tarnwick_csrf=[0-9a-f]{64}; Path=/; SameSite=Strict; Max-Age=28800")))
        << lines[1];
    EXPECT_NE(cookieToken(lines[0]), cookieToken(lines[1]));
    EXPECT_TRUE(isBrowserSessionValid(store(), cookieToken(lines[0])));
    EXPECT_FALSE(isBrowserSessionValid(store(), cookieToken(lines[1])));

    const JsonValue before = store().getRecord("dashboardAuth", "", "password");
    const HttpResponse again = setup("another password");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, R"({"code":"password_already_set","ok":false})");
    EXPECT_EQ(serializeJson(store().getRecord("dashboardAuth", "", "password")), serializeJson(before));
}

TEST_F(PasswordRoutes, BrowserChecksGuardEveryPostButReset) {
    ASSERT_EQ(setup().status, 200);
    struct Case {
        const char* what;
        void (*change)(HttpRequest&);
        int status;
    };
    const Case cases[] = {
        {"as sent", [](HttpRequest&) {}, 200},
        {"no origin", [](HttpRequest& r) { r.headers.erase("origin"); }, 403},
        {"origin on another port", [](HttpRequest& r) { r.headers["origin"] += "1"; }, 403},
        {"https origin without TLS",
         [](HttpRequest& r) { r.headers["origin"] = "https://" + r.headers["host"]; }, 403},
        {"origin in another case", [](HttpRequest& r) { r.headers["origin"] = "HTTP://" + r.headers["host"]; }, 403},
        {"no host", [](HttpRequest& r) { r.headers.erase("host"); r.headers["origin"] = "http://"; }, 403},
        {"cross-site fetch", [](HttpRequest& r) { r.headers["sec-fetch-site"] = "cross-site"; }, 403},
        {"same-origin fetch", [](HttpRequest& r) { r.headers["sec-fetch-site"] = "same-origin"; }, 200},
        {"text/plain", [](HttpRequest& r) { r.headers["content-type"] = "text/plain"; }, 403},
        {"no content type", [](HttpRequest& r) { r.headers.erase("content-type"); }, 403},
        {"charset suffix", [](HttpRequest& r) { r.headers["content-type"] = "application/json; charset=utf-8"; }, 200},
    };
    for (const Case& c : cases) {
        HttpRequest request = browserPost(passwordBody(kPassword));
        c.change(request);
        const HttpResponse reply = call("login", request);
        EXPECT_EQ(reply.status, c.status) << c.what;
        if (c.status == 403) {
            EXPECT_EQ(reply.body, R"({"code":"origin_not_allowed","ok":false})") << c.what;
            EXPECT_TRUE(reply.extraHeaders.empty()) << c.what;
        }
    }
    EXPECT_TRUE(attempts().isNull()) << "refused requests count no attempt";

    // Another name is unknown only to a caller that passed the checks.
    HttpRequest elsewhere = browserPost("{}");
    EXPECT_EQ(call("elsewhere", elsewhere).body, R"({"code":"unknown_operation","ok":false})");
    EXPECT_EQ(call("elsewhere", elsewhere).status, 404);
    elsewhere.headers.erase("origin");
    EXPECT_EQ(codeOf(call("elsewhere", elsewhere)), "origin_not_allowed");
}

TEST_F(PasswordRoutes, LoginThrottleCountsFiveAttemptsPerWindow) {
    EXPECT_EQ(login().body, R"({"code":"password_setup_required","ok":false})");
    ASSERT_EQ(setup().status, 200);

    for (int i = 0; i < 5; ++i) {
        const HttpResponse wrong = login("wrong password");
        EXPECT_EQ(wrong.status, 401);
        EXPECT_EQ(wrong.body, R"({"code":"incorrect_password","ok":false})");
    }
    EXPECT_EQ(attempts().member("count").number, 5);
    EXPECT_TRUE(attempts().member("expires").isString());

    const HttpResponse refused = login();
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, R"({"code":"try_again_later","ok":false})");
    const int retryAfter = std::stoi(refused.headers.at("Retry-After"));
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 60);
    EXPECT_TRUE(refused.extraHeaders.empty());
    EXPECT_EQ(attempts().member("count").number, 5) << "a refused attempt is not counted";

    moveAttemptsWindowEnd(-1);
    EXPECT_EQ(login().status, 200) << "a new window once the old one ended";
    EXPECT_TRUE(attempts().isNull());

    for (int i = 0; i < 4; ++i) EXPECT_EQ(login("wrong password").status, 401);
    EXPECT_EQ(attempts().member("count").number, 4);
    EXPECT_EQ(setCookieLines(login()).size(), 2u);
    EXPECT_TRUE(attempts().isNull()) << "a successful login drops the throttle";
}

TEST_F(PasswordRoutes, WindowBeyondOneLengthAheadCountsAsClosed) {
    ASSERT_EQ(setup().status, 200);
    for (int i = 0; i < 5; ++i) login("wrong password");
    moveAttemptsWindowEnd(3600);  // the clock was set back an hour
    EXPECT_EQ(login("wrong password").status, 401);
    EXPECT_EQ(attempts().member("count").number, 1);
    const std::uint64_t expires = unsignedMember(attempts(), "expires");
    EXPECT_LE(expires, static_cast<std::uint64_t>(nowMillis() / 1000 + 60));

    moveAttemptsWindowEnd(60);  // exactly one window ahead is still open
    for (int i = 0; i < 4; ++i) login("wrong password");
    const HttpResponse refused = login();
    ASSERT_EQ(refused.status, 429);
    EXPECT_LE(std::stoi(refused.headers.at("Retry-After")), 60);
}

TEST_F(PasswordRoutes, SignInKeepsTheSixtyThreeNewestEarlierSessions) {
    ASSERT_EQ(setup().status, 200);
    execSql(store().db, "DELETE FROM records WHERE kind='browserSessions'");

    std::vector<std::string> tokens;
    for (int i = 0; i < 64; ++i) {
        tokens.push_back(randomToken32());
        temp.putSession(tokens.back(), 3600);
        Statement age(store().db, "UPDATE records SET updated=? WHERE kind='browserSessions' AND id=?");
        sqlite3_bind_int64(age.handle, 1, 1000 + i);  // token 0 is the oldest
        bindText(age.handle, 2, sha256Hex(tokens.back()));
        age.step();
    }

    const HttpResponse reply = login();
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(sessionCount(), 64u);
    EXPECT_FALSE(isBrowserSessionValid(store(), tokens[0])) << "the oldest went";
    for (int i = 1; i < 64; ++i) EXPECT_TRUE(isBrowserSessionValid(store(), tokens[i])) << i;
    EXPECT_TRUE(isBrowserSessionValid(store(), cookieToken(setCookieLines(reply)[0])));
}

TEST_F(PasswordRoutes, SignInPrunesExpiredSessions) {
    ASSERT_EQ(setup().status, 200);
    const std::string live = randomToken32();
    const std::string expired = randomToken32();
    const std::string endsNow = randomToken32();
    temp.putSession(live, 3600);
    temp.putSession(expired, -3600);
    temp.putSession(endsNow, 0);
    ASSERT_EQ(login().status, 200);
    EXPECT_TRUE(store().getRecord("browserSessions", "", sha256Hex(expired)).isNull());
    EXPECT_TRUE(store().getRecord("browserSessions", "", sha256Hex(endsNow)).isNull());
    EXPECT_TRUE(isBrowserSessionValid(store(), live));
    EXPECT_EQ(sessionCount(), 3u) << "setup's, the live one and the new one";
}

TEST_F(PasswordRoutes, ResetNeedsTheOwnerTokenAndEndsEverything) {
    const HttpResponse first = setup();
    ASSERT_EQ(first.status, 200);
    const std::string session = cookieToken(setCookieLines(first)[0]);
    login("wrong password");

    EXPECT_EQ(call("reset", makeRequest("POST", "/")).body, R"({"code":"server_owner_required","ok":false})");
    EXPECT_EQ(reset(session).status, 403) << "a browser session is not the owner token";
    EXPECT_FALSE(store().getRecord("dashboardAuth", "", "password").isNull());

    const HttpResponse done = reset(store().token);
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, R"({"ok":true,"passwordReset":true})");
    EXPECT_TRUE(done.extraHeaders.empty());
    EXPECT_TRUE(store().getRecord("dashboardAuth", "", "password").isNull());
    EXPECT_TRUE(attempts().isNull());
    EXPECT_EQ(sessionCount(), 0u);
    EXPECT_FALSE(isBrowserSessionValid(store(), session));

    HttpRequest status = makeRequest("GET", "/", {{"host", host()}});
    status.remoteAddress = "127.0.0.1";
    EXPECT_EQ(call("status", status).body, R"({"ok":true,"passwordSet":false,"setupAllowed":true})");
    EXPECT_EQ(setup("a new password").status, 200);
}

TEST_F(PasswordRoutes, SetupFromAnotherMachineNeedsTheOwner) {
    HttpRequest remote = browserPost(passwordBody(kPassword));
    remote.remoteAddress = "192.168.1.20";
    const HttpResponse refused = call("setup", remote);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"code":"setup_on_server_machine","ok":false})");
    EXPECT_TRUE(store().getRecord("dashboardAuth", "", "password").isNull());

    HttpRequest status = makeRequest("GET", "/", {{"host", host()}});
    status.remoteAddress = "192.168.1.20";
    EXPECT_EQ(call("status", status).body, R"({"ok":true,"passwordSet":false,"setupAllowed":false})");
    status.headers["authorization"] = "Bearer " + store().token;
    EXPECT_EQ(call("status", status).body, R"({"ok":true,"passwordSet":false,"setupAllowed":true})");

    remote.headers["authorization"] = "Bearer " + store().token;
    const HttpResponse allowed = call("setup", remote);
    EXPECT_EQ(allowed.status, 200);
    EXPECT_EQ(setCookieLines(allowed).size(), 2u);
}

TEST_F(TlsPasswordRoutes, CookiesAreSecureAndOnlyAnHttpsOriginPasses) {
    tlsOrigin = false;
    EXPECT_EQ(codeOf(setup()), "origin_not_allowed");
    tlsOrigin = true;
    const HttpResponse reply = setup();
    ASSERT_EQ(reply.status, 200);
    const std::vector<std::string> lines = setCookieLines(reply);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex("tarnwick_session=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict; Max-Age=28800; Secure")))
        << lines[0];
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex("tarnwick_csrf=[0-9a-f]{64}; Path=/; SameSite=Strict; Max-Age=28800; Secure")))
        << lines[1];
}

TEST_F(PasswordRoutes, PasswordIsStoredOnlyAsItsVerifier) {
    ASSERT_EQ(setup().status, 200);
    ASSERT_EQ(login().status, 200);
    Statement all(store().db, "SELECT body FROM records");
    while (all.step()) EXPECT_EQ(columnText(all.handle).find(kPassword), std::string::npos);

    const JsonValue record = store().getRecord("dashboardAuth", "", "password");
    EXPECT_EQ(stringMember(record, "algorithm"), "scrypt-32768-8-1");
    EXPECT_EQ(stringMember(record, "hash"), verifierFor(kPassword, stringMember(record, "salt")));
    EXPECT_TRUE(std::regex_match(stringMember(record, "salt"), std::regex("[0-9a-f]{64}")));

    // A verifier of another scheme is never taken for this one.
    JsonObject other = record.asObject();
    other["algorithm"] = JsonValue("scrypt-16384-8-1");
    store().putRecord("dashboardAuth", "", other, false);
    EXPECT_EQ(login().status, 401);
}

}  // namespace
}  // namespace tarnwick::server
