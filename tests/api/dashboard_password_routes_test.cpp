/*
 * Drives the dashboard's password setup, login, status and reset routes and checks the exact
 * replies, the cookies and what is left in the store and on disk. Most tests go over a real
 * loopback connection, where a helper adds the headers a browser would send. A second group calls
 * the router directly, so that it can choose the remote address and turn TLS on, and the last two
 * tests work on the setup code file alone. State carries over within a test: a successful setup
 * uses up the code, and a reset writes a new one that later requests must read again.
 */
#include "server/api/dashboard_password_routes.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "server/api/api_router.h"
#include "server/api/credentials.h"
#include "server/api/dashboard_setup_code.h"
#include "server/core/config_error.h"
#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/core/private_files.h"
#include "server/core/timestamps.h"
#include "server/platform/private_fs.h"
#include "server/store/statement.h"
#include "tests/api/api_test_support.h"

namespace tarnwick::server {
namespace {

using testing::bodyOf;
using testing::codeOf;
using testing::isLowerHex;
using testing::jsonOf;
using testing::LoopbackApi;
using testing::makeRequest;
using testing::TempStore;
using testing::WireReply;

// 21 bytes, inside the accepted range of 8 to 1024. PasswordIsStoredOnlyAsItsVerifier searches the
// stored rows for this text, so it must stay something that would not turn up in a record by
// chance.
const std::string kPassword = "correct horse battery";
// Matched with regex_match, so the whole line has to fit and an extra attribute such as Secure
// fails it. The TLS test cuts that suffix off before it uses this pattern. 28800 seconds is 8
// hours.
const std::regex kSessionCookie("tarnwick_session=[0-9a-f]{64}; Path=/; HttpOnly; SameSite=Strict; Max-Age=28800");
// Differs from the session line by having no HttpOnly: the page's script must be able to read this
// value to send it back with a request.
const std::regex kCsrfCookie("tarnwick_csrf=[0-9a-f]{64}; Path=/; SameSite=Strict; Max-Age=28800");

std::string passwordBody(const std::string& password) {
    return serializeJson(JsonValue(JsonObject{{"password", JsonValue(password)}}));
}

// The value of a cookie line's name=value part.
std::string cookieToken(const std::string& line) {
    // For "tarnwick_session=ab; Path=/" the equals sign is at 16 and the semicolon at 19, so the
    // length is 19 - 16 - 1 = 2 and the result is "ab". The first semicolon ends the value, so
    // attributes are not taken along.
    const std::size_t equals = line.find('=');
    return line.substr(equals + 1, line.find(';') - equals - 1);
}

// The current setup code of a data root ("" when there is none).
std::string setupCodeOf(const RecordStore& store) { return readDashboardSetupCode(store.config.dataRoot).value_or(""); }

// Ends in CRLF so that it can be joined to other header lines. An empty code still gives a header
// line, with nothing after the colon.
std::string setupCodeLine(const std::string& code) { return "X-Tarnwick-Setup-Code: " + code + "\r\n"; }

// The password routes as the dashboard on this machine reaches them: over
// loopback, Host "localhost:<port>", the Origin of that host, a JSON body,
// and for setup the code the serving process wrote before it listened.
class PasswordRoutes : public ::testing::Test {
protected:
    // The api member is built before this body runs, so the store is there to take the code. Tests
    // can then count on a code file from their first request.
    PasswordRoutes() { prepareDashboardSetupCode(store()); }
    // The fault is set through a free function and would outlive the fixture. Clearing it here
    // keeps a test that ends early from making file writes fail in the tests after it.
    ~PasswordRoutes() override { platform::setReplaceFaultForTesting(platform::ReplaceFault::none); }

    RecordStore& store() { return api.store(); }
    std::string host() const { return "localhost:" + std::to_string(api.port()); }
    std::string browserHeaders() const { return "Origin: http://" + host() + "\r\nContent-Type: application/json\r\n"; }
    // The header of the code in the file now.
    std::string codeHeader() { return setupCodeLine(setupCodeOf(store())); }
    std::filesystem::path codeFile() { return store().config.dataRoot / kDashboardSetupRelativePath; }

    // The name may carry a query string, as in "status?setupCode=...". An empty hostHeader stands
    // for the listener's own "localhost:<port>", so this helper cannot send an empty Host.
    WireReply password(const std::string& method, const std::string& name, const std::string& headers = "",
                       const std::string& body = "", const std::string& hostHeader = "") {
        return api.api(method, "dashboard/password/" + name, headers, body, hostHeader.empty() ? host() : hostHeader);
    }
    WireReply browserPost(const std::string& name, const std::string& body, const std::string& headers) {
        return password("POST", name, headers, body);
    }
    // The code is read from disk at the time of the call. After a reset this picks up the new
    // code; after a successful setup the file is gone and the header goes out empty, which the
    // tests of a second setup rely on.
    WireReply setup(const std::string& secret = kPassword) {
        return browserPost("setup", passwordBody(secret), browserHeaders() + codeHeader());
    }
    WireReply login(const std::string& secret = kPassword) {
        return browserPost("login", passwordBody(secret), browserHeaders());
    }
    WireReply status(const std::string& headers = "", const std::string& hostHeader = "") {
        return password("GET", "status", headers, "", hostHeader);
    }
    WireReply reset(const std::string& headers) { return password("POST", "reset", headers); }
    // `me` with a browser session cookie, as the dashboard asks it.
    int sessionStatus(const std::string& session) {
        // The CSRF value is a fixed filler and not the partner of the session. That is enough for
        // a GET: the tests get 200 with it for a live session, so the status depends on the
        // session token alone.
        return api.withSession("GET", "me", session, std::string(64, 'c')).status;
    }

    // Counts rows straight from the table, so expired sessions that have not been pruned are
    // included.
    std::size_t sessionCount() {
        return static_cast<std::size_t>(
            api.temp().queryInt("SELECT count(*) FROM records WHERE kind='browserSessions'"));
    }
    // Null when no failed login is on record, which is how the tests see that the throttle was
    // dropped.
    JsonValue attempts() { return store().getRecord("dashboardAuth", "", "attempts"); }
    // Changes the end of the window and keeps the count, so a test can move through time without
    // sleeping. Call it only after a failed login has created the record. The end is stored as
    // decimal text, and a negative argument puts it in the past.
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
    // The arguments are N = 32768, r = 8, p = 1 and a memory limit of 64 MiB. The work area alone
    // takes 128 * 32768 * 8 bytes = 32 MiB, so a limit of 32 MiB would make the call fail. The
    // salt goes in as its 64 text characters, not as the 32 bytes they spell in hex; decoding it
    // first would give another verifier and shut out every stored password.
    ASSERT_EQ(EVP_PBE_scrypt("password", 8, reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), 32768, 8,
                             1, 67108864, expected, sizeof expected),
              1);
    EXPECT_EQ(verifierFor("password", salt), hexEncode(expected, sizeof expected));
    EXPECT_NE(verifierFor("password", std::string(64, 'd')), verifierFor("password", salt));
}

TEST(PasswordReplies, AuthErrorsCarryOnlyCodeAndOk) {
    const HttpResponse reply = jsonAuthError(409, "password_already_set");
    EXPECT_EQ(reply.status, 409);
    // Compared byte for byte, so the order of the members counts too: code comes before ok. Some
    // refusals further down have ok first, which shows that they were not built by this helper.
    EXPECT_EQ(reply.body, R"({"code":"password_already_set","ok":false})");
    EXPECT_EQ(reply.headers.at("Cache-Control"), "no-store");
}

TEST_F(PasswordRoutes, OnlyTheOwnerOrTheSetupCodeMaySetTheFirstPassword) {
    const std::string code = setupCodeOf(store());
    ASSERT_TRUE(isLowerHex(code, 64));
    const std::string port = std::to_string(api.port());
    const std::string notAllowed = R"({"ok":true,"passwordSet":false,"setupAllowed":false})";
    const std::string allowed = R"({"ok":true,"passwordSet":false,"setupAllowed":true})";

    // Coming from this machine with the listener's own Host proves nothing.
    const WireReply plain = status();
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, notAllowed);
    EXPECT_TRUE(plain.hasHeaderLine("Cache-Control: no-store"));
    EXPECT_EQ(status("", "127.0.0.1:" + port).body, notAllowed);
    EXPECT_EQ(status(setupCodeLine(code)).body, allowed);
    EXPECT_EQ(status(api.ownerHeader()).body, allowed);
    EXPECT_EQ(status(setupCodeLine(code), "127.0.0.1:43777").body, allowed) << "a forwarded port";
    // 65 characters that begin with the right code: a comparison of the prefix alone would let
    // this through.
    EXPECT_EQ(status(setupCodeLine(code + "0")).body, notAllowed);
    EXPECT_EQ(password("GET", "status?setupCode=" + code).body, notAllowed);

    struct Case {
        const char* what;
        std::string route;
        std::string headers;
        std::string body;
    };
    std::string upper = code;
    // The cast to unsigned char is needed because toupper is undefined for negative values. The
    // case also needs at least one letter from a to f in the code, since digits have no upper
    // case.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string body = passwordBody(kPassword);
    const std::vector<Case> refused = {
        {"no code", "setup", "", body},
        {"a wrong code", "setup", setupCodeLine(std::string(64, 'a')), body},
        {"the code upper-cased", "setup", setupCodeLine(upper), body},
        {"one character short", "setup", setupCodeLine(code.substr(0, 63)), body},
        {"one character more", "setup", setupCodeLine(code + "0"), body},
        {"an empty header", "setup", "X-Tarnwick-Setup-Code:\r\n", body},
        {"in the query string", "setup?setupCode=" + code + "&x-tarnwick-setup-code=" + code, "", body},
        {"in the body", "setup", "",
         R"({"password":")" + kPassword + R"(","setupCode":")" + code + R"(","data":{"x-tarnwick-setup-code":")" +
             code + R"("}})"},
        {"as a bearer token", "setup", "Authorization: Bearer " + code + "\r\n", body},
    };
    // Taken once before the loop and compared after each case, so a row written by any refused
    // request shows up, whatever table member or kind it belongs to.
    const std::string rowsBefore = api.temp().rowsText();
    for (const Case& c : refused) {
        const WireReply reply = browserPost(c.route, c.body, browserHeaders() + c.headers);
        EXPECT_EQ(reply.status, 403) << c.what;
        EXPECT_EQ(reply.body, R"({"code":"setup_on_server_machine","ok":false})") << c.what;
        EXPECT_FALSE(reply.hasHeaderName("Set-Cookie")) << c.what;
        EXPECT_EQ(api.temp().rowsText(), rowsBefore) << c.what << ": nothing written";
        EXPECT_EQ(setupCodeOf(store()), code) << c.what;
    }

    // The same code still works after nine refusals, so a wrong guess does not use it up or
    // replace it. Only the setup that succeeds removes the file.
    const WireReply done = browserPost("setup", body, browserHeaders() + setupCodeLine(code));
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.headers("Set-Cookie").size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(codeFile())) << "a used code is forgotten";
    EXPECT_EQ(status(setupCodeLine(code)).body, R"({"ok":true,"passwordSet":true,"setupAllowed":false})");
    EXPECT_EQ(status(api.ownerHeader()).body, R"({"ok":true,"passwordSet":true,"setupAllowed":true})");
    // The code is spent by now, yet the answer is 409 and not 403: whether a password exists is
    // decided before the code is looked at.
    EXPECT_EQ(browserPost("setup", body, browserHeaders() + setupCodeLine(code)).status, 409);
}

TEST_F(PasswordRoutes, SetupCodeWorksThroughAForwardedPort) {
    // ssh -L 43777:localhost:<port>: the browser's Host and Origin name the
    // forwarded port, which the request front admits for a loopback name.
    const std::string forwarded = "localhost:43777";
    const std::string headers = "Origin: http://" + forwarded + "\r\nContent-Type: application/json\r\n";
    // The same request without the code comes first. Its 403 shows that the forwarded Host and
    // Origin are not what lets the next one in, and the refusal leaves the code usable.
    EXPECT_EQ(password("POST", "setup", headers, passwordBody(kPassword), forwarded).status, 403);
    const WireReply reply = password("POST", "setup", headers + codeHeader(), passwordBody(kPassword), forwarded);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.headers("Set-Cookie").size(), 2u);
}

TEST_F(PasswordRoutes, BrowserChecksAndLengthComeBeforeTheCode) {
    const std::string json = "Content-Type: application/json\r\n";
    // Calls password() directly because browserPost callers normally pass browserHeaders(), which
    // holds an Origin. Code and password are both good here, so the missing Origin is the one
    // thing left to refuse.
    EXPECT_EQ(codeOf(password("POST", "setup", json + codeHeader(), passwordBody(kPassword))), "origin_not_allowed");
    EXPECT_EQ(codeOf(password("POST", "setup", "Origin: http://localhost:1\r\n" + json + codeHeader(),
                              passwordBody(kPassword))),
              "origin_not_allowed");
    EXPECT_EQ(codeOf(browserPost("setup", passwordBody("short"), browserHeaders() + codeHeader())), "password_length");
    EXPECT_TRUE(store().getRecord("dashboardAuth", "", "password").isNull());
    // A request refused for its origin or its length must leave the code in place, or one mistyped
    // password would force the owner to get a new code.
    EXPECT_TRUE(std::filesystem::exists(codeFile()));
}

TEST_F(PasswordRoutes, MethodsAreCheckedFirst) {
    struct Case {
        const char* name;
        const char* method;
    };
    const Case cases[] = {{"status", "PATCH"}, {"status", "POST"}, {"login", "GET"},
                          {"setup", "DELETE"}, {"reset", "GET"},   {"elsewhere", "GET"}};
    for (const Case& c : cases) {
        // Sent with no Origin, no body and no code. A 405 therefore means the method was judged
        // before the browser checks, and for "elsewhere" before the name was found to be unknown,
        // which would be a 404.
        const WireReply reply = password(c.method, c.name);
        EXPECT_EQ(reply.status, 405) << c.method << " " << c.name;
        EXPECT_EQ(reply.body, R"({"code":"method_not_allowed","ok":false})") << c.method << " " << c.name;
    }
    // Only the status is compared, since a reply to HEAD carries no body.
    EXPECT_EQ(password("HEAD", "status").status, 405) << "the front's own refusal";
}

TEST_F(PasswordRoutes, SetupTakesEightToTenTwentyFourBytes) {
    struct Case {
        const char* what;
        std::string body;
        int status;
    };
    // Both edges are tried from each side: 7 and 1025 bytes fail, 8 and 1024 pass. A missing
    // password is answered like one that is too short. The number 12345678 passes because its text
    // has 8 digits.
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
        const WireReply reply = browserPost("setup", c.body, browserHeaders() + codeHeader());
        EXPECT_EQ(reply.status, c.status) << c.what;
        if (c.status == 400) {
            EXPECT_EQ(reply.body, R"({"code":"password_length","ok":false})") << c.what;
            EXPECT_TRUE(store().getRecord("dashboardAuth", "", "password").isNull()) << c.what;
            EXPECT_FALSE(reply.hasHeaderName("Set-Cookie")) << c.what;
        } else {
            // Setup works once, so each accepted case has to be undone before the next one. The
            // reset also writes the new code that codeHeader() reads on the following turn.
            EXPECT_EQ(reset("Authorization: Bearer " + api.ownerToken() + "\r\n").status, 200);
        }
    }
    // A password sent as a number is its text.
    ASSERT_EQ(browserPost("setup", R"({"password":12345678})", browserHeaders() + codeHeader()).status, 200);
    EXPECT_EQ(login("12345678").status, 200);
}

TEST_F(PasswordRoutes, SetupOpensASessionAndOnlyOnce) {
    const WireReply reply = setup();
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"ok":true})");
    const std::vector<std::string> lines = reply.headers("Set-Cookie");
    // An assertion and not an expectation, because the lines are indexed next. The session cookie
    // comes first and the CSRF cookie second, and other tests depend on that order as well.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], kSessionCookie)) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], kCsrfCookie)) << lines[1];
    EXPECT_NE(cookieToken(lines[0]), cookieToken(lines[1]));
    EXPECT_EQ(sessionStatus(cookieToken(lines[0])), 200);
    EXPECT_EQ(sessionStatus(cookieToken(lines[1])), 401) << "the CSRF value is no session";

    // The whole record is kept as text, so a second setup that only drew a new salt for the old
    // password would be noticed too.
    const std::string before = serializeJson(store().getRecord("dashboardAuth", "", "password"));
    const WireReply again = setup("another password");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, R"({"code":"password_already_set","ok":false})");
    EXPECT_EQ(serializeJson(store().getRecord("dashboardAuth", "", "password")), before);
}

// Two different byte strings must never become one password: where other
// routes read ill-formed text as U+FFFD, the password routes refuse it.
TEST_F(PasswordRoutes, IllFormedPasswordTextIsRefusedNotReplaced) {
    // The UTF-8 bytes of U+FFFD itself. It is a legal character, so it may stand in a password;
    // what must not happen is that broken bytes are turned into it.
    const std::string r = "\xEF\xBF\xBD";
    // A byte that cannot occur in UTF-8, an over-long form of "/", and a real U+FFFD followed by a
    // stray byte. All three are longer than 8 bytes, so the length rule cannot be what refuses
    // them.
    for (const std::string& text :
         {std::string("pass\xFFword1"), std::string("pass\xC0\xAFword1"), "pass" + r + "\xFEword1"}) {
        const WireReply refused = setup(text);
        EXPECT_EQ(refused.status, 400) << text;
        EXPECT_EQ(refused.body, R"({"ok":false,"code":"invalid_request"})") << text;
    }
    // The raw string keeps the escape as written, so the server receives half of a surrogate pair.
    // No code is sent, and the reply is still 400 and not 403: the text is judged before the code.
    const WireReply lone = browserPost("setup", R"({"password":"password\ud800"})", browserHeaders());
    EXPECT_EQ(lone.status, 400);
    EXPECT_TRUE(store().getRecord("dashboardAuth", "", "password").isNull());

    // Well-formed text of any length of sequence is a password like any other.
    const std::string wellFormed = "p\xC3\xA4ss \xE2\x82\xAC \xF0\x9F\x98\x80" + r;
    // Holds sequences of two, three and four bytes and ends in a real U+FFFD, so the check must
    // accept valid text beyond ASCII.
    ASSERT_EQ(setup(wellFormed).status, 200);
    EXPECT_EQ(login(wellFormed).status, 200);
    // This is the stored password with its last character replaced by the byte FF. If bad bytes
    // were read as U+FFFD, the two would be equal and this login would succeed.
    EXPECT_EQ(login("p\xC3\xA4ss \xE2\x82\xAC \xF0\x9F\x98\x80\xFF").status, 400);
    // Well-formed but without the four-byte character, so it gets as far as the comparison and
    // fails there with 401.
    EXPECT_EQ(login("p\xC3\xA4ss \xE2\x82\xAC " + r).status, 401);
}

TEST_F(PasswordRoutes, BrowserChecksGuardEveryPostButReset) {
    // Login needs a stored password. Each case below then sends the right one, so a 403 can only
    // come from the headers.
    ASSERT_EQ(setup().status, 200);
    const std::string origin = "Origin: http://" + host() + "\r\n";
    const std::string json = "Content-Type: application/json\r\n";
    struct Case {
        const char* what;
        std::string headers;
        int status;
    };
    // The origin must equal scheme, host and port exactly, letter case included. The content type
    // is looser: a parameter after application/json is accepted. A Sec-Fetch-Site header may be
    // absent, but cross-site is refused even when the Origin is right.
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
    // Before setup there is nothing to compare with, so login says so and does not answer with
    // incorrect_password.
    EXPECT_EQ(login().body, R"({"code":"password_setup_required","ok":false})");
    ASSERT_EQ(setup().status, 200);

    for (int i = 0; i < 5; ++i) {
        const WireReply wrong = login("wrong password");
        EXPECT_EQ(wrong.status, 401);
        EXPECT_EQ(wrong.body, R"({"code":"incorrect_password","ok":false})");
    }
    EXPECT_EQ(attempts().member("count").rawNumber(), 5);
    EXPECT_TRUE(attempts().member("expires").isString());

    // The sixth attempt carries the right password and is still refused, so the throttle is
    // checked before the password. Otherwise a guesser could go on trying and would be told when a
    // guess was right.
    const WireReply refused = login();
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, R"({"code":"try_again_later","ok":false})");
    // atoi gives 0 for a missing or unreadable header, which the lower bound of 1 then catches.
    const int retryAfter = std::atoi(refused.header("Retry-After").c_str());
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 60);
    EXPECT_FALSE(refused.hasHeaderName("Set-Cookie"));
    EXPECT_EQ(attempts().member("count").rawNumber(), 5) << "a refused attempt is not counted";

    // Ends the window one second ago with the count still at 5. The login passes because the end
    // has gone by, not because the count was lowered.
    moveAttemptsWindowEnd(-1);
    EXPECT_EQ(login().status, 200) << "a new window once the old one ended";
    EXPECT_TRUE(attempts().isNull());

    // Four failures leave room for one more attempt: the right password as the fifth must pass,
    // where a limit that was off by one would answer 429.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(login("wrong password").status, 401);
    EXPECT_EQ(attempts().member("count").rawNumber(), 4);
    EXPECT_EQ(login().headers("Set-Cookie").size(), 2u);
    EXPECT_TRUE(attempts().isNull()) << "a successful login drops the throttle";
}

TEST_F(PasswordRoutes, WindowBeyondOneLengthAheadCountsAsClosed) {
    ASSERT_EQ(setup().status, 200);
    for (int i = 0; i < 5; ++i) login("wrong password");
    // The count is 5 and the end lies 3600 seconds ahead, though a window lasts 60. Taken at its
    // word, this record would lock the owner out for an hour, so an end that far away is treated
    // as a closed window.
    moveAttemptsWindowEnd(3600);  // the clock was set back an hour
    EXPECT_EQ(login("wrong password").status, 401);
    EXPECT_EQ(attempts().member("count").rawNumber(), 1) << "a new window";
    EXPECT_LE(unsignedMember(attempts(), "expires"), nowSeconds() + 60);

    moveAttemptsWindowEnd(60);  // exactly one window ahead is still open
    // One attempt is already counted in the new window, so 1 + 4 = 5 fills it and the next login
    // is refused. Had the end at 60 seconds been taken for a closed window, the count would have
    // started again.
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

    // The browser attaches a cookie by itself, even to a request another page set off, so a POST
    // that has the session cookie and no CSRF value is refused. The next request sends both and
    // passes.
    const WireReply cookieOnly = api.api("POST", "adminApiKeyCreate", "Cookie: tarnwick_session=" + session + "\r\n");
    EXPECT_EQ(cookieOnly.status, 403);
    EXPECT_EQ(jsonOf(cookieOnly).member("code").asString(), "csrf_required");
    EXPECT_EQ(api.withSession("POST", "adminApiKeyCreate", session, csrf, "{}").status, 200);
}

TEST_F(PasswordRoutes, SignInKeepsTheSixtyThreeNewestEarlierSessions) {
    ASSERT_EQ(setup().status, 200);
    // Removes the session that setup opened, so that the 64 made below are the only earlier ones.
    execSql(store().connection(), "DELETE FROM records WHERE kind='browserSessions'");

    std::vector<std::string> tokens;
    for (int i = 0; i < 64; ++i) {
        tokens.push_back(randomToken32());
        api.temp().putSession(tokens.back(), 3600);
        // Rows are found by the SHA-256 of the token, not by the token. Distinct times from 1000
        // to 1063 make it certain which session is the oldest; the time of insertion could be the
        // same for several.
        api.temp().setUpdated("browserSessions", "", sha256Hex(tokens.back()), 1000 + i);  // token 0 is the oldest
    }

    const WireReply reply = login();
    ASSERT_EQ(reply.status, 200);
    // 64 earlier sessions and the new one would make 65. One has to go, and it is token 0, though
    // it would have been valid for another hour.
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
    // The edge case: a session that ends at the current second counts as expired, so the end must
    // lie in the future for a session to be kept.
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
    // Comes after the successful login, which would have dropped the attempts record. Reset now
    // has a password, two sessions and a throttle to remove.
    login("wrong password");

    EXPECT_EQ(reset("").body, R"({"code":"server_owner_required","ok":false})");
    EXPECT_EQ(reset("Authorization: Bearer " + session + "\r\n").status, 403) << "a session is not the owner token";
    // The right token under the wrong header name, so the refusal is about where the token was
    // sent.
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

    EXPECT_EQ(status(codeHeader()).body, R"({"ok":true,"passwordSet":false,"setupAllowed":true})");
    EXPECT_EQ(setup("a new password").headers("Set-Cookie").size(), 2u);
}

TEST_F(PasswordRoutes, ResetWritesANewCodeBeforeItRemovesAnything) {
    // Read before setup, because a successful setup deletes the file.
    const std::string first = setupCodeOf(store());
    ASSERT_EQ(setup().status, 200);
    const std::string session = cookieToken(login().headers("Set-Cookie")[0]);

    ASSERT_EQ(reset(api.ownerHeader()).status, 200);
    const std::string second = setupCodeOf(store());
    EXPECT_TRUE(isLowerHex(second, 64));
    EXPECT_NE(second, first);
    EXPECT_EQ(test::modeOf(codeFile()), 0600u);
    EXPECT_EQ(status(setupCodeLine(first)).body, R"({"ok":true,"passwordSet":false,"setupAllowed":false})");
    EXPECT_EQ(codeOf(browserPost("setup", passwordBody(kPassword), browserHeaders() + setupCodeLine(first))),
              "setup_on_server_machine");
    // setup() sends the second code, read from the file, so this also shows that the replacement
    // works after the first one was refused.
    ASSERT_EQ(setup().status, 200);
    const std::string password = serializeJson(store().getRecord("dashboardAuth", "", "password"));
    const std::string kept = cookieToken(login().headers("Set-Cookie")[0]);

    // The code cannot be written: a storage failure, and the password, the
    // sessions and the absent file stay as they were.
    for (const platform::ReplaceFault fault : {platform::ReplaceFault::create, platform::ReplaceFault::rename}) {
        // The faults hit two stages of writing the file, its creation and the rename into place.
        // If reset removed things first, either one would leave the password and sessions gone and
        // no new code on disk.
        platform::setReplaceFaultForTesting(fault);
        ::testing::internal::CaptureStderr();
        const WireReply failed = reset(api.ownerHeader());
        const std::string logged = ::testing::internal::GetCapturedStderr();
        // Cleared before the checks, so that neither a failed expectation nor the next turn of the
        // loop runs with the fault still set.
        platform::setReplaceFaultForTesting(platform::ReplaceFault::none);
        EXPECT_EQ(failed.status, 500);
        EXPECT_EQ(failed.body, R"({"ok":false,"code":"storage_operation_failed"})");
        // The whole of stderr is compared: the log names the operation and gives away neither a
        // path nor a code.
        EXPECT_EQ(logged, "Local operation failed: dashboard/password/reset\n");
        EXPECT_EQ(serializeJson(store().getRecord("dashboardAuth", "", "password")), password);
        EXPECT_EQ(sessionStatus(kept), 200);
        EXPECT_FALSE(std::filesystem::exists(codeFile()));
    }
    EXPECT_EQ(sessionStatus(session), 401) << "ended by the first reset";
}

TEST_F(PasswordRoutes, PasswordIsStoredOnlyAsItsVerifier) {
    ASSERT_EQ(setup().status, 200);
    ASSERT_EQ(login().status, 200);
    Statement all(store().connection(), "SELECT body FROM records");
    while (all.step()) EXPECT_EQ(columnText(all.handle).find(kPassword), std::string::npos);

    const JsonValue record = store().getRecord("dashboardAuth", "", "password");
    EXPECT_EQ(stringMember(record, "algorithm"), "scrypt-32768-8-1");
    EXPECT_EQ(stringMember(record, "hash"), verifierFor(kPassword, stringMember(record, "salt")));
    EXPECT_TRUE(std::regex_match(stringMember(record, "salt"), std::regex("[0-9a-f]{64}")));

    // A verifier of another scheme is never taken for this one.
    JsonObject other = record.asObject();
    // Only the name of the scheme changes; salt and hash still fit the password. The 401 therefore
    // comes from the name, which login must check before it trusts the hash.
    other["algorithm"] = JsonValue("scrypt-16384-8-1");
    store().putRecord("dashboardAuth", "", other, false);
    EXPECT_EQ(login().status, 401);
}

// Through the router directly: what a loopback client cannot show.
class RoutedPassword : public ::testing::Test {
protected:
    // The flag goes to the store's configuration. TEST_F needs a fixture it can build without
    // arguments, which is why the TLS tests use a subclass that passes true.
    explicit RoutedPassword(bool tls = false) : temp(tls) {}

    HttpRequest browserPost(const std::string& origin, const std::string& remote = "127.0.0.1",
                            const std::string& code = "") {
        const std::string host = "localhost:" + std::to_string(temp.store().config.server.port);
        HttpRequest request =
            makeRequest("POST", "/", {{"host", host}, {"origin", origin + host}, {"content-type", "application/json"}},
                        passwordBody(kPassword));
        if (!code.empty()) request.headers["x-tarnwick-setup-code"] = code;
        request.remoteAddress = remote;
        return request;
    }
    HttpResponse call(const std::string& name, const HttpRequest& request) {
        // The router takes the parsed body beside the request, so it is parsed here from the same
        // text to keep the two in step.
        return handleApiRequest(temp.store(), "dashboard/password/" + name, request, parseJson(request.body));
    }
    // Two cookies share one header name, so they travel in the list of extra headers; a map with
    // one value per name would lose one of them.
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

TEST_F(RoutedPassword, SetupFromAnotherAddressNeedsTheOwnerOrTheCode) {
    HttpRequest remote = browserPost("http://", "192.168.1.20");
    const HttpResponse refused = call("setup", remote);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, R"({"code":"setup_on_server_machine","ok":false})");
    EXPECT_TRUE(temp.store().getRecord("dashboardAuth", "", "password").isNull());

    HttpRequest status = makeRequest("GET", "/", {{"host", remote.headers["host"]}});
    status.remoteAddress = "192.168.1.20";
    EXPECT_EQ(call("status", status).body, R"({"ok":true,"passwordSet":false,"setupAllowed":false})");
    status.headers["authorization"] = "Bearer " + testing::ownerTokenOf(temp.store());
    EXPECT_EQ(call("status", status).body, R"({"ok":true,"passwordSet":false,"setupAllowed":true})");

    // The address and everything else stay as in the refused request. The owner's token alone
    // turns the 403 into a 200.
    remote.headers["authorization"] = "Bearer " + testing::ownerTokenOf(temp.store());
    const HttpResponse allowed = call("setup", remote);
    EXPECT_EQ(allowed.status, 200);
    EXPECT_EQ(setCookieLines(allowed).size(), 2u);

    // The code, not the address, is the proof.
    ASSERT_EQ(
        call("reset", makeRequest("POST", "/", {{"authorization", "Bearer " + testing::ownerTokenOf(temp.store())}}))
            .status,
        200);
    // The code read here was written by the reset just above, and the request carries no owner
    // token, so the code has to do the work from a remote address.
    const HttpResponse withCode = call("setup", browserPost("http://", "192.168.1.20", setupCodeOf(temp.store())));
    EXPECT_EQ(withCode.status, 200) << withCode.body;
    EXPECT_EQ(setCookieLines(withCode).size(), 2u);
}

TEST_F(TlsRoutedPassword, CookiesAreSecureAndOnlyAnHttpsOriginPasses) {
    prepareDashboardSetupCode(temp.store());
    const std::string code = setupCodeOf(temp.store());
    EXPECT_EQ(call("setup", browserPost("http://", "127.0.0.1", code)).body,
              R"({"code":"origin_not_allowed","ok":false})");
    // With the https origin the request gets past the browser check and stops at the missing code.
    // The two different replies show which check refused.
    EXPECT_EQ(call("setup", browserPost("https://")).body, R"({"code":"setup_on_server_machine","ok":false})");
    const HttpResponse reply = call("setup", browserPost("https://", "127.0.0.1", code));
    ASSERT_EQ(reply.status, 200);
    const std::vector<std::string> lines = setCookieLines(reply);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("; Max-Age=28800; Secure")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("; Max-Age=28800; Secure")) << lines[1];
    // "; Secure" is 8 characters. Without it the line must match the same pattern as a cookie sent
    // over plain HTTP, so TLS adds that attribute and changes nothing else.
    EXPECT_TRUE(std::regex_match(lines[0].substr(0, lines[0].size() - 8), kSessionCookie)) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1].substr(0, lines[1].size() - 8), kCsrfCookie)) << lines[1];
}

// What the serving process leaves on disk before it listens.
TEST(SetupCodeFile, ServiceKeepsAWellFormedCodeAndReplacesAnyOther) {
    TempStore temp;
    const std::filesystem::path file = temp.root() / kDashboardSetupRelativePath;
    prepareDashboardSetupCode(temp.store());
    const std::string code = setupCodeOf(temp.store());
    ASSERT_TRUE(isLowerHex(code, 64));
    EXPECT_EQ(readFileText(file), R"({"setupCode":")" + code + R"("})");
    EXPECT_EQ(test::modeOf(file), 0600u);
    EXPECT_EQ(test::modeOf(temp.root() / "data"), 0700u);
    // A second start must not replace a good code, or someone already holding it would be refused
    // after a restart.
    prepareDashboardSetupCode(temp.store());
    EXPECT_EQ(setupCodeOf(temp.store()), code) << "a page written earlier stays valid";

    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
    };
    // The last case holds the very code that was valid before, so its mode 0644 is the only reason
    // to replace it: others could have read it. The rest have the right mode and fail on their
    // content.
    const std::vector<Case> replaced = {
        {"not JSON", "setupCode", 0600},
        {"no object", R"(")" + code + R"(")", 0600},
        {"a short code", R"({"setupCode":")" + code.substr(1) + R"("})", 0600},
        {"an upper-case code", R"({"setupCode":")" + std::string(64, 'A') + R"("})", 0600},
        {"a number", R"({"setupCode":12})", 0600},
        {"empty", "", 0600},
        {"readable by others", R"({"setupCode":")" + code + R"("})", 0644},
    };
    for (const Case& c : replaced) {
        test::writeFile(file, c.text, c.mode);
        prepareDashboardSetupCode(temp.store());
        const std::string fresh = setupCodeOf(temp.store());
        EXPECT_TRUE(isLowerHex(fresh, 64)) << c.what;
        EXPECT_NE(fresh, code) << c.what;
        EXPECT_EQ(test::modeOf(file), 0600u) << c.what;
    }

    // Once a password is set, a file left behind goes.
    temp.put("dashboardAuth", JsonObject{{"id", JsonValue("password")}});
    // The record put above has an id and no hash. That it exists is enough for the code file to be
    // removed.
    prepareDashboardSetupCode(temp.store());
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(SetupCodeFile, AFileThatCannotBeWrittenIsNamed) {
    TempStore temp;
    const std::filesystem::path file = temp.root() / kDashboardSetupRelativePath;
    std::filesystem::create_directories(file.parent_path());
    // The link points to a file that does not exist, so writing through it would create that file,
    // which the check below would notice.
    std::filesystem::create_symlink(temp.root() / "elsewhere.json", file);
    try {
        prepareDashboardSetupCode(temp.store());
        ADD_FAILURE() << "a linked code file was written through";
    } catch (const ConfigError& error) {
        // The message gives the path relative to the data root, so it stays the same whatever
        // temporary directory the test runs in.
        EXPECT_STREQ(error.what(), "Refusing linked private file: data/dashboard-setup.json");
    }
    EXPECT_FALSE(std::filesystem::exists(temp.root() / "elsewhere.json"));
    EXPECT_THROW(readDashboardSetupCode(temp.root()), ConfigError) << "the dashboard operation refuses it too";
    // Asking whether a code is current answers false for a linked file, where reading the code
    // throws. A caller of this function sees a plain refusal and needs no handler.
    EXPECT_FALSE(isCurrentDashboardSetupCode(temp.root(), std::string(64, 'a')));
}

}  // namespace
}  // namespace tarnwick::server
