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
using testing::jsonOf;
using testing::LoopbackApi;
using testing::makeRequest;
using testing::TempStore;
using testing::WireReply;

const std::string kPassword = "correct horse battery";
const std::regex kSessionCookie("tarnwick_session=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict; Max-Age=28800");
const std::regex kCsrfCookie("tarnwick_csrf=[0-9a-f]{64}; Path=/; SameSite=Strict; Max-Age=28800");

std::string passwordBody(const std::string& password) {
    return serializeJson(JsonValue(JsonObject{{"password", JsonValue(password)}}));
}

// The value of a cookie line's name=value part.
std::string cookieToken(const std::string& line) {
    const std::size_t equals = line.find('=');
    return line.substr(equals + 1, line.find(';') - equals - 1);
}

// The password routes as the dashboard on this machine reaches them: over
// loopback, Host "localhost:<port>", the Origin of that host, a JSON body.
class PasswordRoutes : public ::testing::Test {
protected:
    RecordStore& store() { return api.store(); }
    std::string host() const { return "localhost:" + std::to_string(api.port()); }
    std::string browserHeaders() const { return "Origin: http://" + host() + "\r\nContent-Type: application/json\r\n"; }

    WireReply password(const std::string& method, const std::string& name, const std::string& headers = "",
                       const std::string& body = "", const std::string& hostHeader = "") {
        return api.api(method, "dashboard/password/" + name, headers, body, hostHeader.empty() ? host() : hostHeader);
    }
    WireReply browserPost(const std::string& name, const std::string& body, const std::string& headers) {
        return password("POST", name, headers, body);
    }
    WireReply setup(const std::string& secret = kPassword) {
        return browserPost("setup", passwordBody(secret), browserHeaders());
    }
    WireReply login(const std::string& secret = kPassword) {
        return browserPost("login", passwordBody(secret), browserHeaders());
    }
    WireReply status(const std::string& hostHeader = "") { return password("GET", "status", "", "", hostHeader); }
    WireReply reset(const std::string& headers) { return password("POST", "reset", headers); }
    // `me` with a browser session cookie, as the dashboard asks it.
    int sessionStatus(const std::string& session) {
        return api.withSession("GET", "me", session, std::string(64, 'c')).status;
    }

    std::size_t sessionCount() {
        return static_cast<std::size_t>(
            api.temp().queryInt("SELECT count(*) FROM records WHERE kind='browserSessions'"));
    }
    JsonValue attempts() { return store().getRecord("dashboardAuth", "", "attempts"); }
    void moveAttemptsWindowEnd(long long secondsFromNow) {
        JsonObject body = attempts().asObject();
        body["expires"] = JsonValue(std::to_string(static_cast<long long>(nowSeconds()) + secondsFromNow));
        store().putRecord("dashboardAuth", "", body, false);
    }

    LoopbackApi api;
};

TEST(PasswordVerifier, IsScryptOfPasswordAndSaltText) {
    const std::string salt(64, 'c');
    unsigned char expected[32];
    ASSERT_EQ(EVP_PBE_scrypt("password", 8, reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), 32768, 8,
                             1, 67108864, expected, sizeof expected),
              1);
    EXPECT_EQ(verifierFor("password", salt), hexEncode(expected, sizeof expected));
    EXPECT_NE(verifierFor("password", std::string(64, 'd')), verifierFor("password", salt));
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
    WireReply reply = status();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ok":true,"passwordSet":false,"setupAllowed":true})");
    EXPECT_TRUE(reply.hasHeaderLine("Cache-Control: no-store"));
    EXPECT_EQ(status("localhost").body, R"({"ok":true,"passwordSet":false,"setupAllowed":false})");
    EXPECT_EQ(status("127.0.0.1:" + std::to_string(api.port())).body,
              R"({"ok":true,"passwordSet":false,"setupAllowed":true})");

    ASSERT_EQ(setup().status, 200);
    EXPECT_EQ(status().body, R"({"ok":true,"passwordSet":true,"setupAllowed":true})");
}

TEST_F(PasswordRoutes, MethodsAreCheckedFirst) {
    struct Case {
        const char* name;
        const char* method;
    };
    const Case cases[] = {{"status", "PATCH"}, {"status", "POST"}, {"login", "GET"},
                          {"setup", "DELETE"}, {"reset", "GET"},   {"elsewhere", "GET"}};
    for (const Case& c : cases) {
        const WireReply reply = password(c.method, c.name);
        EXPECT_EQ(reply.status, 405) << c.method << " " << c.name;
        EXPECT_EQ(reply.body, R"({"code":"method_not_allowed","ok":false})") << c.method << " " << c.name;
    }
    EXPECT_EQ(password("HEAD", "status").status, 405) << "the front's own refusal";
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
        {"inside data", R"({"data":{"password":"inside data"}})", 200},
        {"a number, read as its text", R"({"password":12345678})", 200},
    };
    for (const Case& c : cases) {
        const WireReply reply = browserPost("setup", c.body, browserHeaders());
        EXPECT_EQ(reply.status, c.status) << c.what;
        if (c.status == 400) {
            EXPECT_EQ(reply.body, R"({"code":"password_length","ok":false})") << c.what;
            EXPECT_TRUE(store().getRecord("dashboardAuth", "", "password").isNull()) << c.what;
            EXPECT_FALSE(reply.hasHeaderName("Set-Cookie")) << c.what;
        } else {
            EXPECT_EQ(reset("Authorization: Bearer " + api.ownerToken() + "\r\n").status, 200);
        }
    }
    // A password sent as a number is its text.
    ASSERT_EQ(browserPost("setup", R"({"password":12345678})", browserHeaders()).status, 200);
    EXPECT_EQ(login("12345678").status, 200);
}

TEST_F(PasswordRoutes, SetupOpensASessionAndOnlyOnce) {
    const WireReply reply = setup();
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ok":true})");
    const std::vector<std::string> lines = reply.headers("Set-Cookie");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], kSessionCookie)) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], kCsrfCookie)) << lines[1];
    EXPECT_NE(cookieToken(lines[0]), cookieToken(lines[1]));
    EXPECT_EQ(sessionStatus(cookieToken(lines[0])), 200);
    EXPECT_EQ(sessionStatus(cookieToken(lines[1])), 401) << "the CSRF value is no session";

    const std::string before = serializeJson(store().getRecord("dashboardAuth", "", "password"));
    const WireReply again = setup("another password");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, R"({"code":"password_already_set","ok":false})");
    EXPECT_EQ(serializeJson(store().getRecord("dashboardAuth", "", "password")), before);
}

// Two different byte strings must never become one password: where other
// routes read ill-formed text as U+FFFD, the password routes refuse it.
TEST_F(PasswordRoutes, IllFormedPasswordTextIsRefusedNotReplaced) {
    const std::string r = "\xEF\xBF\xBD";
    for (const std::string& text :
         {std::string("pass\xFFword1"), std::string("pass\xC0\xAFword1"), "pass" + r + "\xFEword1"}) {
        const WireReply refused = setup(text);
        EXPECT_EQ(refused.status, 400) << text;
        EXPECT_EQ(refused.body, R"({"ok":false,"code":"invalid_request"})") << text;
    }
    const WireReply lone = browserPost("setup", R"({"password":"password\ud800"})", browserHeaders());
    EXPECT_EQ(lone.status, 400);
    EXPECT_TRUE(store().getRecord("dashboardAuth", "", "password").isNull());

    // Well-formed text of any length of sequence is a password like any other.
    const std::string wellFormed = "p\xC3\xA4ss \xE2\x82\xAC \xF0\x9F\x98\x80" + r;
    ASSERT_EQ(setup(wellFormed).status, 200);
    EXPECT_EQ(login(wellFormed).status, 200);
    EXPECT_EQ(login("p\xC3\xA4ss \xE2\x82\xAC \xF0\x9F\x98\x80\xFF").status, 400);
    EXPECT_EQ(login("p\xC3\xA4ss \xE2\x82\xAC " + r).status, 401);
}

TEST_F(PasswordRoutes, BrowserChecksGuardEveryPostButReset) {
    ASSERT_EQ(setup().status, 200);
    const std::string origin = "Origin: http://" + host() + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    struct Case {
        const char* what;
        std::string headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"as sent", origin + json, 200},
        {"no origin", json, 403},
        {"origin on another port", "Origin: http://localhost:1\r\n" + json, 403},
        {"https origin without TLS", "Origin: https://" + host() + "\r\n" + json, 403},
        {"origin in another case", "Origin: HTTP://" + host() + "\r\n" + json, 403},
        {"cross-site fetch", origin + json + "Sec-Fetch-Site: cross-site\r\n", 403},
        {"same-origin fetch", origin + json + "Sec-Fetch-Site: same-origin\r\n", 200},
        {"text/plain", origin + "Content-Type: text/plain\r\n", 403},
        {"no content type", origin, 403},
        {"charset suffix", origin + "Content-Type: application/json; charset=utf-8\r\n", 200},
    };
    for (const Case& c : cases) {
        const WireReply reply = browserPost("login", passwordBody(kPassword), c.headers);
        EXPECT_EQ(reply.status, c.status) << c.what;
        if (c.status == 403) {
            EXPECT_EQ(reply.body, R"({"code":"origin_not_allowed","ok":false})") << c.what;
            EXPECT_FALSE(reply.hasHeaderName("Set-Cookie")) << c.what;
        }
    }
    EXPECT_TRUE(attempts().isNull()) << "refused requests count no attempt";

    // Another name is unknown only to a caller that passed the checks.
    const WireReply unknown = browserPost("elsewhere", "{}", browserHeaders());
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, R"({"code":"unknown_operation","ok":false})");
    EXPECT_EQ(jsonOf(browserPost("elsewhere", "{}", json)).member("code").asString(), "origin_not_allowed");
}

TEST_F(PasswordRoutes, LoginThrottleCountsFiveAttemptsPerWindow) {
    EXPECT_EQ(login().body, R"({"code":"password_setup_required","ok":false})");
    ASSERT_EQ(setup().status, 200);

    for (int i = 0; i < 5; ++i) {
        const WireReply wrong = login("wrong password");
        EXPECT_EQ(wrong.status, 401);
        EXPECT_EQ(wrong.body, R"({"code":"incorrect_password","ok":false})");
    }
    EXPECT_EQ(attempts().member("count").rawNumber(), 5);
    EXPECT_TRUE(attempts().member("expires").isString());

    const WireReply refused = login();
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, R"({"code":"try_again_later","ok":false})");
    const int retryAfter = std::atoi(refused.header("Retry-After").c_str());
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 60);
    EXPECT_FALSE(refused.hasHeaderName("Set-Cookie"));
    EXPECT_EQ(attempts().member("count").rawNumber(), 5) << "a refused attempt is not counted";

    moveAttemptsWindowEnd(-1);
    EXPECT_EQ(login().status, 200) << "a new window once the old one ended";
    EXPECT_TRUE(attempts().isNull());

    for (int i = 0; i < 4; ++i) EXPECT_EQ(login("wrong password").status, 401);
    EXPECT_EQ(attempts().member("count").rawNumber(), 4);
    EXPECT_EQ(login().headers("Set-Cookie").size(), 2u);
    EXPECT_TRUE(attempts().isNull()) << "a successful login drops the throttle";
}

TEST_F(PasswordRoutes, WindowBeyondOneLengthAheadCountsAsClosed) {
    ASSERT_EQ(setup().status, 200);
    for (int i = 0; i < 5; ++i) login("wrong password");
    moveAttemptsWindowEnd(3600);  // the clock was set back an hour
    EXPECT_EQ(login("wrong password").status, 401);
    EXPECT_EQ(attempts().member("count").rawNumber(), 1) << "a new window";
    EXPECT_LE(unsignedMember(attempts(), "expires"), nowSeconds() + 60);

    moveAttemptsWindowEnd(60);  // exactly one window ahead is still open
    for (int i = 0; i < 4; ++i) login("wrong password");
    const WireReply refused = login();
    ASSERT_EQ(refused.status, 429);
    EXPECT_LE(std::atoi(refused.header("Retry-After").c_str()), 60);
}

TEST_F(PasswordRoutes, SignInSessionIsTheOwnersWithItsCsrfPair) {
    ASSERT_EQ(setup().status, 200);
    const std::vector<std::string> lines = login().headers("Set-Cookie");
    ASSERT_EQ(lines.size(), 2u);
    const std::string session = cookieToken(lines[0]);
    const std::string csrf = cookieToken(lines[1]);

    const WireReply identity = api.withSession("GET", "auth/session", session, csrf);
    EXPECT_EQ(identity.status, 200);
    EXPECT_EQ(jsonOf(identity).member("user").member("role").asString(), "owner");

    const WireReply cookieOnly = api.api("POST", "adminApiKeyCreate", "Cookie: tarnwick_session=" + session + "\r\n");
    EXPECT_EQ(cookieOnly.status, 403);
    EXPECT_EQ(jsonOf(cookieOnly).member("code").asString(), "csrf_required");
    EXPECT_EQ(api.withSession("POST", "adminApiKeyCreate", session, csrf, "{}").status, 200);
}

TEST_F(PasswordRoutes, SignInKeepsTheSixtyThreeNewestEarlierSessions) {
    ASSERT_EQ(setup().status, 200);
    execSql(store().db, "DELETE FROM records WHERE kind='browserSessions'");

    std::vector<std::string> tokens;
    for (int i = 0; i < 64; ++i) {
        tokens.push_back(randomToken32());
        api.temp().putSession(tokens.back(), 3600);
        api.temp().setUpdated("browserSessions", "", sha256Hex(tokens.back()), 1000 + i);  // token 0 is the oldest
    }

    const WireReply reply = login();
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(sessionCount(), 64u);
    EXPECT_EQ(sessionStatus(tokens[0]), 401) << "the oldest went";
    for (int i = 1; i < 64; ++i) EXPECT_TRUE(isBrowserSessionValid(store(), tokens[i])) << i;
    EXPECT_EQ(sessionStatus(cookieToken(reply.headers("Set-Cookie")[0])), 200);
}

TEST_F(PasswordRoutes, SignInPrunesExpiredSessions) {
    ASSERT_EQ(setup().status, 200);
    const std::string live = randomToken32();
    const std::string expired = randomToken32();
    const std::string endsNow = randomToken32();
    api.temp().putSession(live, 3600);
    api.temp().putSession(expired, -3600);
    api.temp().putSession(endsNow, 0);
    ASSERT_EQ(login().status, 200);
    EXPECT_TRUE(store().getRecord("browserSessions", "", sha256Hex(expired)).isNull());
    EXPECT_TRUE(store().getRecord("browserSessions", "", sha256Hex(endsNow)).isNull());
    EXPECT_TRUE(isBrowserSessionValid(store(), live));
    EXPECT_EQ(sessionCount(), 3u) << "setup's, the live one and the new one";
}

TEST_F(PasswordRoutes, ResetNeedsTheOwnerTokenAndEndsEverything) {
    const WireReply first = setup();
    ASSERT_EQ(first.status, 200);
    const std::string session = cookieToken(first.headers("Set-Cookie")[0]);
    const std::string other = cookieToken(login().headers("Set-Cookie")[0]);
    login("wrong password");

    EXPECT_EQ(reset("").body, R"({"code":"server_owner_required","ok":false})");
    EXPECT_EQ(reset("Authorization: Bearer " + session + "\r\n").status, 403) << "a session is not the owner token";
    EXPECT_EQ(reset("X-Api-Key: " + api.ownerToken() + "\r\n").status, 403) << "the bearer token only";
    EXPECT_FALSE(store().getRecord("dashboardAuth", "", "password").isNull());

    const WireReply done = reset("Authorization: Bearer " + api.ownerToken() + "\r\n");
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.body, R"({"ok":true,"passwordReset":true})");
    EXPECT_FALSE(done.hasHeaderName("Set-Cookie"));
    EXPECT_TRUE(store().getRecord("dashboardAuth", "", "password").isNull());
    EXPECT_TRUE(attempts().isNull());
    EXPECT_EQ(sessionCount(), 0u);
    EXPECT_EQ(sessionStatus(session), 401);
    EXPECT_EQ(sessionStatus(other), 401);

    EXPECT_EQ(status().body, R"({"ok":true,"passwordSet":false,"setupAllowed":true})");
    EXPECT_EQ(setup("a new password").headers("Set-Cookie").size(), 2u);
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

// Through the router directly: what a loopback client cannot show.
class RoutedPassword : public ::testing::Test {
protected:
    explicit RoutedPassword(bool tls = false) : temp(tls) {}

    HttpRequest browserPost(const std::string& origin, const std::string& remote = "127.0.0.1") {
        const std::string host = "localhost:" + std::to_string(temp.store().config.server.port);
        HttpRequest request =
            makeRequest("POST", "/", {{"host", host}, {"origin", origin + host}, {"content-type", "application/json"}},
                        passwordBody(kPassword));
        request.remoteAddress = remote;
        return request;
    }
    HttpResponse call(const std::string& name, const HttpRequest& request) {
        return handleApiRequest(temp.store(), "dashboard/password/" + name, request, parseJson(request.body));
    }
    static std::vector<std::string> setCookieLines(const HttpResponse& reply) {
        std::vector<std::string> lines;
        for (const auto& [name, value] : reply.extraHeaders) {
            if (name == "Set-Cookie") lines.push_back(value);
        }
        return lines;
    }

    TempStore temp;
};

class TlsRoutedPassword : public RoutedPassword {
protected:
    TlsRoutedPassword() : RoutedPassword(true) {}
};

TEST_F(RoutedPassword, SetupFromAnotherMachineNeedsTheOwner) {
    HttpRequest remote = browserPost("http://", "192.168.1.20");
    const HttpResponse refused = call("setup", remote);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"code":"setup_on_server_machine","ok":false})");
    EXPECT_TRUE(temp.store().getRecord("dashboardAuth", "", "password").isNull());

    HttpRequest status = makeRequest("GET", "/", {{"host", remote.headers["host"]}});
    status.remoteAddress = "192.168.1.20";
    EXPECT_EQ(call("status", status).body, R"({"ok":true,"passwordSet":false,"setupAllowed":false})");
    status.headers["authorization"] = "Bearer " + temp.store().token;
    EXPECT_EQ(call("status", status).body, R"({"ok":true,"passwordSet":false,"setupAllowed":true})");

    remote.headers["authorization"] = "Bearer " + temp.store().token;
    const HttpResponse allowed = call("setup", remote);
    EXPECT_EQ(allowed.status, 200);
    EXPECT_EQ(setCookieLines(allowed).size(), 2u);
}

TEST_F(TlsRoutedPassword, CookiesAreSecureAndOnlyAnHttpsOriginPasses) {
    EXPECT_EQ(call("setup", browserPost("http://")).body, R"({"code":"origin_not_allowed","ok":false})");
    const HttpResponse reply = call("setup", browserPost("https://"));
    ASSERT_EQ(reply.status, 200);
    const std::vector<std::string> lines = setCookieLines(reply);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("; Max-Age=28800; Secure")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("; Max-Age=28800; Secure")) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[0].substr(0, lines[0].size() - 8), kSessionCookie)) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1].substr(0, lines[1].size() - 8), kCsrfCookie)) << lines[1];
}

}  // namespace
}  // namespace tarnwick::server
