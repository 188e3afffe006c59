/*
 * Checks the context file listing from its pure helpers up to its HTTP handler. Folder
 * normalisation, paging text and the prefix successor run over tables of inputs; the fixture tests
 * seed records, call `handleContextFiles` and compare the JSON reply. A request's folder becomes a
 * prefix and the prefix a range of paths, whose rows are split into direct files, which are paged,
 * and subfolders, which are folded into totals. Records are seeded first, because each reply is
 * computed from what the store holds at the time of the call.
 */
#include "server/context/context_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "server/core/config_error.h"
#include "server/core/json_serializer.h"
#include "tests/context/context_test_support.h"

namespace tarnwick::server {
namespace {

// Works on `context` records of project `p`. Rows of another project, or with unusual members, are
// seeded through `put` instead of `file`.
class ContextTreeTest : public testing::ContextStoreTest {
protected:
    // Joins the body as plain text with no escaping, so `id`, `path` and `extra` must already be
    // valid inside JSON. `extra` lands just before the closing brace and has to begin with a
    // comma, as in `,"status":"deleted"`.
    void file(const std::string& id, const std::string& path, int tokens = 1, const std::string& extra = "") {
        put("context", "p",
            "{\"id\":\"" + id + "\",\"filePath\":\"" + path + "\",\"tokenCount\":" + std::to_string(tokens) + extra +
                "}");
    }

    // For requests that must succeed. The status check is an EXPECT because a fatal GoogleTest
    // assertion needs a function returning void; after a failure the body is still parsed, with
    // the query in the message to tell which call it was.
    JsonValue tree(const std::string& query, std::string_view project = "p") {
        const HttpResponse response = handleContextFiles(*store, project, request("GET", query), json("{}"));
        EXPECT_EQ(response.status, 200) << query;
        return body(response);
    }

    // Keeps the reply's order, so comparing the result with a vector checks the sorting as well as
    // the membership.
    static std::vector<std::string> paths(const JsonValue& reply) {
        std::vector<std::string> result;
        for (const JsonValue& entry : reply.member("files").asArray()) {
            result.push_back(stringMember(entry, "filePath"));
        }
        return result;
    }
};

// An accepted folder ends up empty, for the root, or with a single closing slash: `src`, `src/`
// and `src//` all give `src/`. Backslashes count as slashes, so `\src` is refused just like
// `/src`. Two dots are refused even inside a name, as in `a..b`, while a lone dot is accepted.
TEST(ContextFolder, Normalisation) {
    const struct {
        const char* folder;
        bool accepted;
        const char* normalised;
    } cases[] = {
        {"", true, ""},         {"src", true, "src/"}, {"src/", true, "src/"}, {"src//", true, "src/"},
        {"a\\b", true, "a/b/"}, {".", true, "./"},     {"a\\", true, "a/"},    {"\\src", false, ""},
        {"/src", false, ""},    {"a..b", false, ""},   {"..", false, ""},      {"a/../b", false, ""},
    };
    for (const auto& c : cases) {
        std::string normalised = "unchanged";
        EXPECT_EQ(normaliseContextFolder(c.folder, normalised), c.accepted) << c.folder;
        // After a refusal the content of `normalised` is left open; only the return value counts.
        if (c.accepted) {
            EXPECT_EQ(normalised, c.normalised) << c.folder;
        }
    }
}

// The context tree reads its paging texts strictly: a malformed one is refused.
std::uint64_t treePaging(const HttpRequest& request, const JsonValue& payload, std::uint64_t fallback) {
    return readPagingText(RequestParameters(request, payload).get("page"), fallback, MalformedPaging::refuse);
}

// The number is read from the front: blanks and a sign may lead, and whatever follows the digits
// is dropped, so `3x` gives 3. A minus wraps in 64 bits, so `-1` gives 2^64 - 1, the same as the
// largest number accepted. One more, 18446744073709551616, is refused instead of wrapping, and so
// is text without digits where the number should start. Empty text gives the fallback, here 7.
TEST(ContextTreePaging, PaginationParam) {
    const struct {
        const char* text;
        std::uint64_t value;
    } cases[] = {
        {"", 7},
        {"0", 0},
        {"3x", 3},
        {" \t+12abc", 12},
        {"-1", ~std::uint64_t{0}},
        {"18446744073709551615", ~std::uint64_t{0}},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.query = std::string("page=") + c.text;
        EXPECT_EQ(treePaging(request, JsonValue(JsonObject{}), 7), c.value) << c.text;
    }
    for (const char* bad : {"abc", "-", "+", " x1", "18446744073709551616", "99999999999999999999"}) {
        HttpRequest request;
        request.query = std::string("page=") + bad;
        // Caught by hand rather than with EXPECT_THROW so that the message can be compared too.
        try {
            treePaging(request, JsonValue(JsonObject{}), 1);
            ADD_FAILURE() << bad;
        } catch (const ConfigError& error) {
            EXPECT_STREQ(error.what(), "Invalid pagination") << bad;
        }
    }
    // The payload is read when the query does not name the parameter.
    HttpRequest request;
    EXPECT_EQ(treePaging(request, parseJson("{\"page\":4}"), 1), 4U);
}

// Fixes the order of the checks: project, then folder, then paging. The first row breaks all three
// rules and reports only the project; the last breaks two and reports the folder.
TEST_F(ContextTreeTest, RefusalsBeforeReading) {
    const struct {
        const char* query;
        std::string_view project;
        const char* code;
    } cases[] = {
        {"folder=/src&page=abc", "", "project_required"},
        {"folder=%5Csrc", "p", "invalid_folder"},
        {"folder=/src", "p", "invalid_folder"},
        {"folder=a..b&page=abc", "p", "invalid_folder"},
    };
    for (const auto& c : cases) {
        const HttpResponse response = handleContextFiles(*store, c.project, request("GET", c.query), json("{}"));
        EXPECT_EQ(response.status, 400) << c.query;
        EXPECT_EQ(response.body, std::string("{\"code\":\"") + c.code + "\",\"ok\":false,\"source\":\"sqlite\"}");
    }
    // With project and folder in order, the malformed page is reached at last, and it leaves the
    // handler as an exception rather than as a 400 response.
    EXPECT_THROW(handleContextFiles(*store, "p", request("GET", "page=abc"), json("{}")), ConfigError);
}

// Pages are held to 1..1000000 and page sizes to 1..100, with 1 and 50 when nothing is asked.
// Out-of-range numbers are clamped, not refused: `-1` is first read as 2^64 - 1 and so lands on
// the upper limits, not the lower ones.
TEST_F(ContextTreeTest, PageClamps) {
    const struct {
        const char* query;
        std::uint64_t page;
        std::uint64_t pageSize;
    } cases[] = {
        {"", 1, 50},        {"page=0&pageSize=0", 1, 1},           {"page=2000000&pageSize=500", 1000000, 100},
        {"page=3x", 3, 50}, {"page=-1&pageSize=-1", 1000000, 100},
    };
    for (const auto& c : cases) {
        const JsonValue reply = tree(c.query);
        EXPECT_EQ(unsignedMember(reply, "page"), c.page) << c.query;
        EXPECT_EQ(unsignedMember(reply, "pageSize"), c.pageSize) << c.query;
        // An empty store has 0 pages even though the page reported is at least 1. The 9 is a
        // fallback unlike the expected 0, so a missing member cannot pass for zero.
        EXPECT_EQ(unsignedMember(reply, "fileTotalPages", 9), 0U) << c.query;
    }
}

// 101 files at the default size of 50 need three pages, the last holding one file. The extra file
// below `src/lib/` tells the members that count direct files from those that cover the whole
// subtree.
TEST_F(ContextTreeTest, FilesArePagedInPathOrder) {
    for (int i = 0; i < 101; ++i) {
        char name[16];
        // The number is padded to three digits so that path order, which compares text, agrees
        // with the order of `i`; unpadded, `f10` would come before `f2`.
        std::snprintf(name, sizeof name, "f%03d.ts", i);
        file(std::to_string(i), std::string("src/") + name, 2);
    }
    file("sub", "src/lib/x.ts", 5);

    const JsonValue first = tree("folder=src");
    EXPECT_EQ(stringMember(first, "folderPath"), "src/");
    // `fileTotal` leaves out `src/lib/x.ts`, while the counts below include it: 101 against 102.
    // The token total covers the subtree as well: 101 * 2 + 5 = 207.
    EXPECT_EQ(unsignedMember(first, "fileTotal"), 101U);
    EXPECT_EQ(unsignedMember(first, "fileTotalPages"), 3U);
    EXPECT_EQ(paths(first).size(), 50U);
    EXPECT_EQ(paths(first).front(), "src/f000.ts");
    EXPECT_EQ(paths(first).back(), "src/f049.ts");
    EXPECT_EQ(serializeJson(first.member("counts")), "{\"guidance\":0,\"map\":102,\"memory\":0,\"total\":102}");
    EXPECT_EQ(unsignedMember(first, "tokenTotal"), 207U);

    // The encoded folder decodes to `src//` and normalises to the same prefix as `src`.
    const JsonValue third = tree("folder=src%2F%2F&page=3");
    EXPECT_EQ(paths(third), std::vector<std::string>{"src/f100.ts"});

    // A page past the end is no error. It lists no files, but the folders and totals must not
    // depend on which page was asked for.
    const JsonValue beyond = tree("folder=src&page=4");
    EXPECT_TRUE(beyond.member("files").asArray().empty());
    for (const char* member : {"fileTotal", "fileTotalPages", "folders", "counts", "tokenTotal"}) {
        EXPECT_EQ(serializeJson(beyond.member(member)), serializeJson(first.member(member))) << member;
    }
}

TEST_F(ContextTreeTest, FoldersFoldEverythingBelowThem) {
    file("1", "a/x.ts", 3);
    file("2", "a/b/y.ts", 4);
    // Deleted rows vanish from the listing, so folder `b` never appears; quarantined ones still
    // count, so `c` does.
    file("3", "b/z.ts", 1, ",\"status\":\"deleted\"");
    file("4", "c/z.ts", 1, ",\"status\":\"quarantined\"");
    put("context", "p", "{\"id\":\"5\",\"tokenCount\":50}");               // no filePath
    put("context", "q", "{\"id\":\"6\",\"filePath\":\"a/q.ts\"}");         // another project
    file("7", "a/", 2, ",\"tokenizedFile\":\"big\",\"language\":\"ts\"");  // equals the folder
    // A folder entry carries the updatedAt of its last row in path order.
    exec("UPDATE records SET body=json_set(body,'$.updatedAt','last') WHERE id='1'");
    exec("UPDATE records SET body=json_set(body,'$.updatedAt','mid') WHERE id='2'");
    // With no `updatedAt` in its last row, folder `c` must report null rather than drop the
    // member.
    exec("UPDATE records SET body=json_remove(body,'$.updatedAt') WHERE id='4'");

    // Folder `a` folds ids 1, 2 and 7: 3 + 4 + 2 = 9 tokens. In path order they are `a/`,
    // `a/b/y.ts`, `a/x.ts`, so the time comes from id 1, although id 7 was stored last. With `c`
    // the total is 10; the 50 tokens of the row without a path are left out.
    const JsonValue root = tree("");
    EXPECT_EQ(stringMember(root, "folderPath"), "");
    EXPECT_EQ(serializeJson(root.member("folders")),
              "[{\"itemCount\":3,\"name\":\"a\",\"tokenTotal\":9,\"updatedAt\":\"last\"},"
              "{\"itemCount\":1,\"name\":\"c\",\"tokenTotal\":1,\"updatedAt\":null}]");
    EXPECT_EQ(unsignedMember(root, "fileTotal", 9), 0U);
    EXPECT_EQ(unsignedMember(root, "fileTotalPages", 9), 0U);
    EXPECT_EQ(unsignedMember(root.member("counts"), "total"), 4U);
    EXPECT_EQ(unsignedMember(root, "tokenTotal"), 10U);

    // A path equal to the prefix is a direct file of that folder, not a subfolder with an empty
    // name.
    const JsonValue a = tree("folder=a");
    EXPECT_EQ(paths(a), (std::vector<std::string>{"a/", "a/x.ts"}));
    const JsonValue& entry = a.member("files").asArray().at(0);
    // The stored text `big` is not passed on: the listing gives null for `tokenizedFile`, while
    // `language` comes through.
    EXPECT_TRUE(entry.member("tokenizedFile").isNull());
    EXPECT_EQ(stringMember(entry, "language"), "ts");
    EXPECT_EQ(stringMember(entry, "id"), "7");
    EXPECT_EQ(stringMember(entry, "projectId"), "p");
    EXPECT_EQ(serializeJson(a.member("folders")),
              "[{\"itemCount\":1,\"name\":\"b\",\"tokenTotal\":4,\"updatedAt\":\"mid\"}]");
}

// Token counts are summed as numbers: counts near the top of the unsigned
// range add up past it instead of wrapping round to a small total.
TEST_F(ContextTreeTest, TokenTotalsNeverWrap) {
    const std::string largest = "\"18446744073709551615\"";  // read from text: 2^64 - 1
    put("context", "p", "{\"id\":\"1\",\"filePath\":\"a/x.ts\",\"tokenCount\":" + largest + "}");
    put("context", "p", "{\"id\":\"2\",\"filePath\":\"a/y.ts\",\"tokenCount\":" + largest + "}");
    // A file at the root adds to the overall total but to no folder, so both sums are checked.
    // Wrapped to 64 bits, the folder's sum would have been 2^64 - 2.
    file("3", "z.ts", 2);
    // Twice 2^64 - 1 (plus 2), as the nearest double: 2^65.
    const JsonValue root = tree("");
    EXPECT_EQ(serializeJson(root.member("folders")),
              "[{\"itemCount\":2,\"name\":\"a\",\"tokenTotal\":36893488147419103232,\"updatedAt\":" +
                  serializeJson(store->getRecord("context", "p", "2").member("updatedAt")) + "}]");
    EXPECT_EQ(serializeJson(root.member("tokenTotal")), "36893488147419103232");
}

// The successor is the least string above every string with the prefix, and so the open upper end
// of a folder's range. It raises the last byte by one, `/` to `0`; a trailing 0xFF cannot be
// raised, so it is dropped and the byte before it raised, giving `b` for `a` plus 0xFF. An empty
// result means there is no upper end.
TEST(ContextFolder, PrefixSuccessor) {
    const struct {
        std::string prefix;
        std::string successor;
    } cases[] = {
        {"src/", "src0"}, {"a/b/", "a/b0"}, {"", ""},
        {"a\xFF", "b"},   {"\xFF\xFF", ""}, {"\xC3\xA9/", std::string("\xC3\xA9") + '0'},
    };
    for (const auto& c : cases) EXPECT_EQ(contextPrefixSuccessor(c.prefix), c.successor) << c.prefix;
}

// A folder is the range of paths that begin with its prefix, read in path
// order straight from the context path index: no sort, no other project.
TEST_F(ContextTreeTest, FolderIsAPathRangeReadInIndexOrder) {
    // The root needs a statement of its own: its prefix is empty, so there are no bounds to bind
    // and the index is narrowed by project alone.
    for (bool root : {true, false}) {
        const std::string plan = queryPlan(contextTreeRowsSql(root));
        EXPECT_NE(plan.find("USING INDEX context_file_path"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
        // SQLite's plan writes `>` for an inclusive lower bound too, so the text fits a range that
        // contains the prefix itself.
        EXPECT_NE(plan.find(root ? "(project=?)" : "(project=? AND <expr>>? AND <expr><?)"), std::string::npos) << plan;
    }

    // The paths crowd the ends of the range from `src/` up to, but not including, `src0`: `src/`
    // is the first inside, `src0` the first outside, and `src` and `sr/c.ts` sort below it.
    file("1", "src/a.ts");
    file("2", "src/");
    file("3", "src0");
    file("4", "srcx/b.ts");
    file("5", "src");
    file("6", "sr/c.ts");
    file("7", "src/z/deep.ts");
    file("8", "\u00e9t\u00e9/x.ts");
    file("9", "\u00e9t\u00e9s/y.ts");
    put("context", "p", "{\"id\":\"10\",\"filePath\":5}");  // not text: a root file, as ever
    put("context", "q", "{\"id\":\"11\",\"filePath\":\"src/other.ts\"}");

    const JsonValue src = tree("folder=src");
    EXPECT_EQ(paths(src), (std::vector<std::string>{"src/", "src/a.ts"}));
    EXPECT_EQ(serializeJson(src.member("folders").asArray().at(0).member("name")), "\"z\"");
    EXPECT_EQ(unsignedMember(src.member("counts"), "total"), 3U);

    // The accented folder shows that the range works on UTF-8 bytes, and that `étés/`, which
    // shares the letters but not the slash, stays out.
    EXPECT_EQ(paths(tree("folder=%C3%A9t%C3%A9")), std::vector<std::string>{"\xC3\xA9t\xC3\xA9/x.ts"});
    const JsonValue root = tree("");
    EXPECT_EQ(paths(root), (std::vector<std::string>{"5", "src", "src0"}));
    EXPECT_EQ(unsignedMember(root.member("counts"), "total"), 10U);
    // The numeric path is listed as a file called `5`, which does not make `5` a folder.
    EXPECT_TRUE(tree("folder=5").member("files").asArray().empty());
}

// `kind` picks the rows listed (developer notes or the rest) with their
// totals; the counts always cover the whole folder.
TEST_F(ContextTreeTest, KindListsGuidanceOrMapWhileCountsCoverEveryRow) {
    const std::string note = ",\"contextScope\":\"developerOverride\"";
    file("1", "docs/rules.md", 10, note);
    file("2", "docs/api.md", 20);
    file("3", "docs/guides/style.md", 30, note);
    file("4", "docs/guides/intro.md", 40);
    // The scope is compared with case, so this row counts as map: 2 guidance and 3 map rows in
    // all.
    file("5", "docs/other.md", 50, ",\"contextScope\":\"DeveloperOverride\"");  // not the exact scope

    // Tokens follow the rows listed: 10 + 30 = 40 for guidance, 20 + 40 + 50 = 110 for map, 150
    // together. An unmatched kind such as `memory` filters nothing and lists the same as no kind.
    const struct {
        const char* kind;
        std::vector<std::string> files;
        const char* folders;
        std::uint64_t tokenTotal;
    } cases[] = {
        {"",
         {"docs/api.md", "docs/other.md", "docs/rules.md"},
         "[{\"itemCount\":2,\"name\":\"guides\",\"tokenTotal\":70,\"updatedAt\":\"t3\"}]",
         150},
        {"kind=guidance",
         {"docs/rules.md"},
         "[{\"itemCount\":1,\"name\":\"guides\",\"tokenTotal\":30,\"updatedAt\":\"t3\"}]",
         40},
        {"kind=map",
         {"docs/api.md", "docs/other.md"},
         "[{\"itemCount\":1,\"name\":\"guides\",\"tokenTotal\":40,\"updatedAt\":\"t4\"}]",
         110},
        {"kind=memory",
         {"docs/api.md", "docs/other.md", "docs/rules.md"},
         "[{\"itemCount\":2,\"name\":\"guides\",\"tokenTotal\":70,\"updatedAt\":\"t3\"}]",
         150},
    };
    // Stamps each row with its own id, so a folder's `updatedAt` names the row it came from.
    // `intro.md` (id 4) sorts before `style.md` (id 3), so the unfiltered folder shows `t3`, and
    // `t4` once guidance is filtered out.
    exec("UPDATE records SET body=json_set(body,'$.updatedAt','t'||id) WHERE kind='context'");
    for (const auto& c : cases) {
        const std::string query = std::string("folder=docs&") + c.kind;
        const JsonValue reply = tree(query);
        EXPECT_EQ(paths(reply), c.files) << query;
        EXPECT_EQ(unsignedMember(reply, "fileTotal"), c.files.size()) << query;
        EXPECT_EQ(serializeJson(reply.member("folders")), c.folders) << query;
        EXPECT_EQ(unsignedMember(reply, "tokenTotal"), c.tokenTotal) << query;
        EXPECT_EQ(serializeJson(reply.member("counts")), "{\"guidance\":2,\"map\":3,\"memory\":0,\"total\":5}")
            << query;
    }
    // A kind with nothing in the folder lists nothing but still counts it all.
    file("6", "lib/x.ts", 5);
    const JsonValue lib = tree("folder=lib&kind=guidance");
    EXPECT_TRUE(lib.member("files").asArray().empty());
    EXPECT_TRUE(lib.member("folders").asArray().empty());
    EXPECT_EQ(unsignedMember(lib, "tokenTotal", 9), 0U);
    EXPECT_EQ(serializeJson(lib.member("counts")), "{\"guidance\":0,\"map\":1,\"memory\":0,\"total\":1}");
}

}  // namespace
}  // namespace tarnwick::server
