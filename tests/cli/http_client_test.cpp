#include "server/cli/http_client.h"

#include "server/core/compression.h"
#include "tests/platform/test_files.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/test_certificate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::server {
namespace {

using test::reply;
using test::StandInServer;

// Answers every request 200 with its own body, so that what arrived can be
// compared with what was sent.
StandInServer echoServer() {
    return StandInServer([](const HttpRequest& request) { return reply(200, request.body); });
}

// Sets only the address, method and body; headers and the CA file keep their defaults until a test
// adds them.
HttpClientRequest requestTo(const std::string& url, const std::string& method = "GET", const std::string& body = "") {
    HttpClientRequest request;
    request.url = url;
    request.method = method;
    request.body = body;
    return request;
}

// A method is sent in upper case, and an empty one is chosen by the body: GET without a body, POST
// with one. Unsupported methods and addresses without an http scheme are turned down before
// anything is sent.
TEST(HttpClient, MethodAndSchemeRules) {
    StandInServer server([](const HttpRequest&) { return reply(200, "{}"); });
    const std::string origin = server.origin();
    struct Case {
        std::string method;
        std::string url;
        std::string body;
        std::string sentAs;  // "" when nothing may be sent
    };
    const std::vector<Case> cases = {
        {"patch", origin + "/a", "{}", "PATCH"},
        {"Delete", origin + "/a", "", "DELETE"},
        {"put", origin + "/a", "x", "PUT"},
        {"", origin + "/a", "", "GET"},
        {"", origin + "/a", "{}", "POST"},
        {"GET", "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/a", "", "GET"},
        {"HEAD", origin + "/a", "", ""},
        {"OPTIONS", origin + "/a", "", ""},
        {"TRACE", origin + "/a", "", ""},
        {"GET", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/a", "", ""},
        {"GET", "127.0.0.1:" + std::to_string(server.port()) + "/a", "", ""},
        {"GET", "", "", ""},
    };
    for (const Case& c : cases) {
        // One server serves all the cases, so its count is compared with the value before the call
        // and not with a fixed number.
        const std::size_t before = server.count();
        const HttpClientResponse response = sendHttpRequest(requestTo(c.url, c.method, c.body));
        if (c.sentAs.empty()) {
            EXPECT_FALSE(response.ok) << c.method << " " << c.url;
            EXPECT_EQ(response.error, kInvalidRequestError) << c.method << " " << c.url;
            EXPECT_EQ(server.count(), before) << c.method << " " << c.url;
        } else {
            EXPECT_TRUE(response.ok) << c.method << " " << c.url << ": " << response.error;
            EXPECT_EQ(response.status, 200);
            // Must stop the test if nothing arrived, because the lines below look at the last
            // recorded request, which would then belong to an earlier case or not exist.
            ASSERT_EQ(server.count(), before + 1) << c.method;
            EXPECT_EQ(server.requests().back().method, c.sentAs);
            EXPECT_EQ(server.requests().back().body, c.body);
        }
    }
}

TEST(HttpClient, HeaderRules) {
    StandInServer server = echoServer();
    HttpClientRequest request = requestTo(server.origin() + "/h");
    // Two spellings of one header name, which the request's map holds as separate entries. Neither
    // value may reach the server: the client sends its own "br", the coding it can decode.
    request.headers["accept-encoding"] = "gzip";
    request.headers["ACCEPT-ENCODING"] = "deflate";
    request.headers["X-Empty"] = "";
    request.headers["X-Kept"] = "value";
    request.headers["Authorization"] = "Bearer secret";
    const HttpClientResponse response = sendHttpRequest(request);
    ASSERT_TRUE(response.ok) << response.error;
    ASSERT_EQ(server.count(), 1u);
    const HttpRequest seen = server.requests().front();
    EXPECT_EQ(seen.headers.at("accept-encoding"), "br");
    EXPECT_EQ(seen.headers.at("user-agent"), "Tarnwick/2.0.1");
    EXPECT_EQ(seen.headers.at("x-kept"), "value");
    EXPECT_EQ(seen.headers.at("authorization"), "Bearer secret");
    // A header with an empty value is left out of the request and not sent as an empty line.
    EXPECT_EQ(seen.headers.count("x-empty"), 0u);
    EXPECT_EQ(seen.headers.count("content-encoding"), 0u);
    EXPECT_EQ(seen.headers.count("cookie"), 0u);
    // The caller's request is not changed.
    EXPECT_EQ(request.headers.size(), 5u);
    EXPECT_EQ(request.headers.at("accept-encoding"), "gzip");
}

// The requested coding decides whether a request is sent, and coding and method together decide
// whether its body is compressed. An unsupported coding stops the request even when "br" is listed
// beside it, and a GET is sent uncompressed although it lists "br".
TEST(HttpClient, RequestCodings) {
    StandInServer server = echoServer();
    struct Case {
        std::string method;
        std::string encoding;
        bool sent;
        bool compressed;
    };
    // The entry " BR ; q=1 " shows that case, surrounding spaces and a parameter do not keep the
    // coding from being recognized.
    const std::vector<Case> cases = {
        {"GET", "gzip", false, false},       {"POST", "br, gzip", false, false},   {"DELETE", "deflate", false, false},
        {"GET", "identity", true, false},    {"GET", "identity, br", true, false}, {"POST", "br", true, true},
        {"PATCH", " BR ; q=1 ", true, true}, {"PUT", "identity,br", true, true},   {"POST", "identity", true, false},
    };
    // The long run of one letter makes 3011 bytes that Brotli shrinks well, so the size comparison
    // below can tell a compressed body from a plain one.
    const std::string body = "{\"text\":\"" + std::string(3000, 'a') + "\"}";
    for (const Case& c : cases) {
        HttpClientRequest request = requestTo(server.origin() + "/c", c.method, body);
        request.headers["Content-Encoding"] = c.encoding;
        const std::size_t before = server.count();
        const HttpClientResponse response = sendHttpRequest(request);
        if (!c.sent) {
            EXPECT_FALSE(response.ok) << c.method << " " << c.encoding;
            EXPECT_EQ(response.error, kUnsupportedRequestEncodingError) << c.encoding;
            EXPECT_EQ(server.count(), before) << c.encoding;
            continue;
        }
        ASSERT_TRUE(response.ok) << c.method << " " << c.encoding << ": " << response.error;
        ASSERT_EQ(server.count(), before + 1);
        const HttpRequest seen = server.requests().back();
        if (c.compressed) {
            EXPECT_EQ(seen.headers.at("content-encoding"), "br");
            std::string decoded;
            // The 1 MiB bound leaves ample room for the 3011 bytes expected. Decoding what arrived
            // proves that the body is real Brotli data and not merely labelled so.
            ASSERT_TRUE(brotliDecompress(seen.body, 1 << 20, decoded)) << c.encoding;
            EXPECT_EQ(decoded, body);
            EXPECT_LT(seen.body.size(), body.size());
        } else {
            EXPECT_EQ(seen.body, body) << c.method << " " << c.encoding;
        }
    }
}

TEST(HttpClient, ReplyCodingsAndBounds) {
    const std::string text = "{\"ok\":true,\"items\":\"" + std::string(100000, 'z') + "\"}";
    std::string br;
    ASSERT_TRUE(brotliCompress(text, br));
    std::string gzip;
    ASSERT_TRUE(gzipCompress(text, gzip));
    std::string bigBr;
    // Just one byte over the limit once decoded, but tiny on the wire. It therefore tests the
    // bound on the decoded size, apart from the bound on received bytes.
    ASSERT_TRUE(brotliCompress(std::string(kMaxResponseBodyBytes + 1, 'q'), bigBr));

    // The handler captures the prepared bodies by reference, so they have to be declared before
    // the server and outlive it.
    StandInServer server([&](const HttpRequest& request) {
        const std::string& path = request.path;
        if (path == "/br") return reply(200, br, {{"Content-Encoding", "br"}});
        if (path == "/br-listed") return reply(201, br, {{"Content-Encoding", "identity, br"}});
        // Without its last three bytes the stream is incomplete. The client must report a decode
        // error and not hand over the part it could read.
        if (path == "/br-truncated") return reply(200, br.substr(0, br.size() - 3), {{"Content-Encoding", "br"}});
        if (path == "/br-too-large") return reply(200, bigBr, {{"Content-Encoding", "br"}});
        if (path == "/gzip") return reply(200, gzip, {{"Content-Encoding", "gzip"}});
        if (path == "/identity") return reply(200, text, {{"Content-Encoding", "identity"}});
        if (path == "/limit") return reply(200, std::string(kMaxResponseBodyBytes, 'l'));
        if (path == "/over-limit") return reply(200, std::string(kMaxResponseBodyBytes + 1, 'l'));
        if (path == "/missing") return reply(404, "{\"ok\":false}");
        if (path == "/moved") return reply(302, "", {{"Location", "/br"}});
        return reply(200, text);
    });
    struct Case {
        std::string path;
        bool ok;
        std::int32_t status;
        std::string error;
        std::size_t bodySize;  // checked when ok
    };
    // The 404 and the 302 are "ok" because their replies arrived whole. The failing cases keep
    // status 200, since the status line was received before the body was rejected. A body of
    // exactly kMaxResponseBodyBytes passes and one byte more fails, with libcurl's own text for a
    // write error.
    const std::vector<Case> cases = {
        {"/br", true, 200, "", text.size()},
        {"/br-listed", true, 201, "", text.size()},
        {"/identity", true, 200, "", text.size()},
        {"/plain", true, 200, "", text.size()},
        {"/br-truncated", false, 200, std::string(kResponseDecodeError), 0},
        {"/br-too-large", false, 200, std::string(kResponseDecodeError), 0},
        {"/gzip", false, 200, std::string(kUnsupportedResponseEncodingError), 0},
        {"/limit", true, 200, "", kMaxResponseBodyBytes},
        {"/over-limit", false, 200, "Failed writing received data to disk/application", 0},
        {"/missing", true, 404, "", 12},
        {"/moved", true, 302, "", 0},
    };
    for (const Case& c : cases) {
        const HttpClientResponse response = sendHttpRequest(requestTo(server.origin() + c.path));
        EXPECT_EQ(response.ok, c.ok) << c.path << ": " << response.error;
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(response.error, c.error) << c.path;
        EXPECT_EQ(response.contentType, "application/json; charset=utf-8") << c.path;
        if (c.ok) {
            EXPECT_EQ(response.body.size(), c.bodySize) << c.path;
        }
        // For these two the content is compared as well, since a matching size alone would not
        // show that the bytes are right.
        if (c.path == "/br" || c.path == "/identity") {
            EXPECT_EQ(response.body, text);
        }
    }
    // The redirect was reported, not followed.
    std::size_t movedRequests = 0;
    // Counts the requests for "/br", the target of the redirect. Its own case makes one; following
    // the redirect from "/moved" would make it two.
    for (const HttpRequest& request : server.requests()) {
        movedRequests += request.path == "/br" ? 1 : 0;
    }
    EXPECT_EQ(movedRequests, 1u);
}

TEST(HttpClient, RefusedPortAndIgnoredProxySettings) {
    // The server is destroyed when the lambda returns, which leaves a port number that was just in
    // use and that nothing should be listening on.
    const std::uint16_t closed = [] {
        StandInServer gone([](const HttpRequest&) { return reply(200, "{}"); });
        return gone.port();
    }();
    const HttpClientResponse refused = sendHttpRequest(requestTo("http://127.0.0.1:" + std::to_string(closed) + "/x"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.error.empty());
    EXPECT_TRUE(refused.body.empty());

    // Answers with a status the real server does not use, so a request that went through the proxy
    // would show in the status as well as in the count.
    StandInServer proxy([](const HttpRequest&) { return reply(599, "{\"proxied\":true}"); });
    StandInServer server = echoServer();
    const std::string viaProxy = proxy.origin();
    test::ScopedEnv a("http_proxy", viaProxy);
    test::ScopedEnv b("HTTP_PROXY", viaProxy);
    test::ScopedEnv c("HTTPS_PROXY", viaProxy);
    test::ScopedEnv d("https_proxy", viaProxy);
    test::ScopedEnv e("ALL_PROXY", viaProxy);
    // An exemption inherited from the environment could cover the loopback address and hide a
    // client that obeys the proxy variables, so both spellings are overridden.
    test::ScopedEnv f("NO_PROXY", nullptr);
    test::ScopedEnv g("no_proxy", nullptr);
    const HttpClientResponse direct = sendHttpRequest(requestTo(server.origin() + "/direct", "POST", "{}"));
    EXPECT_TRUE(direct.ok) << direct.error;
    EXPECT_EQ(direct.status, 200);
    EXPECT_EQ(server.count(), 1u);
    EXPECT_EQ(proxy.count(), 0u);
}

// Three requests separate the two conditions for a TLS connection: one meets both, one lacks the
// trusted certificate, and one has the trust but the wrong name.
TEST(HttpClient, TlsTrustComesFromTheCaFileAndTheNameMustMatch) {
    test::TempFolder folder("tarnwick-client-tls");
    const test::TestCertificate local = test::makeTestCertificate(folder.path(), "local");
    const test::TestCertificate other = test::makeTestCertificate(folder.path(), "other", "DNS:other.test");
    StandInServer good([](const HttpRequest&) { return reply(200, "{\"tls\":true}"); }, 0, local.certificate.string(),
                       local.key.string());
    StandInServer misnamed([](const HttpRequest&) { return reply(200, "{}"); }, 0, other.certificate.string(),
                           other.key.string());

    HttpClientRequest trusted = requestTo(good.origin("https") + "/t");
    trusted.caFile = local.certificate.string();
    const HttpClientResponse ok = sendHttpRequest(trusted);
    EXPECT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{\"tls\":true}");

    // The same address as before, only without the CA file, so the missing trust is the one thing
    // that can make it fail.
    const HttpClientResponse untrusted = sendHttpRequest(requestTo(good.origin("https") + "/t"));
    EXPECT_FALSE(untrusted.ok);
    EXPECT_EQ(untrusted.status, 0);
    EXPECT_FALSE(untrusted.error.empty());

    HttpClientRequest wrongName = requestTo(misnamed.origin("https") + "/t");
    // The certificate is trusted here, which leaves its name, "other.test", as the reason for the
    // refusal.
    wrongName.caFile = other.certificate.string();
    const HttpClientResponse refused = sendHttpRequest(wrongName);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.error.empty());
    // Only the trusted request reached a handler. The other two ended while the connection was
    // being set up, so no request was sent over them.
    EXPECT_EQ(good.count(), 1u);
    EXPECT_EQ(misnamed.count(), 0u);
}

}  // namespace
}  // namespace tarnwick::server
