#include "server/api/request_front.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <string_view>

#include "server/api/binary_envelope_format.h"
#include "server/context/context_ingest_codec.h"
#include "server/core/compression.h"
#include "server/core/json_parser.h"
#include "server/store/statement.h"
#include "tests/api/api_test_support.h"
#include "tests/api/envelope_test_support.h"
#include "tests/support/test_certificate.h"
#include "tests/support/tls_test_client.h"

namespace tarnwick::server {
namespace {

using testing::bigEndian32;
using testing::maskedEnvelope;
using testing::TempStore;
using testing::WireReply;

// Expected for refused encodings, envelopes, protobuf routes and payload shapes alike, so the
// reply does not tell which decoding step failed.
constexpr std::string_view kInvalid = R"({"ok":false,"code":"invalid_request"})";

// Uses EXPECT_TRUE because GoogleTest's ASSERT macros need a function that returns void. After a
// failed compression the test is marked failed but runs on.
std::string brotliOf(std::string_view plain) {
    std::string out;
    EXPECT_TRUE(brotliCompress(plain, out));
    return out;
}

// The request front behind a real HttpServer on a loopback port.
class FrontServer : public ::testing::Test {
protected:
    // Takes the whole request target, so it can reach paths outside the API; api() below takes
    // only the route.
    WireReply send(const std::string& method, const std::string& target, const std::string& headers = "",
                   const std::string& body = "", const std::string& host = "") {
        return loop.send(method, target, headers, body, host);
    }
    WireReply api(const std::string& method, const std::string& route, const std::string& headers = "",
                  const std::string& body = "", const std::string& host = "") {
        return loop.api(method, route, headers, body, host);
    }
    std::string owner() { return loop.ownerHeader(); }

    // Must stay above temp and config: members are initialized in the order of declaration, and
    // both references are taken from it. GoogleTest builds a new fixture for each test, so each
    // gets its own server and store.
    testing::LoopbackApi loop;
    TempStore& temp = loop.temp();
    const LocalConfig& config = loop.config();
};

TEST_F(FrontServer, HealthProbeAndDashboardPaths) {
    // The query string does not keep the path from matching the probe.
    const WireReply health = send("GET", "/health?x=1");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, R"({"ok":true,"product":"tarnwick-local","storage":"sqlite"})");
    EXPECT_FALSE(health.hasHeaderName("Cache-Control"));
    // HEAD is accepted here, though the API's method gate refuses it with 405.
    EXPECT_EQ(send("HEAD", "/health").status, 200);
    EXPECT_EQ(send("DELETE", "/health", "", "", "evil.example").status, 200) << "the Host guard spares /health";

    // Not the probe and not the API: the dashboard responder (no assets here).
    for (const std::string& path : {std::string("/health/"), std::string(kApiBasePath)}) {
        // The match is exact on both sides: a trailing slash makes /health/ a dashboard path, and
        // the API base path without a route after it is one too.
        const WireReply asset = send("GET", path);
        EXPECT_EQ(asset.status, 404) << path;
        EXPECT_NE(asset.body.find("asset_not_found"), std::string::npos) << path;
    }
    // The empty route goes to the router.
    EXPECT_EQ(api("GET", "").status, 401);
    // The same request got 401 without the owner's credential, so the router checks credentials
    // before it looks for the route.
    const WireReply empty = api("GET", "", owner());
    EXPECT_EQ(empty.status, 404);
    EXPECT_NE(empty.body.find("route_not_found"), std::string::npos);
}

TEST_F(FrontServer, MethodGateAnswersBeforeCredentials) {
    // "get" is refused because method names are compared with their case.
    for (const char* method : {"OPTIONS", "HEAD", "PUT", "get"}) {
        const WireReply reply = api(method, "me", owner());
        EXPECT_EQ(reply.status, 405) << method;
        // A reply to HEAD carries no body in HTTP, so only its status can be checked.
        if (std::string(method) != "HEAD") {
            EXPECT_EQ(reply.body, R"({"ok":false})") << method;
        }
    }
}

TEST_F(FrontServer, OwnerRoutes) {
    struct Case {
        const char* method;
        const char* route;
        bool withOwner;
        int status;
        std::string body;
    };
    // The two GET rows for owner/stop show the order of checks: without the owner's credential the
    // answer is 401, and only the owner learns with 405 that the method is wrong. The status route
    // also takes PATCH.
    const Case cases[] = {
        {"GET", "owner/status", false, 401, R"({"ok":false})"},
        {"GET", "owner/status", true, 200, R"({"ok":true,"running":true})"},
        {"PATCH", "owner/status", true, 200, R"({"ok":true,"running":true})"},
        {"GET", "owner/stop", false, 401, R"({"ok":false})"},
        {"GET", "owner/stop", true, 405, R"({"ok":false})"},
        {"POST", "owner/stop", false, 401, R"({"ok":false})"},
    };
    for (const Case& c : cases) {
        const WireReply reply = api(c.method, c.route, c.withOwner ? owner() : "");
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.route;
        EXPECT_EQ(reply.body, c.body) << c.method << " " << c.route;
        EXPECT_FALSE(reply.hasHeaderName("Cache-Control")) << "owner replies are the front's own";
    }
    // Checked before the accepted stop below, which raises this same flag.
    EXPECT_FALSE(stopRequested.load()) << "refused stops leave the server running";

    const WireReply stopped = api("POST", "owner/stop", owner());
    EXPECT_EQ(stopped.status, 200);
    // The reply still says running, because the request only raises the flag and is answered as
    // usual.
    EXPECT_EQ(stopped.body, R"({"ok":true,"running":true})");
    EXPECT_TRUE(stopRequested.load());
}

TEST_F(FrontServer, ContentEncodings) {
    const std::string payload = R"({"data":{"x":1}})";
    struct Case {
        const char* what;
        std::string encoding;
        std::string body;
        int status;
    };
    // The encoding must be exactly "br" or "identity", or the header absent. The BR and list rows
    // carry a valid brotli body, and the gzip row carries plain JSON, so it is the name that is
    // refused. An empty body passes under br although it is no brotli stream. The envelope row
    // shows that the content encoding is undone before the envelope is looked for.
    const Case cases[] = {
        {"brotli", "br", brotliOf(payload), 200},
        {"brotli, empty body", "br", "", 200},
        {"identity", "identity", payload, 200},
        {"none", "", payload, 200},
        {"brotli, then an envelope", "br", brotliOf(maskedEnvelope(kMaskedEnvelopeMagic, payload, payload.size())),
         200},
        {"damaged brotli", "br", "definitely not brotli", 400},
        {"gzip", "gzip", payload, 400},
        {"upper-case BR", "BR", brotliOf(payload), 400},
        {"a list", "br, identity", brotliOf(payload), 400},
    };
    for (const Case& c : cases) {
        // The "none" row sends no header at all, not one with an empty value.
        const std::string header = c.encoding.empty() ? "" : "Content-Encoding: " + c.encoding + "\r\n";
        const WireReply reply = api("POST", "me", owner() + header, c.body);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        if (c.status == 400) {
            EXPECT_EQ(reply.body, kInvalid) << c.what;
        }
    }
}

TEST_F(FrontServer, BinaryEnvelopes) {
    const std::string payload = R"({"data":{}})";
    const std::string stream = brotliOf(payload);
    // The limit on request bytes also bounds the size an envelope declares for its content.
    const std::uint64_t maximum = config.server.maxRequestBytes;
    struct Case {
        const char* what;
        std::string body;
        int status;
    };
    // The payload is 11 bytes long, so the masked row that declares 12 and the brotli row that
    // declares 10 are both refused: the size must match exactly. A brotli envelope is the magic,
    // the plain size, the stream size and the stream, with both sizes as four big-endian bytes.
    // The rows over the bound send only a few bytes, so just the declared size is too large. Bytes
    // after the declared content are refused as well.
    const Case cases[] = {
        {"TWBIN001", maskedEnvelope(kMaskedEnvelopeMagic, payload, payload.size()), 200},
        {"TWCTX001", maskedEnvelope(kContextEnvelopeMagic, payload, payload.size()), 200},
        {"TWBR0001",
         std::string(kBrotliEnvelopeMagic) + bigEndian32(payload.size()) + bigEndian32(stream.size()) + stream, 200},
        {"bare TWB", "TWB", 400},
        {"declared size disagrees", maskedEnvelope(kMaskedEnvelopeMagic, payload, payload.size() + 1), 400},
        {"brotli declared size disagrees",
         std::string(kBrotliEnvelopeMagic) + bigEndian32(payload.size() - 1) + bigEndian32(stream.size()) + stream,
         400},
        {"size over the bound", maskedEnvelope(kMaskedEnvelopeMagic, "x", maximum + 1), 400},
        {"brotli size over the bound",
         std::string(kBrotliEnvelopeMagic) + bigEndian32(maximum + 1) + bigEndian32(stream.size()) + stream, 400},
        {"zero-length TWBIN001", maskedEnvelope(kMaskedEnvelopeMagic, "", 0), 400},
        {"trailing byte", maskedEnvelope(kMaskedEnvelopeMagic, payload + "x", payload.size()), 400},
        {"brotli trailing byte",
         std::string(kBrotliEnvelopeMagic) + bigEndian32(payload.size()) + bigEndian32(stream.size()) + stream + "x",
         400},
    };
    for (const Case& c : cases) {
        const WireReply reply = api("POST", "me", owner(), c.body);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        if (c.status == 400) {
            EXPECT_EQ(reply.body, kInvalid) << c.what;
        }
    }
}

TEST_F(FrontServer, ProtobufBodies) {
    ContextIngestMessage message;
    // A project the store does not have, so that a decoded packet ends in a reply only the router
    // gives.
    message.projectId = "p-missing";
    message.sessionMemory = "  {\"a\":1}  ";
    const std::string packet = encodeContextIngest(message);
    const std::string protobuf = "Content-Type: application/x-protobuf\r\n";

    // The packet is well formed, so it is the route that is refused: projectsList does not take
    // protobuf, while contextIngest below does.
    const WireReply refused = api("POST", "projectsList", owner() + protobuf, packet);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, kInvalid);

    // Decoded and handed on as JSON: the router's project-key gate answers.
    const WireReply decoded = api("POST", "contextIngest", owner() + protobuf, packet);
    EXPECT_EQ(decoded.status, 404) << decoded.body;
    EXPECT_NE(decoded.body.find("project_not_found"), std::string::npos);

    // Each 0xff byte says that another byte of the number follows, so the first field's tag never
    // ends.
    const WireReply broken = api("POST", "contextIngest", owner() + protobuf, std::string("\xff\xff\xff", 3));
    EXPECT_EQ(broken.status, 400);
}

TEST_F(FrontServer, PayloadShapes) {
    // Covers an array, a number, blanks, a cut-off object and null: the payload has to be a
    // complete JSON object.
    for (const std::string body : {"[1]", "3", "   ", "{\"a\":", "null"}) {
        const WireReply reply = api("POST", "me", owner(), body);
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, kInvalid) << body;
        // The missing header shows that the front refused the body before the router saw it.
        EXPECT_FALSE(reply.hasHeaderName("Cache-Control")) << body;
    }
    // A body of zero length is accepted, unlike the three blanks above.
    EXPECT_EQ(api("POST", "me", owner(), "").status, 200);
}

TEST_F(FrontServer, RouterRepliesCarryTheTwoHeaders) {
    // One success, one request without a credential and one unknown route, so error replies are
    // held to the same headers.
    for (const WireReply& reply :
         {api("GET", "me", owner()), api("GET", "nothing"), api("GET", "noSuchRoute", owner())}) {
        EXPECT_TRUE(reply.hasHeaderLine("Cache-Control: no-store")) << reply.head;
        EXPECT_TRUE(reply.hasHeaderLine("Referrer-Policy: no-referrer")) << reply.head;
    }
}

TEST_F(FrontServer, SessionCookiesOnTheWire) {
    const WireReply session = api("POST", "localSession", owner());
    ASSERT_EQ(session.status, 200) << session.body;
    const std::size_t first =
        session.head.find("\r\nSet-Cookie: tarnwick_session=" + testing::ownerTokenOf(temp.store()) +
                          "; Path=/; HttpOnly; SameSite=Strict\r\n");
    const std::size_t second = session.head.find("\r\nSet-Cookie: tarnwick_csrf=");
    ASSERT_NE(first, std::string::npos) << session.head;
    ASSERT_NE(second, std::string::npos) << session.head;
    EXPECT_LT(first, second) << "session cookie first";

    const WireReply logout = api("POST", "logout", owner());
    ASSERT_EQ(logout.status, 200);
    EXPECT_EQ(logout.body, R"({"ok":true,"source":"sqlite"})");
    EXPECT_TRUE(logout.hasHeaderLine("Set-Cookie: tarnwick_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0"));
    EXPECT_TRUE(logout.hasHeaderLine("Set-Cookie: tarnwick_csrf=; Path=/; SameSite=Strict; Max-Age=0"));

    // A client's replies, cookies included, never carry the owner token.
    const std::string clientKey(48, 'q');
    temp.putApiKey("wireKey", clientKey, "wireUser");
    const std::string client = "X-Api-Key: " + clientKey + "\r\n";
    for (const WireReply& reply :
         {api("POST", "localSession", client), api("GET", "me", client), api("POST", "logout", client)}) {
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.head.find(testing::ownerTokenOf(temp.store())), std::string::npos) << reply.head;
        EXPECT_EQ(reply.body.find(testing::ownerTokenOf(temp.store())), std::string::npos) << reply.body;
    }
}

TEST_F(FrontServer, StorageFailureGives500AndOneLogLine) {
    execSql(temp.store().connection(), "ALTER TABLE records RENAME TO records_moved");
    ::testing::internal::CaptureStderr();
    const WireReply reply = api("GET", "me", owner());
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"({"ok":false,"code":"storage_operation_failed"})");
    EXPECT_FALSE(reply.hasHeaderName("Cache-Control"));
    EXPECT_FALSE(reply.hasHeaderName("Referrer-Policy"));
    EXPECT_EQ(logged, "Local operation failed: me\n");
    EXPECT_EQ(logged.find(testing::ownerTokenOf(temp.store())), std::string::npos);
}

TEST_F(FrontServer, HostGuardOnLoopbackListener) {
    const std::string port = std::to_string(config.server.port);
    struct Case {
        std::string host;
        int status;
    };
    // The name must match as a whole and without regard to case, so localhost.evil.example is
    // refused although it begins with localhost. The port may differ from the listener's but has
    // to be a plain number from 1 to 65535: 65535 passes, while 0, 65536, "+80" and an empty port
    // do not.
    const Case cases[] = {
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"LOCALHOST", 200},
        {"[::1]:" + port, 200},
        // A port forward (localhost:43777 to the listener) keeps its own port.
        {"localhost:43777", 200},
        {"127.0.0.1:" + std::to_string(config.server.port + 1), 200},
        {"localhost:65535", 200},
        {"evil.example:" + port, 403},
        {"evil.example", 403},
        {"localhost.evil.example:" + port, 403},
        // Malformed ports stay refused.
        {"127.0.0.1:", 403},
        {"localhost:4x", 403},
        {"localhost:+80", 403},
        {"localhost:0", 403},
        {"localhost:65536", 403},
        {"localhost:123456", 403},
        {"localhost:80:80", 403},
        // Another loopback address literal is not this listener's own.
        {"127.0.0.2:" + port, 403},
    };
    for (const Case& c : cases) {
        // The owner's credential is sent each time, so a 403 can only come from the Host guard.
        const WireReply reply = api("GET", "owner/status", owner(), "", c.host);
        EXPECT_EQ(reply.status, c.status) << c.host;
        if (c.status == 403) {
            EXPECT_NE(reply.body.find("origin_not_allowed"), std::string::npos) << c.host;
        }
    }
}

// Parses of texts of at least 1 MiB, counted through the parser's test seam.
std::atomic<int> largeParses{0};
// Texts below 1048576 bytes are ignored, so small parses made along the way do not disturb the
// count. The counter is atomic because the server may parse on another thread.
void countLargeParses(std::string_view text) {
    if (text.size() >= (1u << 20)) largeParses.fetch_add(1);
}

// Installs the observer for the length of a scope. Observer and counter are global, so only one
// object may exist at a time.
class LargeParseCount {
public:
    LargeParseCount() {
        largeParses.store(0);
        setJsonParseObserverForTesting(&countLargeParses);
    }
    ~LargeParseCount() { setJsonParseObserverForTesting(nullptr); }
    // A copy would remove the observer in its destructor while the first object was still
    // counting.
    LargeParseCount(const LargeParseCount&) = delete;
    LargeParseCount& operator=(const LargeParseCount&) = delete;
    // Reads and clears in one step, so each call gives the parses since the last one.
    int take() { return largeParses.exchange(0); }
};

// 4194304 bytes is 4 * 1048576, the room needed by the tests below that build large bodies.
void allowFourMiB(LocalConfig& config) { config.server.maxRequestBytes = 4194304; }

// A large body costs one parse and one tree, whoever sends it: the owner
// test and the router work on the front's payload.
TEST(RequestFront, LargeBodyIsParsedOnce) {
    testing::LoopbackApi api(&allowFourMiB);
    // The loop stops at the first size of at least 4194304 - 8192 = 4186112 bytes. Each step adds
    // five bytes, so the finished body stays below the limit and well above the 1 MiB that is
    // counted.
    std::string body = R"({"data":{"note":"x"},"a":[)";
    while (body.size() < 4194304 - 8192) body += "1000,";
    // The last number closes the list, as JSON allows no comma before the bracket.
    body += "1]}";
    const std::string key(40, 'k');
    api.temp().putApiKey("k1", key, "u1");

    // Declared after the server, so the observer is removed before the server is torn down.
    LargeParseCount parses;
    const WireReply anonymous = api.api("POST", "me", "", body);
    EXPECT_EQ(anonymous.status, 401) << anonymous.body;
    // The body is parsed even though the request is refused with 401.
    EXPECT_EQ(parses.take(), 1) << "no credential";
    const WireReply owner = api.asOwner("POST", "me", body);
    EXPECT_EQ(owner.status, 200) << owner.body;
    EXPECT_EQ(parses.take(), 1) << "the owner";
    const WireReply client = api.withApiKey("POST", "me", key, "", body);
    EXPECT_EQ(client.status, 200) << client.body;
    EXPECT_EQ(parses.take(), 1) << "an API-key client";
    // No setup code, so the password status asks the owner test, which
    // takes the router's verdict.
    const WireReply status = api.api("GET", "dashboard/password/status", "", body, "localhost:43777");
    EXPECT_EQ(status.status, 200) << status.body;
    // The fallback of true makes a reply without this member fail.
    EXPECT_FALSE(testing::jsonOf(status).member("setupAllowed").asBool(true)) << status.body;
    EXPECT_EQ(parses.take(), 1) << "a dashboard password route";
}

// Whether the store lock was free while a large text was parsed, asked
// from another thread (the thread that parses is the one that would hold
// it).
const RecordStore* watchedStore = nullptr;
std::atomic<int> largeParsesUnderLock{0};
std::atomic<int> largeParsesSeen{0};
void checkLockDuringLargeParse(std::string_view text) {
    if (text.size() < (1u << 20) || watchedStore == nullptr) return;
    largeParsesSeen.fetch_add(1);
    const bool free = std::async(std::launch::async, [] { return StoreHold::isFree(*watchedStore); }).get();
    if (!free) largeParsesUnderLock.fetch_add(1);
}

// The owner routes parse a body only for its last rule; that parse runs
// outside the store lock, so a large body sent without any credential holds
// up no other API request.
TEST(RequestFront, OwnerRouteParsesItsBodyOutsideTheStoreLock) {
    testing::LoopbackApi api(&allowFourMiB);
    std::string body = R"({"a":[)";
    while (body.size() < (2u << 20)) body += "1000,";
    body += "1]}";
    watchedStore = &api.temp().store();
    largeParsesSeen.store(0);
    largeParsesUnderLock.store(0);
    setJsonParseObserverForTesting(&checkLockDuringLargeParse);
    const WireReply reply = api.api("POST", "owner/status", "", body);
    setJsonParseObserverForTesting(nullptr);
    watchedStore = nullptr;
    EXPECT_EQ(reply.status, 401) << reply.body;
    EXPECT_EQ(largeParsesSeen.load(), 1);
    EXPECT_EQ(largeParsesUnderLock.load(), 0);
}

// One request's tree is bounded whatever its shape: a body of more values
// than the parser takes is a bad request, and the server goes on serving.
TEST(RequestFront, BodyOverTheValueCapIsRefusedAndTheServerGoesOn) {
    testing::LoopbackApi api(&allowFourMiB);
    std::string body = R"({"a":[)";
    // Adds kJsonMaxValues zeros, and the line after it one more, so the numbers alone exceed the
    // cap.
    for (std::size_t index = 0; index < kJsonMaxValues; ++index) body += "0,";
    body += "0]}";
    // The caller without a credential also gets 400 and not 401, so the body is refused before
    // credentials are looked at.
    for (const bool asOwner : {false, true}) {
        const WireReply refused =
            asOwner ? api.asOwner("POST", "projectsList", body) : api.api("POST", "projectsList", "", body);
        EXPECT_EQ(refused.status, 400) << asOwner;
        EXPECT_EQ(refused.body, kInvalid) << asOwner;
    }
    EXPECT_EQ(api.asOwner("GET", "me").status, 200);
}

TEST(LoopbackApi, SendsEachKindOfCaller) {
    testing::LoopbackApi api;
    // Reads the role from the reply to "me", which shows as whom the server took the caller.
    const auto roleOf = [](const WireReply& reply) {
        return testing::jsonOf(reply).member("user").member("role").asString();
    };
    const WireReply owner = api.asOwner("GET", "me");
    ASSERT_EQ(owner.status, 200) << owner.body;
    EXPECT_EQ(roleOf(owner), "owner");

    const std::string key(40, 'k');
    api.temp().putApiKey("k1", key, "u1");
    const WireReply client = api.withApiKey("POST", "me", key, "", "{}");
    ASSERT_EQ(client.status, 200) << client.body;
    EXPECT_EQ(roleOf(client), "developer");

    const std::string session(64, 's');
    const std::string csrf(64, 'c');
    api.temp().putSession(session, 3600);
    for (const char* method : {"GET", "POST"}) {
        // A browser session counts as the owner, while the API key above gave the role of
        // developer.
        const WireReply browser = api.withSession(method, "me", session, csrf);
        ASSERT_EQ(browser.status, 200) << method << ": " << browser.body;
        EXPECT_EQ(roleOf(browser), "owner") << method;
    }
    // The session is the same one that just succeeded, so the missing CSRF value alone causes the
    // 403.
    EXPECT_EQ(api.withSession("POST", "me", session, "").status, 403) << "no CSRF pair";
    EXPECT_EQ(api.api("GET", "me").status, 401);
}

TEST(RequestFront, HostGuardOnlyForLoopbackListeners) {
    HttpRequest request;
    // The guard is called directly with a hand-built request, so the header name is given in lower
    // case, as the guard looks it up.
    request.headers["host"] = "intranet.example:47770";
    EXPECT_FALSE(isHostAllowed(request, "127.0.0.1"));
    // A listener outside loopback accepts the same name that was refused just above.
    EXPECT_TRUE(isHostAllowed(request, "192.168.1.5"));
    request.headers["host"] = "127.0.0.2:47770";
    EXPECT_TRUE(isHostAllowed(request, "127.0.0.2")) << "the listener's own address literal";
    EXPECT_FALSE(isHostAllowed(request, "127.0.0.1"));
    request.headers.erase("host");
    EXPECT_FALSE(isHostAllowed(request, "127.0.0.1")) << "a request without Host is refused";
}

// A LAN-style loopback listener (127.0.0.2 needs TLS) serves requests that
// name its own address, so its own dashboard and command line work.
TEST(RequestFront, TlsListenerOnAnotherLoopbackAddressAnswersItsOwnAddress) {
    // The callback changes the configuration before the server starts, so the certificate and key
    // are written to the data root first.
    testing::LoopbackApi api([](LocalConfig& c) {
        const test::TestCertificate files = test::makeTestCertificate(c.dataRoot, "server");
        c.server.listenHost = "127.0.0.2";
        c.server.certificateFile = files.certificate.string();
        c.server.privateKeyFile = files.key.string();
    });
    const std::string port = std::to_string(api.port());
    // Builds the request by hand. ownerHeader() and any extra headers must end with their own line
    // break, because the last one added here closes the head.
    const auto ask = [&](const std::string& method, const std::string& host, const std::string& headers = "") {
        const std::string request = method + " " + api.config().server.apiBasePath + "/me HTTP/1.1\r\nHost: " + host +
                                    "\r\nContent-Length: 0\r\n" + api.ownerHeader() + headers + "\r\n";
        return test::splitReply(test::tlsExchange(api.port(), 0, request, false, "127.0.0.2"));
    };
    EXPECT_EQ(ask("GET", "127.0.0.2:" + port).status, 200);
    EXPECT_EQ(ask("GET", "127.0.0.2").status, 200);
    // The Origin matches the listener in scheme, address and port, so this POST counts as coming
    // from its own page.
    EXPECT_EQ(ask("POST", "127.0.0.2:" + port, "Origin: https://127.0.0.2:" + port + "\r\n").status, 200)
        << "the listener's own dashboard";
    for (const std::string& host : {"evil.example:" + port, "127.0.0.3:" + port, std::string("127.0.0.2:x")}) {
        const WireReply refused = ask("GET", host);
        EXPECT_EQ(refused.status, 403) << host;
        EXPECT_NE(refused.body.find("origin_not_allowed"), std::string::npos) << host;
    }
}

TEST(RequestFront, LoggedRoutesAreEscapedAndBounded) {
    EXPECT_EQ(logSafeRoute("projectsList"), "projectsList");
    // Control bytes become a backslash, an x and two hex digits, so a route cannot break the log
    // line or send terminal codes.
    EXPECT_EQ(logSafeRoute(std::string("a\nb\x1b[2J\x7f", 8)), "a\\x0ab\\x1b[2J\\x7f");
    EXPECT_EQ(logSafeRoute(std::string(500, 'r')).size(), kLoggedRouteMaxBytes);
    // An escape is never split at the cut.
    const std::string cut = logSafeRoute(std::string(198, 'r') + "\n");
    // The line break would become four bytes, making 198 + 4 = 202, which is over the bound. It is
    // dropped whole, so the result is shorter than the bound allows.
    EXPECT_EQ(cut, std::string(198, 'r'));
}

}  // namespace
}  // namespace tarnwick::server
