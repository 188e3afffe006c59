/*
 * Exercises handleLanguagePacks on a temporary store: tests put a project record in place, send
 * requests by route constant, and compare the reply, the stored record or both with exact values.
 * Google Test builds a new fixture, and with it a new TempStore, for each test, so p1 can be
 * reused. Within one test the store is shared, so a loop over cases either writes the record again
 * first or relies on nothing having changed it.
 */
#include "server/governance/language_packs.h"

#include <gtest/gtest.h>

#include <string>

#include "server/core/config_error.h"
#include "server/core/json_serializer.h"
#include "server/store/statement.h"
#include "tests/support/temp_store.h"

namespace tarnwick::server {
namespace {

using testing::bodyOf;
using testing::makeRequest;
using testing::object;
using testing::TempStore;

// The handler's semantics beyond what the HTTP tests of the routes show:
// how a stored list of any shape is read and rewritten, and which inputs
// name the pack.
class LanguagePacks : public ::testing::Test {
protected:
    // The list is a plain JsonValue so that a test can store something that is not an array.
    // Calling this again for the same id has to replace the record, which the loops over p1 rely
    // on.
    void putProject(std::string_view id, JsonValue languagePacks, std::string_view status = "active") {
        temp.put("projects", object({{"id", id},
                                     {"name", "Demo"},
                                     {"status", status},
                                     {"description", "kept"},
                                     {"languagePacks", std::move(languagePacks)}}));
    }
    HttpResponse call(std::string_view route, std::string_view projectId, JsonObject payload = {},
                      std::string target = "/") {
        return handleLanguagePacks(temp.store(), route, projectId, makeRequest("POST", std::move(target)),
                                   JsonValue(std::move(payload)));
    }
    JsonValue stored(std::string_view id) { return temp.store().getRecord("projects", "", id); }

    TempStore temp;
};

JsonValue names(std::initializer_list<JsonValue> elements) { return JsonValue(JsonArray(elements)); }

// Both routes drop every copy of the named pack, and create then appends it once. Creating rust on
// rust, go, rust leaves go and then adds rust. Deleting it from go, 7, rust, unknown, null, rust
// removes the two copies and leaves the other entries in their order.
TEST_F(LanguagePacks, CreateAndDeleteRewriteTheStoredList) {
    struct Case {
        const char* what;
        std::string_view route;
        JsonValue before;
        std::string after;
    };
    const Case cases[] = {
        {"create moves an active pack to the end, once", kProjectLanguagePackCreateRoute, names({"rust", "go", "rust"}),
         R"(["go","rust"])"},
        {"delete keeps foreign names and other kinds in order", kProjectLanguagePackDeleteRoute,
         names({"go", 7, "rust", "unknown", nullptr, "rust"}), R"(["go",7,"unknown",null])"},
        {"a list of another kind reads as empty", kProjectLanguagePackCreateRoute, JsonValue("go"), R"(["rust"])"},
    };
    for (const Case& c : cases) {
        putProject("p1", c.before);
        const HttpResponse reply = call(c.route, "p1", object({{"languagePackId", "rust"}}));
        EXPECT_EQ(reply.status, 200) << c.what;
        EXPECT_EQ(serializeJson(bodyOf(reply).member("languagePacks")), c.after) << c.what;
        const JsonValue record = stored("p1");
        EXPECT_EQ(serializeJson(record.member("languagePacks")), c.after) << c.what;
        // The rewrite must touch only the list; these members show that the rest of the record
        // survives.
        EXPECT_EQ(record.member("description").asString(), "kept") << c.what;
        EXPECT_EQ(record.member("name").asString(), "Demo") << c.what;
    }
}

// An empty string counts as absent, so the second case passes over languagePackId and takes packId
// although id is also set. A query parameter wins over the same name in the payload: sql is added,
// not go.
TEST_F(LanguagePacks, PackNameComesFromTheFirstNonEmptyParameter) {
    struct Case {
        const char* what;
        JsonObject payload;
        std::string target;
        std::string added;
    };
    const Case cases[] = {
        {"languagePackId first", object({{"languagePackId", "go"}, {"packId", "rust"}, {"id", "php"}}), "/", "go"},
        {"then packId", object({{"languagePackId", ""}, {"packId", "rust"}, {"id", "php"}}), "/", "rust"},
        {"then id", object({{"id", "php"}}), "/", "php"},
        {"the query before the payload", object({{"languagePackId", "go"}}), "/?languagePackId=sql", "sql"},
    };
    for (const Case& c : cases) {
        putProject("p1", names({}));
        const HttpResponse reply = handleLanguagePacks(temp.store(), kProjectLanguagePackCreateRoute, "p1",
                                                       makeRequest("POST", c.target), JsonValue(c.payload));
        EXPECT_EQ(serializeJson(bodyOf(reply).member("languagePacks")), "[\"" + c.added + "\"]") << c.what;
    }
}

TEST_F(LanguagePacks, RefusalsChangeNothing) {
    putProject("p1", names({"go"}));
    // Snapshot of the whole record, compared once after all the cases, so that a write by one of
    // them would show.
    const std::string before = serializeJson(stored("p1"));
    struct Case {
        const char* what;
        std::string_view route;
        std::string_view projectId;
        JsonObject payload;
        std::string code;
    };
    const Case cases[] = {
        {"no pack name", kProjectLanguagePackCreateRoute, "p1", {}, "language_pack_not_found"},
        {"name differs in case", kProjectLanguagePackCreateRoute, "p1", object({{"packId", "Go"}}),
         "language_pack_not_found"},
        {"padded name", kProjectLanguagePackDeleteRoute, "p1", object({{"id", " go"}}), "language_pack_not_found"},
        {"no project id", kProjectLanguagePackCreateRoute, "", object({{"id", "go"}}), "project_not_found"},
        {"project of another kind", kProjectLanguagePackDeleteRoute, "p2", object({{"id", "go"}}), "project_not_found"},
    };
    // p2 exists, but only as a decision, so the lookup has to go by kind as well as id.
    temp.put("decisions", object({{"id", "p2"}}));
    for (const Case& c : cases) {
        const HttpResponse reply = call(c.route, c.projectId, c.payload);
        EXPECT_EQ(reply.status, 404) << c.what;
        EXPECT_EQ(reply.body, R"({"code":")" + c.code + R"(","ok":false,"source":"sqlite"})") << c.what;
    }
    EXPECT_EQ(serializeJson(stored("p1")), before);
}

// The deleted status neither blocks the edit nor is reset by it.
TEST_F(LanguagePacks, DeletedProjectKeepsItsListEditable) {
    putProject("p1", names({"go"}), "deleted");
    EXPECT_EQ(call(kProjectLanguagePackCreateRoute, "p1", object({{"id", "rust"}})).status, 200);
    const JsonValue record = stored("p1");
    EXPECT_EQ(serializeJson(record.member("languagePacks")), R"(["go","rust"])");
    EXPECT_EQ(record.member("status").asString(), "deleted");
}

// Stored as rust, go, 3, python, nope, the list comes back as go, python, rust: the number and the
// unknown name are left out, and total counts the three items returned, not the five stored.
TEST_F(LanguagePacks, ProjectListKeepsCatalogueOrderAndSearch) {
    putProject("p1", names({"rust", "go", 3, "python", "nope"}));
    const JsonValue all = bodyOf(call(kProjectLanguagePacksListRoute, "p1"));
    std::string listed;
    for (const JsonValue& item : all.member("items").asArray()) listed += item.member("id").asString() + " ";
    EXPECT_EQ(listed, "go python rust ");
    EXPECT_EQ(all.member("total").asNumber(0), 3);

    // The search is trimmed and matched without regard to case, so RUS between spaces finds rust.
    const JsonValue searched = bodyOf(call(kProjectLanguagePacksListRoute, "p1", object({{"search", " RUS "}})));
    ASSERT_EQ(searched.member("items").asArray().size(), 1u);
    EXPECT_EQ(searched.member("items").asArray()[0].member("name").asString(), "rust");
}

// The reading routes all start from the named project's record, so a stored
// body that cannot be read fails each of them, the catalogue list included;
// a project id with no record is fine.
TEST_F(LanguagePacks, ReadingRoutesReadTheNamedProject) {
    putProject("p1", names({"go"}));
    execSql(temp.store().connection(),
            "PRAGMA ignore_check_constraints=ON; UPDATE records SET body='{' WHERE kind='projects' AND id='p1'; "
            "PRAGMA ignore_check_constraints=OFF");
    for (std::string_view route : {kAdminLanguagePacksRoute, kAdminLanguagePackRoute, kProjectLanguagePacksListRoute}) {
        EXPECT_THROW(call(route, "p1", object({{"id", "go"}})), ConfigError) << route;
        EXPECT_EQ(call(route, "none", object({{"id", "go"}})).status, 200) << route;
    }
}

TEST_F(LanguagePacks, SearchMatchesAnyPartOfTheName) {
    // These calls name no project, so the totals cover the catalogue itself; adding a pack with a
    // hyphen in its name changes the first count.
    const auto total = [&](std::string search) {
        return bodyOf(call(kAdminLanguagePacksRoute, "", object({{"search", std::move(search)}})))
            .member("total")
            .asNumber(-1);
    };
    EXPECT_EQ(total("-"), 13);
    EXPECT_EQ(total("C-CPP"), 1);
    // A whitespace run inside the search becomes one space, which no name holds.
    EXPECT_EQ(total("c\t-cpp"), 0);
}

}  // namespace
}  // namespace tarnwick::server
