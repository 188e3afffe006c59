/*
 * Checks both ends of an HTTP exchange without a socket: parseRequestBytes turns raw bytes into
 * either an HttpRequest or a refusal HttpResponse, and serializeResponse turns a reply into the
 * bytes to send. The request tests separate malformed input, refused with 400, from input that is
 * too large, refused with 413. Where the reply tests compare whole strings, header order, line
 * endings and lengths are fixed too.
 */
#include "server/http/connection.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tarnwick::server {
namespace {

constexpr std::uint64_t kLimit = 4096;

// A refusal is recorded as a failure with its status, and an empty request is returned, so the
// calling test goes on instead of reading the wrong alternative.
HttpRequest accepted(const std::string& bytes, std::uint64_t limit = kLimit) {
    auto outcome = parseRequestBytes(bytes, limit);
    if (auto* refusal = std::get_if<HttpResponse>(&outcome)) {
        ADD_FAILURE() << "refused with " << refusal->status << " for: " << bytes;
        return {};
    }
    return std::get<HttpRequest>(std::move(outcome));
}

// Returns 0 when the request was accepted.
int refusalStatus(const std::string& bytes, std::uint64_t limit = kLimit) {
    const auto outcome = parseRequestBytes(bytes, limit);
    const auto* refusal = std::get_if<HttpResponse>(&outcome);
    return refusal == nullptr ? 0 : refusal->status;
}

// The cases share one reply body, so it does not tell which rule was broken. Header names are
// compared trimmed and lowercased, which makes x-a with a trailing space a duplicate.
// Transfer-Encoding is refused by its presence, even with an empty value. Content-Length takes
// digits only, so +5 and 0x5 fail although five bytes follow.
TEST(RequestParsing, RefusedWithBadRequest) {
    const struct {
        const char* why;
        std::string bytes;
    } cases[] = {
        {"nothing before the client went quiet", ""},
        {"head never ends", "GET / HTTP/1.1\r\nHost: x\r\n"},
        {"empty request line", "\r\n\r\n"},
        {"two-word request line", "GET /\r\n\r\n"},
        {"four-byte version", "GET / HTTP\r\n\r\n"},
        {"version not HTTP/", "GET / XTTP/1.1\r\n\r\n"},
        {"bare version prefix", "GET / HTTP/\r\n\r\n"},
        {"version 2.0", "GET /health HTTP/2.0\r\n\r\n"},
        {"version 0.9", "GET / HTTP/0.9\r\n\r\n"},
        {"version in lower case", "GET / http/1.1\r\n\r\n"},
        {"version with a suffix", "GET / HTTP/1.10\r\n\r\n"},
        {"folded header after a space", "GET / HTTP/1.1\r\nX-A: 1\r\n  continued\r\n\r\n"},
        {"folded header after a tab", "GET / HTTP/1.1\r\nX-A: 1\r\n\tcontinued\r\n\r\n"},
        {"first header line begins with a space", "GET / HTTP/1.1\r\n Host: x\r\n\r\n"},
        {"duplicate header in mixed case", "GET / HTTP/1.1\r\nX-A: 1\r\nx-a: 2\r\n\r\n"},
        {"duplicate after trimming the name", "GET / HTTP/1.1\r\nx-a: 1\r\nx-a : 2\r\n\r\n"},
        {"transfer-encoding chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"transfer-encoding identity", "POST / HTTP/1.1\r\ntransfer-encoding: identity\r\n\r\n"},
        {"transfer-encoding empty", "POST / HTTP/1.1\r\ntransfer-encoding:\r\n\r\n"},
        {"signed length", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello"},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
        {"space between digits", "POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n"},
        {"hexadecimal length", "POST / HTTP/1.1\r\nContent-Length: 0x5\r\n\r\nhello"},
        {"length beyond 64 bits", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
        {"body shorter than announced", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort"},
    };
    for (const auto& c : cases) {
        const auto outcome = parseRequestBytes(c.bytes, kLimit);
        const auto* refusal = std::get_if<HttpResponse>(&outcome);
        ASSERT_NE(refusal, nullptr) << c.why;
        EXPECT_EQ(refusal->status, 400) << c.why;
        EXPECT_EQ(refusal->body, kBadRequestBody) << c.why;
        EXPECT_EQ(refusal->contentType, kJsonContentType) << c.why;
    }
}

// The head is 40 bytes and the body 20, so a limit of 60 just fits. With one extra byte, 61 arrive
// and the request is refused, although that byte lies past the announced body.
TEST(RequestParsing, SizeLimitCountsEveryReceivedByte) {
    const std::string head = "POST /p HTTP/1.1\r\nContent-Length: 20\r\n\r\n";
    const std::string exact = head + std::string(20, 'b');
    EXPECT_EQ(accepted(exact, exact.size()).body.size(), 20u);

    // One byte past the length, still received: over the limit.
    const auto outcome = parseRequestBytes(exact + "x", exact.size());
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(outcome));
    EXPECT_EQ(std::get<HttpResponse>(outcome).status, 413);
    EXPECT_EQ(std::get<HttpResponse>(outcome).body, kRequestTooLargeBody);

    // An announced length over the limit is refused before the body is read.
    EXPECT_EQ(refusalStatus("POST / HTTP/1.1\r\nContent-Length: 4097\r\n\r\n"), 413);
    // A head that never ends and outgrows the limit.
    EXPECT_EQ(refusalStatus("GET / HTTP/1.1\r\nx: " + std::string(5000, 'a')), 413);
    // A head over the limit even though it is complete.
    EXPECT_EQ(refusalStatus("GET / HTTP/1.1\r\nx: " + std::string(5000, 'a') + "\r\n\r\n"), 413);
}

// Runs of spaces separate the words of the request line, a fourth word is ignored, and a bare line
// feed ends a header line. The query starts at the first question mark, so x=1?y keeps the second
// one. The method keeps its case, while header names are lowercased.
TEST(RequestParsing, RequestLineTargetAndHeaders) {
    const HttpRequest request = accepted(
        "get  /a/b?x=1?y  HTTP/1.0 extra\r\n"
        "Content-TYPE:  text/plain \t\r\n"
        "no colon here\r\n"
        "X-Empty:\r\n"
        ": nameless\r\n"
        "X-Bare: lf\n"
        "Last: 1\r\n"
        "\r\n");
    EXPECT_EQ(request.method, "get");
    EXPECT_EQ(request.target, "/a/b?x=1?y");
    EXPECT_EQ(request.path, "/a/b");
    EXPECT_EQ(request.query, "x=1?y");
    EXPECT_EQ(request.version, "HTTP/1.0");
    // The line without a colon adds no entry, but the one with nothing before its colon is kept
    // under the empty name.
    const HttpHeaderMap expected = {
        {"content-type", "text/plain"}, {"x-empty", ""}, {"", "nameless"}, {"x-bare", "lf"}, {"last", "1"}};
    EXPECT_EQ(request.headers, expected);
    EXPECT_EQ(request.body, "");
    EXPECT_EQ(request.remoteAddress, "");
}

TEST(RequestParsing, AcceptedEdgeForms) {
    EXPECT_TRUE(accepted("GET / HTTP/1.1\r\n\r\n").headers.empty());
    const HttpRequest leading = accepted("GET ?only HTTP/1.1\r\n\r\n");
    EXPECT_EQ(leading.path, "");
    EXPECT_EQ(leading.query, "only");
    // Bytes after the announced length are dropped: 15 arrive, 10 are kept. In the next two cases
    // an empty length counts as zero, and 0003 is read as 3.
    EXPECT_EQ(accepted("POST / HTTP/1.1\r\nContent-Length:  10 \r\n\r\n0123456789abcde").body, "0123456789");
    EXPECT_EQ(accepted("POST / HTTP/1.1\r\nContent-Length:\r\n\r\nignored").body, "");
    EXPECT_EQ(accepted("POST / HTTP/1.1\r\nContent-Length: 0003\r\n\r\nabc").body, "abc");
}

TEST(RequestParsing, BodyArrivingInManyChunks) {
    const std::string body(3 * kRequestReadChunkBytes + 17, 'z');
    const std::string bytes = "PUT /big HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(accepted(bytes, 1u << 20).body, body);
    // The head terminator split across two reads is still found.
    const std::string split =
        std::string("GET / HTTP/1.1\r\nx: ") + std::string(kRequestReadChunkBytes - 20, 'q') + "\r\n\r\n";
    // Before the terminator come 16 bytes of request line, 3 of name and separator, and the chunk
    // size less 20: the chunk size less 1 in all. A full first read therefore ends on the first
    // carriage return, and the other three bytes come with the next.
    EXPECT_EQ(accepted(split, 1u << 20).headers.at("x").size(), kRequestReadChunkBytes - 20);
}

// A head of many tiny lines must not build a large header map.
TEST(RequestParsing, HeadHoldsAtMostTheHeaderLineLimit) {
    // The line number keeps the names distinct, h0, h1 and so on; otherwise the duplicate header
    // rule would refuse the request whatever the count.
    const auto head = [](std::size_t lines, const std::string& prefix, const std::string& suffix) {
        std::string bytes = "GET / HTTP/1.1\r\n";
        for (std::size_t line = 0; line < lines; ++line) bytes += prefix + std::to_string(line) + suffix + "\r\n";
        return bytes + "\r\n";
    };
    const std::uint64_t limit = 1u << 20;
    EXPECT_EQ(accepted(head(kMaxRequestHeaderLines, "h", ":"), limit).headers.size(), kMaxRequestHeaderLines);
    EXPECT_EQ(refusalStatus(head(kMaxRequestHeaderLines + 1, "h", ":"), limit), 400);
    // Lines that carry no header count too.
    EXPECT_EQ(refusalStatus(head(kMaxRequestHeaderLines + 1, "no colon ", ""), limit), 400);
    // Empty lines ended by a bare line feed count towards the limit and do not end the head.
    const std::string bareLines(kMaxRequestHeaderLines + 1, '\n');
    EXPECT_EQ(refusalStatus("GET / HTTP/1.1\r\n" + bareLines + "\r\n\r\n", limit), 400);
}

TEST(ReplyWriting, DefaultReplyForm) {
    EXPECT_EQ(serializeResponse(HttpResponse{}),
              "HTTP/1.1 200 OK\r\n"
              "Content-Type: application/json; charset=utf-8\r\n"
              "Content-Length: 2\r\n"
              "Connection: close\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "\r\n"
              "{}");
}

// The lengths 40 and 34 are the byte counts of the two JSON bodies, so rewording an error changes
// its length line as well.
TEST(ReplyWriting, RefusalsOnTheWireByteForByte) {
    EXPECT_EQ(serializeResponse(requestTooLargeReply()),
              "HTTP/1.1 413 Payload Too Large\r\n"
              "Content-Type: application/json; charset=utf-8\r\n"
              "Content-Length: 40\r\n"
              "Connection: close\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "\r\n"
              R"({"ok":false,"error":"request_too_large"})");
    EXPECT_EQ(serializeResponse(badRequestReply()),
              "HTTP/1.1 400 Bad Request\r\n"
              "Content-Type: application/json; charset=utf-8\r\n"
              "Content-Length: 34\r\n"
              "Connection: close\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "\r\n"
              R"({"ok":false,"error":"bad_request"})");
}

// A Content-Length set in headers replaces the computed one, so 42 goes out although the body is
// empty. Plain headers come out sorted by name, then the extra ones in the order given, which lets
// Set-Cookie repeat. Status 418 has no phrase of its own and takes the one for 500, while the
// number stays.
TEST(ReplyWriting, HeadersLengthLinesAndReasonPhrases) {
    HttpResponse reply;
    reply.status = 418;
    reply.body.clear();
    reply.headers["Content-Length"] = "42";
    reply.headers["B"] = "2";
    reply.headers["A"] = "1";
    reply.extraHeaders = {{"Set-Cookie", "x=1"}, {"Set-Cookie", "y=2"}};
    EXPECT_EQ(serializeResponse(reply),
              "HTTP/1.1 418 Internal Server Error\r\n"
              "Content-Type: application/json; charset=utf-8\r\n"
              "Connection: close\r\n"
              "X-Content-Type-Options: nosniff\r\n"
              "A: 1\r\nB: 2\r\nContent-Length: 42\r\n"
              "Set-Cookie: x=1\r\nSet-Cookie: y=2\r\n"
              "\r\n");

    HttpResponse lower;
    // In lower case the header does not replace the computed line but is sent beside it, so both
    // are found.
    lower.headers["content-length"] = "2";
    const std::string wire = serializeResponse(lower);
    EXPECT_NE(wire.find("Content-Length: 2\r\n"), std::string::npos);
    EXPECT_NE(wire.find("content-length: 2\r\n"), std::string::npos);

    const struct {
        int status;
        const char* phrase;
    } phrases[] = {{202, "Accepted"},
                   {304, "Not Modified"},
                   {413, "Payload Too Large"},
                   {423, "Locked"},
                   {429, "Too Many Requests"},
                   {503, "Service Unavailable"},
                   {500, "Internal Server Error"},
                   {201, "Internal Server Error"}};
    for (const auto& p : phrases) {
        EXPECT_EQ(reasonPhrase(p.status), p.phrase) << p.status;
    }
}

// A line break or null byte in a header name, a header value or the content type discards the
// whole reply, body included, in favour of a fixed 500 reply.
TEST(ReplyWriting, HeaderSmugglingBecomesServerError) {
    const auto smuggled = [](auto mutate) {
        HttpResponse reply;
        reply.body = "secret";
        mutate(reply);
        return serializeResponse(reply);
    };
    const std::string expected = serializeResponse(jsonResponse(500, std::string(kInvalidReplyBody)));
    // Checks the reference reply first, since the comparisons below mean little if it is not a
    // 500; rfind from position 0 tests for a prefix.
    ASSERT_EQ(expected.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u);
    EXPECT_EQ(smuggled([](HttpResponse& r) { r.headers["Location"] = "/a\r\nSet-Cookie: x=1"; }), expected);
    EXPECT_EQ(smuggled([](HttpResponse& r) { r.headers["X\nY"] = "1"; }), expected);
    EXPECT_EQ(smuggled([](HttpResponse& r) {
                  // The length is given because the constructor would otherwise stop at the null
                  // byte and leave just a.
                  r.extraHeaders.push_back({"Set-Cookie", std::string("a\0b", 3)});
              }),
              expected);
    EXPECT_EQ(smuggled([](HttpResponse& r) { r.contentType = "text/html\r\n\r\n<script>"; }), expected);
}

TEST(ReplyWriting, TrimHeaderValue) {
    // Spaces and tabs go from both ends, but carriage returns and line feeds only from the end;
    // the next case keeps its leading line break.
    EXPECT_EQ(trimHeaderValue(" \t a b \t\r\n"), "a b");
    EXPECT_EQ(trimHeaderValue("\r\nx"), "\r\nx");
    EXPECT_EQ(trimHeaderValue(""), "");
}

}  // namespace
}  // namespace tarnwick::server
