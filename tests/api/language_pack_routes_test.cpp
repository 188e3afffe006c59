// The language-pack routes as a client sees them: the real front and router
// on a loopback port, called with the owner token or an API key.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "server/core/json_serializer.h"
#include "server/governance/language_packs.h"
#include "tests/api/api_test_support.h"

namespace tarnwick::server {
namespace {

using testing::jsonOf;
using testing::jsonText;
using testing::LoopbackApi;
using testing::object;
using testing::WireReply;

// The ids stand in reply order with one space between them, and an empty list gives "". Comparing
// one text thus checks count, order and content at once: ids go and rust give "go rust".
std::string namesOf(const JsonValue& items) {
    std::string names;
    for (const JsonValue& item : items.asArray()) names += (names.empty() ? "" : " ") + item.member("id").asString();
    return names;
}

// GoogleTest builds a new fixture object for each test, so each test has its own LoopbackApi and
// no project list carries over from one test to the next.
class LanguagePackRoutes : public ::testing::Test {
protected:
    // Puts the record in place without going through a route, so a test can start from a list that
    // is unordered or names an unknown pack.
    void putProject(std::string_view id, JsonArray languagePacks) {
        api.temp().put("projects", object({{"id", id},
                                           {"name", "Demo"},
                                           {"status", "active"},
                                           {"languagePacks", JsonValue(std::move(languagePacks))}}));
    }
    // Reads the record itself rather than a reply, so a test can tell what was kept from what was
    // answered. Project records are looked up with an empty project argument.
    std::string storedPacks(std::string_view id) {
        return serializeJson(api.store().getRecord("projects", "", id).member("languagePacks"));
    }
    WireReply post(const std::string& route, JsonObject body) {
        return api.asOwner("POST", route, jsonText(std::move(body)));
    }

    LoopbackApi api;
};

TEST_F(LanguagePackRoutes, CatalogueListIsOneFullPage) {
    const WireReply reply = api.asOwner("GET", "adminLanguagePacks");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const JsonValue body = jsonOf(reply);
    EXPECT_TRUE(body.member("ok").asBool(false));
    EXPECT_EQ(body.member("source").asString(), "sqlite");
    EXPECT_EQ(body.member("total").asNumber(0), 23);
    // The page size equals the total, so the whole catalogue comes as page 1 of 1.
    EXPECT_EQ(body.member("pageSize").asNumber(0), 23);
    EXPECT_EQ(body.member("page").asNumber(0), 1);
    EXPECT_EQ(body.member("totalPages").asNumber(0), 1);

    const JsonValue& items = body.member("items");
    ASSERT_EQ(items.asArray().size(), 23u);
    // The same list is sent under three names. Comparing the serialised text also holds the three
    // to the same order.
    EXPECT_EQ(serializeJson(body.member("packs")), serializeJson(items));
    EXPECT_EQ(serializeJson(body.member("languagePacks")), serializeJson(items));

    const JsonArray& catalogue = languagePackCatalogue().asArray();
    // Items are paired with catalogue entries by index, so this loop also requires the reply to
    // keep the catalogue's order.
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const JsonValue& item = items.asArray()[i];
        const JsonValue& pack = catalogue[i];
        const std::string& name = pack.member("name").asString();
        SCOPED_TRACE(name);
        std::set<std::string> members;
        for (const auto& [key, value] : item.asObject()) members.insert(key);
        // The sets must be equal, so an added member fails here just as a missing one does.
        EXPECT_EQ(members, (std::set<std::string>{"id", "languagePackId", "key", "name", "description", "version",
                                                  "status", "extensions", "parser"}));
        for (const char* same : {"id", "languagePackId", "key", "name"}) EXPECT_EQ(item.member(same).asString(), name);
        EXPECT_EQ(item.member("status").asString(), "active");
        EXPECT_EQ(item.member("description").asString(), pack.member("description").asString());
        EXPECT_EQ(item.member("version").asString(), "0.2.0");
        // The extensions sit under "detect" in a catalogue entry but at the top level of a listed
        // item.
        EXPECT_EQ(serializeJson(item.member("extensions")), serializeJson(pack.member("detect").member("extensions")));
        EXPECT_EQ(serializeJson(item.member("parser")), serializeJson(pack.member("parser")));
    }
    EXPECT_EQ(items.asArray().front().member("id").asString(), "android");
    EXPECT_EQ(items.asArray().back().member("id").asString(), "corvane");
}

TEST_F(LanguagePackRoutes, SearchNarrowsTheList) {
    struct Case {
        std::string query;
        std::string names;
    };
    // The first query decodes to " PY " and still finds python, so surrounding spaces and letter
    // case do not count. "script" matches inside a longer name, and a search without a match gives
    // an empty list, not an error.
    const Case cases[] = {
        {"search=%20PY%20", "python"},
        {"search=script", "javascript-typescript"},
        {"search=cobol", ""},
    };
    for (const Case& c : cases) {
        const JsonValue body = jsonOf(api.asOwner("GET", "adminLanguagePacks?" + c.query));
        EXPECT_EQ(namesOf(body.member("items")), c.names) << c.query;
        // Each case expects at most one pack, so the count is 0 or 1. The page size follows the
        // number of matches, while page and totalPages stay 1 even when nothing matched.
        const double count = c.names.empty() ? 0 : 1;
        // The fallback of -1 matters for the empty case: with 0, a reply without the member would
        // pass as a count of zero.
        EXPECT_EQ(body.member("total").asNumber(-1), count) << c.query;
        EXPECT_EQ(body.member("pageSize").asNumber(-1), count) << c.query;
        EXPECT_EQ(body.member("page").asNumber(-1), 1) << c.query;
        EXPECT_EQ(body.member("totalPages").asNumber(-1), 1) << c.query;
    }
    // The payload serves when the query does not name the parameter.
    EXPECT_EQ(namesOf(jsonOf(post("adminLanguagePacks", object({{"search", "rust"}}))).member("items")), "rust");
}

TEST_F(LanguagePackRoutes, OnePackByExactName) {
    const WireReply reply = api.asOwner("GET", "adminLanguagePack?id=go");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const JsonValue body = jsonOf(reply);
    std::string go;
    // The expected text is the whole catalogue entry, because this route returns the entry itself
    // and not the reduced item of the list.
    for (const JsonValue& pack : languagePackCatalogue().asArray()) {
        if (pack.member("name").asString() == "go") go = serializeJson(pack);
    }
    // Without this stop, a catalogue with no "go" entry would leave an empty text to compare with.
    ASSERT_FALSE(go.empty());
    EXPECT_EQ(serializeJson(body.member("item")), go);
    EXPECT_EQ(serializeJson(body.member("languagePack")), go);

    // Unlike the search, the id is matched with its letter case, so "Go" does not find "go".
    const WireReply missing = api.asOwner("GET", "adminLanguagePack?id=Go");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"code":"language_pack_not_found","ok":false,"source":"sqlite"})");
}

TEST_F(LanguagePackRoutes, CreateAndDeleteKeepOneOrderedList) {
    // The list starts out of order on purpose: the first step adds rust, which is already there,
    // and must give go, python, rust, sorted and without a second rust.
    putProject("p1", {"go", "rust", "python"});
    struct Step {
        const char* route;
        JsonObject body;
        std::string packs;
    };
    // The steps build on each other, so their order matters. Deleting rust a second time succeeds
    // and changes nothing, and an empty languagePackId gives way to packId.
    const Step steps[] = {
        {"projectLanguagePackCreate", object({{"projectId", "p1"}, {"languagePackId", "rust"}}),
         R"(["go","python","rust"])"},
        {"projectLanguagePackDelete", object({{"projectId", "p1"}, {"languagePackId", "rust"}}), R"(["go","python"])"},
        {"projectLanguagePackDelete", object({{"projectId", "p1"}, {"languagePackId", "rust"}}), R"(["go","python"])"},
        {"projectLanguagePackCreate", object({{"projectId", "p1"}, {"languagePackId", ""}, {"packId", "sql"}}),
         R"(["go","python","sql"])"},
    };
    for (const Step& step : steps) {
        const WireReply reply = post(step.route, step.body);
        EXPECT_EQ(reply.status, 200) << step.route << " " << reply.body;
        // The reply must carry the full list after the change, and the stored list must be the
        // same text.
        EXPECT_EQ(reply.body, R"({"languagePacks":)" + step.packs + R"(,"ok":true,"source":"sqlite"})");
        EXPECT_EQ(storedPacks("p1"), step.packs);
    }
}

TEST_F(LanguagePackRoutes, RefusalsLeaveTheListAlone) {
    putProject("p1", {"go"});
    struct Case {
        const char* route;
        JsonObject body;
        const char* code;
    };
    // Delete refuses "Go" although the project holds "go", so a wrong case is an unknown pack and
    // not a delete of nothing. The p404 cases use a known pack, which leaves the project as the
    // only cause.
    const Case cases[] = {
        {"projectLanguagePackCreate", object({{"projectId", "p1"}, {"languagePackId", "cobol"}}),
         "language_pack_not_found"},
        {"projectLanguagePackDelete", object({{"projectId", "p1"}, {"languagePackId", "Go"}}),
         "language_pack_not_found"},
        {"projectLanguagePackCreate", object({{"projectId", "p404"}, {"languagePackId", "go"}}), "project_not_found"},
        {"projectLanguagePackDelete", object({{"projectId", "p404"}, {"languagePackId", "go"}}), "project_not_found"},
    };
    for (const Case& c : cases) {
        const WireReply reply = post(c.route, c.body);
        EXPECT_EQ(reply.status, 404) << c.route;
        EXPECT_EQ(reply.body, std::string(R"({"code":")") + c.code + R"(","ok":false,"source":"sqlite"})") << c.route;
    }
    EXPECT_EQ(storedPacks("p1"), R"(["go"])");
    // A refused create must not bring the project into being either.
    EXPECT_TRUE(api.store().getRecord("projects", "", "p404").isNull());
}

TEST_F(LanguagePackRoutes, ProjectListShowsOnlyKnownActivePacks) {
    // The unknown name comes first in the stored list, so it has to be skipped and not merely cut
    // off; the total counts what is listed, 1 and not 2.
    putProject("p1", {"not-a-pack", "go"});
    const JsonValue listed = jsonOf(api.asOwner("GET", "projectLanguagePacksList?projectId=p1"));
    EXPECT_EQ(namesOf(listed.member("items")), "go");
    EXPECT_EQ(listed.member("total").asNumber(0), 1);

    // Listing an unknown project gives 200 and an empty list, whereas create and delete answer 404
    // for it.
    const WireReply none = api.asOwner("GET", "projectLanguagePacksList?projectId=p404");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(jsonOf(none).member("total").asNumber(-1), 0);
    EXPECT_TRUE(jsonOf(none).member("items").asArray().empty());
}

TEST_F(LanguagePackRoutes, FrameRulesApply) {
    putProject("p1", {"go"});
    // The query names a valid project and pack, so the method alone is what gets refused.
    const WireReply get = api.asOwner("GET", "projectLanguagePackCreate?projectId=p1&languagePackId=rust");
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(jsonOf(get).member("code").asString(), "method_not_allowed");

    const std::string key = "client-key-secret";
    api.temp().putApiKey("k1", key, "u1");
    // Looping over languagePackRoutes covers the reading routes too, and any route added to that
    // list later.
    for (const std::string_view route : languagePackRoutes) {
        const WireReply reply = api.withApiKey("POST", std::string(route), key, "",
                                               jsonText(object({{"projectId", "p1"}, {"languagePackId", "rust"}})));
        EXPECT_EQ(reply.status, 403) << route;
        EXPECT_EQ(jsonOf(reply).member("code").asString(), "server_owner_required") << route;
    }
    // Both the GET and the client calls asked for rust, so an unchanged list shows that none of
    // them wrote.
    EXPECT_EQ(storedPacks("p1"), R"(["go"])");
}

}  // namespace
}  // namespace tarnwick::server
