/*
 * Pins how the request helpers read headers, bearer tokens, cookies, query strings, parameters and
 * JSON bodies. Each test builds an HttpRequest by hand, so no socket or server takes part, and
 * header keys are stored in lower case, the form the lookups find. Absent input is expected back
 * as an empty string, while a body with broken JSON is expected to raise ConfigError.
 */
#include "server/http/request_helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "server/core/config_error.h"
#include "server/core/json_parser.h"

namespace tarnwick::server {
namespace {

HttpRequest withHeader(const std::string& name, const std::string& value) {
    HttpRequest request;
    request.headers[name] = value;
    return request;
}

TEST(RequestHelpers, HeaderValueIgnoresTheCaseOfTheAskedName) {
    const HttpRequest request = withHeader("content-type", "text/plain");
    EXPECT_EQ(headerValue(request, "Content-Type"), "text/plain");
    EXPECT_EQ(headerValue(request, "accept"), "");
}

TEST(RequestHelpers, BearerTokenForms) {
    // The scheme matches in any case but needs a space after it: a tab or no separator gives no
    // token. Runs of spaces collapse, so "bearer  abc  def" gives "abc def".
    const struct {
        const char* authorization;
        const char* token;
    } cases[] = {
        {"Bearer abc", "abc"}, {"bearer  abc  def", "abc def"},
        {"BEARER x", "x"},     {"Basic abc", ""},
        {"Bearer", ""},        {"Bearerabc", ""},
        {"Bearer\tabc", ""},   {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bearerToken(withHeader("authorization", c.authorization)), c.token) << c.authorization;
    }
    EXPECT_EQ(bearerToken(HttpRequest{}), "");
}

TEST(RequestHelpers, CookiesSkipNamelessPartsAndTheLastOneWins) {
    // Blanks around name and value are trimmed, "c" has no '=' and "=d" no name, so both drop out,
    // and the second a replaces the first: two entries remain.
    const HttpRequest request = withHeader("cookie", "a=1; b = 2;c;=d; a=3");
    const auto cookies = parseCookies(request);
    EXPECT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookieValue(request, "a"), "3");
    EXPECT_EQ(cookieValue(request, "b"), "2");
    EXPECT_EQ(cookieValue(request, "c"), "");
    // Unlike header names, cookie names are compared with their case.
    EXPECT_EQ(cookieValue(request, "A"), "");
    EXPECT_EQ(cookieValue(request, ""), "");

    const std::string longValue(5000, 'v');
    const auto capped = cookieValue(withHeader("cookie", std::string("s=").append(longValue)), "s");
    // The cut may land on the cap or one byte past it; the lower bound needs a cap of at most
    // 5000.
    EXPECT_LE(capped.size(), kCookieValueMaxBytes + 1);
    EXPECT_GE(capped.size(), kCookieValueMaxBytes);
}

TEST(RequestHelpers, UrlDecodeCases) {
    // Held as std::string because the "%00" case expects a NUL byte, which a C string would cut
    // off.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a+b%20c", "a b c"},
        {"%41", "A"},
        {"%zz", "%zz"},
        {"%4", "%4"},
        {"x%", "x%"},
        {"%4z", std::string(1, '\x04')},
        {"%00", std::string(1, '\0')},
        {"%e2%82%ac", "\xe2\x82\xac"},
        {"100%", "100%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(urlDecode(c.in), c.out) << c.in;
    }
}

TEST(RequestHelpers, QueryStringParameters) {
    auto parameters = parseQueryString("a=1&&b=2&a=3");
    EXPECT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters["a"], "3");
    EXPECT_EQ(parameters["b"], "2");

    parameters = parseQueryString("flag&k=x=y&n%61me=v+w");
    // Counted before the operator[] reads, which would insert a missing key themselves.
    EXPECT_EQ(parameters.count("flag"), 1u);
    EXPECT_EQ(parameters["flag"], "");
    // Only the first '=' splits name from value; names are decoded as well, so n%61me becomes
    // name.
    EXPECT_EQ(parameters["k"], "x=y");
    EXPECT_EQ(parameters["name"], "v w");
    EXPECT_TRUE(parseQueryString("").empty());
}

TEST(RequestHelpers, RequestParameterPrefersTheQueryEvenWhenEmpty) {
    const JsonValue payload = parseJson(R"({"page":5,"limit":"10","flag":true,"obj":{}})");
    HttpRequest request;
    // Present but empty still hides the payload's 5; only a query without the name falls back to
    // it.
    request.query = "page=";
    EXPECT_EQ(requestParameter(request, payload, "page"), "");
    EXPECT_EQ(requestParameter(request, payload, "limit"), "10");
    EXPECT_EQ(requestParameter(request, payload, "flag"), "true");
    EXPECT_EQ(requestParameter(request, payload, "obj"), "");
    EXPECT_EQ(requestParameter(request, payload, "missing"), "");
    request.query = "page=7";
    EXPECT_EQ(requestParameter(request, payload, "page"), "7");
    request.query.clear();
    EXPECT_EQ(requestParameter(request, payload, "page"), "5");
}

TEST(RequestHelpers, BodyObjectParsing) {
    HttpRequest request;
    // A blank body and a non-object such as [1] both become an empty object.
    request.body = "  ";
    EXPECT_TRUE(parseRequestBodyObject(request).isObject());
    request.body = "[1]";
    EXPECT_TRUE(parseRequestBodyObject(request).asObject().empty());
    request.body = R"({"a":1})";
    EXPECT_EQ(stringMember(parseRequestBodyObject(request), "a"), "1");
    request.body = "{";
    EXPECT_THROW(parseRequestBodyObject(request), ConfigError);
}

TEST(RequestHelpers, ForwardedAddressAndUserAgentAreCollapsed) {
    HttpRequest request;
    // The first entry of the list counts, trimmed; x-real-ip is used once this header is gone.
    request.headers["x-forwarded-for"] = " 10.0.0.1 , 10.0.0.2";
    request.headers["x-real-ip"] = "10.9.9.9";
    request.headers["user-agent"] = "tool   1.0";
    EXPECT_EQ(forwardedAddress(request), "10.0.0.1");
    EXPECT_EQ(userAgent(request), "tool 1.0");
    request.headers.erase("x-forwarded-for");
    EXPECT_EQ(forwardedAddress(request), "10.9.9.9");
}

}  // namespace
}  // namespace tarnwick::server
