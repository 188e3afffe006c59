// The dashboard asset responder over a table of its own (through the lookup
// function interface) and over HTTP with the real library of this build.

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/core/config_error.h"
#include "server/core/digest.h"
#include "server/http/dashboard_library.h"
#include "server/http/dashboard_responder.h"
#include "tests/http/http_test_support.h"

namespace tarnwick::server {
namespace {

// Compresses the whole input into one gzip member. The window bits value 31 is zlib's 15-bit
// window plus 16, which selects the gzip wrapper instead of the zlib one.
std::string gzip(const std::string& content) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// One stored asset. The digest is the hex SHA-256 of the content before compression, not of the
// stored gzip bytes.
struct Row {
    std::string stored, contentType, digest;
};

// The table the fake lookup serves; filled by the fixture.
std::map<std::string, Row>& table() {
    static std::map<std::string, Row> rows;
    return rows;
}

// Returns 1 with the outputs set for a known path, or 0 with them untouched. The pointers lead
// into the map's own strings, so they hold only until that row is replaced or removed.
int fakeFind(const char* path, const unsigned char** data, std::size_t* size, const char** contentType,
             const char** digest) {
    const auto it = table().find(path);
    if (it == table().end()) return 0;
    *data = reinterpret_cast<const unsigned char*>(it->second.stored.data());
    *size = it->second.stored.size();
    *contentType = it->second.contentType.c_str();
    *digest = it->second.digest.c_str();
    return 1;
}

const std::string kPage = "<!doctype html><title>Tarnwick</title><p>page</p>";
// The long run of one letter compresses far below its 5022 plain bytes, so a test that mixes up
// stored and inflated lengths fails.
const std::string kScript = std::string(5000, 'x') + "export const app = 1;\n";

// Hashes the plain content but stores it compressed, so one digest, and hence one ETag, goes with
// both the zipped and the inflated reply. A path added twice keeps the later row.
void addRow(const std::string& path, const std::string& content, const std::string& type) {
    table()[path] = Row{gzip(content), type, sha256Hex(content)};
}

class DashboardResponderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        addRow("/index.html", kPage, "text/html; charset=utf-8");
        addRow("/app.js", kScript, "text/javascript; charset=utf-8");
        const std::string whole = gzip(kScript);
        // Cutting 12 bytes removes the 8-byte gzip trailer and the last 4 bytes of compressed
        // data, so inflating can never reach the end of the stream.
        table()["/truncated.js"] =
            Row{whole.substr(0, whole.size() - 12), "text/javascript; charset=utf-8", sha256Hex(kScript)};
        table()["/trailing.js"] =
            Row{whole + "garbage after the member", "text/javascript; charset=utf-8", sha256Hex(kScript)};
    }

    // Builds the parsed form of a request without a socket. Target and path are equal, so a query
    // string is covered only by the HTTP test further down.
    static HttpRequest request(std::string method, std::string path, std::map<std::string, std::string> headers = {}) {
        HttpRequest r;
        r.method = std::move(method);
        r.path = std::move(path);
        r.target = r.path;
        r.version = "HTTP/1.1";
        for (auto& [name, value] : headers) r.headers[name] = value;
        return r;
    }

    static HttpResponse get(const std::string& path, std::map<std::string, std::string> headers = {}) {
        return serveDashboardAsset(&fakeFind, request("GET", path, std::move(headers)));
    }
};

const char* const kAssetHeaders[] = {"Cache-Control", "Content-Security-Policy", "ETag", "Referrer-Policy",
                                     "Vary",          "X-Frame-Options"};

// Checks the six headers that an asset reply carries, be it a 200 or a 304. A missing one makes
// at() throw, which fails the test. The cache value is a parameter because the page and the script
// differ in it.
void expectAssetHeaders(const HttpResponse& response, const std::string& digest, const std::string& cache) {
    EXPECT_EQ(response.headers.at("ETag"), "\"" + digest + "\"");
    EXPECT_EQ(response.headers.at("Vary"), "Accept-Encoding");
    EXPECT_EQ(response.headers.at("Cache-Control"), cache);
    EXPECT_EQ(response.headers.at("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(response.headers.at("X-Frame-Options"), "DENY");
    // The policy is spelled out here instead of being taken from the library's constant, so a
    // change to the policy has to be repeated here, along with its length.
    EXPECT_EQ(response.headers.at("Content-Security-Policy"),
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
              "font-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'self'; form-action 'self'; "
              "object-src 'none'");
    EXPECT_EQ(response.headers.at("Content-Security-Policy").size(), 216u);
    EXPECT_TRUE(response.extraHeaders.empty());
}

TEST_F(DashboardResponderTest, OnlyExactGetAndHeadAreServed) {
    // The lower-case get shows that methods are compared case-sensitively. The path is a valid
    // one, so only the method can cause the 405.
    for (const char* method : {"POST", "get", "PUT", "DELETE", "OPTIONS", ""}) {
        SCOPED_TRACE(method);
        const HttpResponse response = serveDashboardAsset(&fakeFind, request(method, "/"));
        EXPECT_EQ(response.status, 405);
        EXPECT_EQ(response.body, R"({"ok":false,"code":"method_not_allowed"})");
        EXPECT_EQ(response.contentType, "application/json; charset=utf-8");
        EXPECT_TRUE(response.headers.empty());
    }
}

TEST_F(DashboardResponderTest, PathFilterRefusesBeforeAnyLookup) {
    // These two paths really are in the table. Without the filter they would be found, so their
    // 404 proves that the refusal does not depend on the lookup.
    addRow("/a..b.js", kScript, "text/javascript; charset=utf-8");
    addRow("/%2e", kScript, "text/javascript; charset=utf-8");
    // The strings with an embedded NUL need an explicit length: /index.html is 11 bytes, the NUL 1
    // and .js 3, giving 15. Without it the constructor would stop at the NUL and leave the valid
    // /index.html.
    for (const std::string& path :
         {std::string("/fonts/../index.html"), std::string("/a..b.js"), std::string("/%2e"),
          std::string("/dashboard%2f"), std::string("/login%00"), std::string("/dashboard/%2e%2e/app.js/.."),
          std::string("/dashboard/a\\b"), std::string("/index.html\\"), std::string("\\"),
          std::string("/index.html\0.js", 15), std::string("/\0", 2)}) {
        for (const char* method : {"GET", "HEAD"}) {
            SCOPED_TRACE(path + " " + method);
            const HttpResponse response = serveDashboardAsset(&fakeFind, request(method, path));
            EXPECT_EQ(response.status, 404);
            // The body tells the two kinds of 404 apart: a filtered path gets no code, while one
            // that passes the filter but is not in the table gets asset_not_found.
            EXPECT_EQ(response.body, R"({"ok":false})");
            EXPECT_TRUE(response.headers.empty());
        }
    }
}

TEST_F(DashboardResponderTest, PageRoutesAnswerThePageAndOtherPathsAreLookedUpAsStored) {
    // The dashboard's own links escape ids, and a reload must find the page.
    for (const char* path : {"/", "/login", "/dashboard", "/dashboard/", "/dashboard/projects/abc", "/index.html",
                             "/dashboard/projects/p/memory/map/ada%40harbour"}) {
        SCOPED_TRACE(path);
        const HttpResponse response = get(path);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.contentType, "text/html; charset=utf-8");
        EXPECT_EQ(response.body, kPage);
        // Whatever the route, the ETag is the digest of the page and the reply is no-store; the
        // script below gets the long cache lifetime instead.
        expectAssetHeaders(response, sha256Hex(kPage), "no-store");
    }
    // Near misses of the page routes: /login takes no trailing slash, case matters, and
    // /dashboardx shows that the prefix must end at a slash. They are looked up as they stand and
    // not found.
    for (const char* path : {"/login/", "/Dashboard", "/dashboardx", "", "/app.js/", "/APP.JS"}) {
        SCOPED_TRACE(path);
        for (const char* method : {"GET", "HEAD"}) {
            const HttpResponse response = serveDashboardAsset(&fakeFind, request(method, path));
            EXPECT_EQ(response.status, 404);
            EXPECT_EQ(response.body, R"({"ok":false,"code":"asset_not_found"})");
            EXPECT_TRUE(response.headers.empty());
        }
    }
    const HttpResponse script = get("/app.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.contentType, "text/javascript; charset=utf-8");
    expectAssetHeaders(script, sha256Hex(kScript), "public, max-age=31536000, immutable");
}

TEST_F(DashboardResponderTest, OnlyTheExactQuotedTagGivesNotModified) {
    const std::string digest = sha256Hex(kScript);
    for (const char* method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        const HttpResponse response = serveDashboardAsset(
            &fakeFind,
            request(method, "/app.js", {{"if-none-match", "\"" + digest + "\""}, {"accept-encoding", "gzip"}}));
        EXPECT_EQ(response.status, 304);
        EXPECT_EQ(response.body, "");
        EXPECT_EQ(response.contentType, "text/javascript; charset=utf-8");
        // Six is exactly the set checked by expectAssetHeaders, so a 304 carries neither
        // Content-Encoding nor Content-Length, even though this request accepts gzip.
        EXPECT_EQ(response.headers.size(), 6u);
        expectAssetHeaders(response, digest, "public, max-age=31536000, immutable");
    }
    // The header value is compared as a whole with the quoted digest. The bare digest, the weak
    // form, the star and a list containing the right tag all differ from it and get the full
    // reply.
    for (const std::string& tag : {digest, "W/\"" + digest + "\"", std::string("*"), "\"" + digest + "\", \"x\""}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(get("/app.js", {{"if-none-match", tag}}).status, 200);
    }
}

TEST_F(DashboardResponderTest, GzipIsPassedThroughOnlyWhenAcceptedCaseSensitively) {
    const std::string stored = table().at("/app.js").stored;
    // It is enough that the value contains gzip in lower case, so x-gzip and gzip;q=0 are taken
    // too; the weight is not read.
    for (const char* accepted : {"gzip, deflate, br", "gzip", "x-gzip", "gzip;q=0"}) {
        SCOPED_TRACE(accepted);
        const HttpResponse response = get("/app.js", {{"accept-encoding", accepted}});
        EXPECT_EQ(response.headers.at("Content-Encoding"), "gzip");
        EXPECT_EQ(response.body, stored);
    }
    for (const char* refused : {"br", "GZIP", "gzi", "", "deflate"}) {
        SCOPED_TRACE(refused);
        const HttpResponse response = get("/app.js", {{"accept-encoding", refused}});
        EXPECT_EQ(response.headers.count("Content-Encoding"), 0u);
        EXPECT_EQ(response.body, kScript);
    }
    EXPECT_EQ(get("/app.js").body, kScript);
    EXPECT_EQ(get("/trailing.js").body, kScript) << "bytes after the member are ignored";
}

TEST_F(DashboardResponderTest, HeadCarriesTheLengthAGetWouldHaveSent) {
    const HttpResponse zipped =
        serveDashboardAsset(&fakeFind, request("HEAD", "/app.js", {{"accept-encoding", "gzip"}}));
    EXPECT_EQ(zipped.status, 200);
    EXPECT_EQ(zipped.body, "");
    EXPECT_EQ(zipped.headers.at("Content-Encoding"), "gzip");
    EXPECT_EQ(zipped.headers.at("Content-Length"), std::to_string(table().at("/app.js").stored.size()));

    const HttpResponse plain = serveDashboardAsset(&fakeFind, request("HEAD", "/"));
    EXPECT_EQ(plain.body, "");
    EXPECT_EQ(plain.headers.count("Content-Encoding"), 0u);
    EXPECT_EQ(plain.headers.at("Content-Length"), std::to_string(kPage.size()));
    // The responder sets Content-Length for HEAD, where the empty body would give the wrong
    // length. A GET leaves it to the server, and the HTTP test below finds it on the wire.
    EXPECT_EQ(get("/").headers.count("Content-Length"), 0u);
}

TEST_F(DashboardResponderTest, DamagedAssetIsAServerErrorAndGzipClientsStillGetTheStoredBytes) {
    // Without gzip in the request the asset has to be inflated, and the cut stream fails there.
    // HEAD fails alike, since it needs the inflated length.
    const HttpResponse response = get("/truncated.js");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, R"({"ok":false,"code":"dashboard_asset_unreadable"})");
    EXPECT_EQ(response.contentType, "application/json; charset=utf-8");
    EXPECT_TRUE(response.headers.empty());
    EXPECT_EQ(serveDashboardAsset(&fakeFind, request("HEAD", "/truncated.js")).status, 500);
    // The gzip path hands out the stored bytes without inflating them, so the damage goes
    // unnoticed here.
    EXPECT_EQ(get("/truncated.js", {{"accept-encoding", "gzip"}}).status, 200);
}

// Turns the outcome into text: "inflated" on success, otherwise the message of the ConfigError. An
// exception of another type passes through and fails the test.
std::string inflateError(const std::string& stored) {
    try {
        inflateDashboardAsset(reinterpret_cast<const unsigned char*>(stored.data()), stored.size());
        return "inflated";
    } catch (const ConfigError& error) {
        return error.what();
    }
}

TEST(DashboardInflateTest, DecompressedBoundIsInclusiveAndCorruptStreamsAreNamed) {
    // The bound is the largest size still accepted: exactly that many bytes inflate, and one more
    // is refused with its own message instead of being cut short.
    const std::string exact(kDashboardMaxInflatedBytes, 'a');
    const std::string stored = gzip(exact);
    EXPECT_EQ(inflateDashboardAsset(reinterpret_cast<const unsigned char*>(stored.data()), stored.size()), exact);
    EXPECT_EQ(inflateError(gzip(exact + "a")), "Dashboard asset exceeds bound");

    const std::string good = gzip("content");
    std::string flipped = good;
    // The trailer holds the CRC-32 and then the length, 4 bytes each, so size - 6 is the third CRC
    // byte. XOR with a non-zero value is certain to change it, while the compressed data stays
    // intact.
    flipped[flipped.size() - 6] ^= 0x55;  // the CRC-32 in the trailer
    std::string zlibWrapped(64, '\0');
    // compress takes the buffer's capacity in length and leaves the written size there. Its output
    // has the zlib wrapper, which must not pass for gzip.
    uLongf length = zlibWrapped.size();
    compress(reinterpret_cast<Bytef*>(zlibWrapped.data()), &length, reinterpret_cast<const Bytef*>("content"), 7);
    zlibWrapped.resize(length);
    // In turn: no input, a trailer short by one byte, the fixed 10-byte gzip header alone, a wrong
    // checksum, the wrong wrapper and no compression at all.
    for (const std::string& bad : {std::string(), good.substr(0, good.size() - 1), good.substr(0, 10), flipped,
                                   zlibWrapped, std::string("plain text, not gzip")}) {
        EXPECT_EQ(inflateError(bad), "Corrupt dashboard asset");
    }
}

// Over HTTP with the library this build produced.
std::string fileDigest(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return sha256Hex(out.str());
}

struct Reply {
    std::string head, body;
    // Matches a complete header line, case included. The search needs a line break on both sides,
    // so the last header matches only because ask leaves its line break in head.
    bool has(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
};

Reply ask(std::uint16_t port, const std::string& requestText) {
    const std::string raw = testing::exchange(port, requestText);
    // For the lines "HTTP/1.1 200 OK" and "A: 1" with the body "hi", the separator starts at
    // offset 21: head keeps 23 bytes, including the break after "A: 1", and body starts at 25.
    // Without a separator the whole text becomes head.
    const std::size_t split = raw.find("\r\n\r\n");
    if (split == std::string::npos) return {raw, ""};
    return {raw.substr(0, split + 2), raw.substr(split + 4)};
}

TEST(DashboardOverHttpTest, RealLibraryServedThroughTheServer) {
    const std::filesystem::path bin = std::filesystem::path(TARNWICK_BINARY_DIR) / "bin";
    const DashboardLibrary library = DashboardLibrary::load(bin, std::string(kDashboardLibraryFileName),
                                                            fileDigest(bin / kDashboardLibraryFileName));
    // The handler refers to library, which is declared first and so destroyed after the server;
    // swapping the two would let requests reach a destroyed library.
    testing::RunningServer server(testing::loopbackSettings(),
                                  [&library](const HttpRequest& r) { return serveDashboardAsset(library, r); });
    const std::uint16_t port = server.port();

    const Reply plain = ask(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const Reply zipped = ask(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip, br\r\n\r\n");
    ASSERT_EQ(plain.head.rfind("HTTP/1.1 200", 0), 0u) << plain.head;
    ASSERT_EQ(zipped.head.rfind("HTTP/1.1 200", 0), 0u) << zipped.head;
    EXPECT_TRUE(zipped.has("Content-Encoding: gzip"));
    EXPECT_FALSE(plain.has("Content-Encoding: gzip"));
    EXPECT_EQ(inflateDashboardAsset(reinterpret_cast<const unsigned char*>(zipped.body.data()), zipped.body.size()),
              plain.body);
    EXPECT_NE(plain.body.find("<div id=\"tarnwick-root\"></div>"), std::string::npos);
    for (const Reply* reply : {&plain, &zipped}) {
        EXPECT_TRUE(reply->has("Content-Type: text/html; charset=utf-8"));
        EXPECT_TRUE(reply->has("Cache-Control: no-store"));
        EXPECT_TRUE(reply->has("Vary: Accept-Encoding"));
        EXPECT_TRUE(reply->has("Referrer-Policy: no-referrer"));
        EXPECT_TRUE(reply->has("X-Frame-Options: DENY"));
        EXPECT_TRUE(reply->has("Content-Security-Policy: " + std::string(kDashboardContentSecurityPolicy)));
        EXPECT_TRUE(reply->has("Content-Length: " + std::to_string(reply->body.size())));
    }
    // Asked directly, the library gives the digest and the stored size to expect, so the checks
    // below hold for whatever page the build contains.
    DashboardAsset page;
    ASSERT_TRUE(library.findAsset("/index.html", page));
    const std::string etag = "\"" + std::string(page.digest) + "\"";
    EXPECT_TRUE(plain.has("ETag: " + etag));

    // The last path shows that a query string is split off before the route is chosen.
    for (const char* path : {"/login", "/dashboard", "/dashboard/x", "/login?expired=1"}) {
        SCOPED_TRACE(path);
        const Reply reply = ask(port, std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(reply.head.rfind("HTTP/1.1 200", 0), 0u);
        EXPECT_EQ(reply.body, plain.body);
    }
    for (const char* path : {"/login/", "/Dashboard", "/dashboardx"}) {
        SCOPED_TRACE(path);
        const Reply reply = ask(port, std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(reply.head.rfind("HTTP/1.1 404", 0), 0u);
        EXPECT_EQ(reply.body, R"({"ok":false,"code":"asset_not_found"})");
    }
    for (const char* path : {"/fonts/../index.html", "/%2e", "/a\\b"}) {
        SCOPED_TRACE(path);
        const Reply reply = ask(port, std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(reply.head.rfind("HTTP/1.1 404", 0), 0u);
        EXPECT_EQ(reply.body, R"({"ok":false})");
    }

    // The tag was taken from /index.html yet matches on /dashboard, because both serve that one
    // asset.
    const Reply notModified = ask(port, "GET /dashboard HTTP/1.1\r\nIf-None-Match: " + etag + "\r\n\r\n");
    EXPECT_EQ(notModified.head.rfind("HTTP/1.1 304", 0), 0u) << notModified.head;
    EXPECT_EQ(notModified.body, "");
    EXPECT_TRUE(notModified.has("ETag: " + etag));

    const Reply headPlain = ask(port, "HEAD / HTTP/1.1\r\n\r\n");
    const Reply headZipped = ask(port, "HEAD / HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n");
    EXPECT_TRUE(headPlain.has("Content-Length: " + std::to_string(plain.body.size()))) << headPlain.head;
    // page.size counts the stored gzip bytes, which is what a GET with the same header would send.
    EXPECT_TRUE(headZipped.has("Content-Length: " + std::to_string(page.size))) << headZipped.head;
    EXPECT_EQ(headPlain.body, "");
    EXPECT_EQ(headZipped.body, "");

    const Reply post = ask(port, "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(post.head.rfind("HTTP/1.1 405", 0), 0u);
    EXPECT_EQ(post.body, R"({"ok":false,"code":"method_not_allowed"})");
}

}  // namespace
}  // namespace tarnwick::server
