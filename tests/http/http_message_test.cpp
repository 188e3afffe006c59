/*
 * Pins the exact JSON text the reply helpers produce and the initial state of a request and a
 * response. The first test runs a table of finished responses through one loop of checks, so a new
 * case needs only a row. The second works on plain structs and their header containers. No server
 * or socket takes part.
 */
#include "server/http/http_message.h"

#include <gtest/gtest.h>

namespace tarnwick::server {
namespace {

TEST(HttpMessageTest, ReplyHelpersWriteExactBodies) {
    struct Case {
        HttpResponse response;
        int status;
        const char* body;
    };
    JsonObject withItems;
    withItems["items"] = JsonArray{};
    // Sets "ok" and "source" to values the helper must replace: the expected body has true and
    // "sqlite" again, while the unrelated "zeta" is kept.
    JsonObject overridden;
    overridden["ok"] = false;
    overridden["source"] = "x";
    overridden["zeta"] = 1;
    // Bodies are compared as whole strings, so key order and spacing count. With jsonOkWithStatus,
    // "ok" is true in the 200 row and false in both the 404 and 201 rows.
    const Case cases[] = {
        {jsonError(404, "record_not_found"), 404,
         R"({"code":"record_not_found","error":"record_not_found","ok":false})"},
        {jsonError(400, ""), 400, R"({"code":"","error":"","ok":false})"},
        {jsonOk(JsonObject{}), 200, R"({"ok":true,"source":"sqlite"})"},
        {jsonOk(withItems), 200, R"({"items":[],"ok":true,"source":"sqlite"})"},
        {jsonOk(overridden), 200, R"({"ok":true,"source":"sqlite","zeta":1})"},
        {jsonOkWithStatus(JsonObject{}, 404), 404, R"({"ok":false,"source":"sqlite"})"},
        {jsonOkWithStatus(JsonObject{}, 201), 201, R"({"ok":false,"source":"sqlite"})"},
        {jsonOkWithStatus(JsonObject{}, 200), 200, R"({"ok":true,"source":"sqlite"})"},
        {jsonResponse(200, "{}"), 200, "{}"},
        {jsonResponse(204, ""), 204, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.response.status, c.status) << c.body;
        EXPECT_EQ(c.response.body, c.body);
        EXPECT_EQ(c.response.contentType, "application/json; charset=utf-8");
        EXPECT_TRUE(c.response.headers.empty());
        EXPECT_TRUE(c.response.extraHeaders.empty());
    }
}

TEST(HttpMessageTest, DefaultsAndHeaderContainers) {
    HttpResponse response;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "{}");
    EXPECT_EQ(response.contentType, "application/json; charset=utf-8");
    // Assigning the same name twice leaves one entry with the later value, whereas extraHeaders
    // keeps both Set-Cookie lines.
    response.headers.insert_or_assign("Cache-Control", std::string("a"));
    response.headers.insert_or_assign("Cache-Control", std::string("no-store"));
    response.extraHeaders.emplace_back("Set-Cookie", "a=1");
    response.extraHeaders.emplace_back("Set-Cookie", "b=2");
    EXPECT_EQ(response.headers.size(), 1u);
    EXPECT_EQ(response.headers.find(std::string_view("Cache-Control"))->second, "no-store");
    EXPECT_EQ(response.extraHeaders.size(), 2u);

    const HttpRequest request;
    EXPECT_TRUE(request.method.empty());
    EXPECT_TRUE(request.headers.empty());
    EXPECT_TRUE(request.body.empty());
}

}  // namespace
}  // namespace tarnwick::server
