/*
 * Checks how the recall index is kept in step with pathways, and how session support is counted
 * and deleted. `PathwayIndex::replace` only notes a change; `write` then removes the pathway's old
 * rows and inserts the new one, so a test looks at the table after `write`. Rows are seeded
 * straight into `recall_index` and counted with SQL, so the expected state does not rest on the
 * code under test. Most tests plant rows of a neighbouring project, user or id, which must
 * survive.
 */
#include "server/context/memory_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <string>
#include <vector>

#include "server/context/session_memory.h"
#include "tests/context/context_test_support.h"

namespace tarnwick::server {
namespace {

class MemoryIndexTest : public testing::ContextStoreTest {
protected:
    // `where` is pasted into the statement as it stands, so it must be a complete SQL condition;
    // `1` counts the whole table.
    std::int64_t rows(const std::string& where) { return queryInt("SELECT count(*) FROM recall_index WHERE " + where); }
};

// Texts whose rows must be found however the full-text query reads them.
const std::string kTexts[] = {
    "deploy with care",
    "say \"hello\" twice",
    "a AND b OR NOT c",
    "NEAR(x y) col:value ^start prefix*",
    "!!! ??? ...",
    "日本語のテキスト",
    "Ünïcödé façade",
    std::string("before\0after", 12),
    "",
    std::string(kMaxMemoryTextBytes / 8, 'w') + std::string(kMaxMemoryTextBytes - kMaxMemoryTextBytes / 8, ' '),
};

// Each way a pathway's rows are found: looked up by its text, one pathway a
// write; all pathways in one write, where the token-less texts among them
// send every pathway to the one scan; looked up with no time left, so that
// the scan finds them all.
TEST_F(MemoryIndexTest, ReplaceLeavesExactlyThePathwaysOwnRow) {
    struct Mode {
        const char* what;
        bool together;
        std::chrono::microseconds budget;
    };
    const Mode modes[] = {
        {"looked up", false, kPathwayLookupBudget},
        {"together, scanned", true, kPathwayLookupBudget},
        {"out of time, scanned", false, std::chrono::microseconds::zero()},
    };
    for (const Mode& mode : modes) {
        // The modes share one store and reuse the same ids, so each has to start from an empty
        // index.
        exec("DELETE FROM recall_index");
        // One index object serves every write of the mode, which also shows that it can be used
        // again after `write`.
        PathwayIndex index(*store, mode.budget);
        const auto pathway = [](int n) { return "pw" + std::to_string(n); };
        int n = 0;
        for (const std::string& text : kTexts) {
            const std::string id = pathway(++n);
            // Two stale rows of the pathway, and rows it must not touch: the
            // same id of another user and project, and another pathway whose
            // text holds this one's.
            indexRow("p", "u1", id, text);
            // The duplicate is deliberate: a replace that removed only the first match would leave
            // one stale row behind.
            indexRow("p", "u1", id, text);
            indexRow("p", "u2", id, text);
            indexRow("q", "u1", id, text);
            indexRow("p", "u1", id + "-other", "more " + text + " around");
        }
        // Notes pathways `first` to `last` without writing. When indexing, each is noted twice,
        // first as removed under another text, so the outcome must follow the later note. Ids
        // start at 1, hence `kTexts[i - 1]`.
        const auto note = [&](int first, int last, bool indexed) {
            for (int i = first; i <= last; ++i) {
                if (indexed) index.replace("p", "u1", pathway(i), "an earlier note", false);
                index.replace("p", "u1", pathway(i), kTexts[i - 1], indexed);
            }
        };
        // `own` counts the rows of the pathway in its project and user, `all` those with its id
        // anywhere. Five rows are seeded for each text: two stale, two with the same id elsewhere
        // and one under the `-other` id.
        const auto check = [&](int first, int last, std::int64_t own, std::int64_t all) {
            for (int i = first; i <= last; ++i) {
                const std::string of = "id='" + pathway(i) + "'";
                EXPECT_EQ(rows("project='p' AND user='u1' AND " + of), own) << mode.what << " " << i;
                EXPECT_EQ(rows(of), all) << mode.what << " " << i;
                EXPECT_EQ(rows("id='" + pathway(i) + "-other'"), 1) << mode.what << " " << i;
            }
        };
        const int count = static_cast<int>(std::size(kTexts));
        for (int i = 1; i <= count; ++i) {
            const int last = mode.together ? count : i;
            note(i, last, true);
            // Both stale rows are still there, as noting a change must not touch the table.
            EXPECT_EQ(rows("project='p' AND user='u1' AND id='" + pathway(i) + "'"), 2) << "nothing before write()";
            index.write();
            // After indexing, one own row and the two of the other user and project make 3; after
            // removal only those two are left.
            check(i, last, 1, 3);
            note(i, last, false);
            index.write();
            check(i, last, 0, 2);
            // Ends the loop after one round when all pathways were written together; otherwise
            // `last` equals `i` and nothing changes.
            i = last;
        }
    }
}

// Texts made against the index lookups are all written by one request:
// texts without tokens, texts holding NUL bytes, and distinct texts sharing
// their longest tokens with half the index. What such a request costs
// against an ordinary one is measured by the ingest benchmark.
TEST_F(MemoryIndexTest, TextsMadeAgainstTheLookupsAreAllWrittenInOneRequest) {
    // One transaction for the 5000 inserts, since SQLite would otherwise commit each on its own.
    exec("BEGIN");
    for (int i = 0; i < 2500; ++i) {
        // Half the rows hold the same three long words and differ only in a short last token, so a
        // lookup by the longest tokens matches 2500 of them.
        indexRow("p", "u1", "old" + std::to_string(i), "deployment configuration environment m" + std::to_string(i));
        indexRow("p", "u1", "oth" + std::to_string(i), "w" + std::to_string(i) + " x" + std::to_string(i));
    }
    exec("COMMIT");

    struct Family {
        const char* what;
        std::string (*text)(int);
    };
    const Family families[] = {
        {"no token",
         [](int i) {
             return std::string(static_cast<std::size_t>(i % 40 + 1), '!') +
                    std::string(static_cast<std::size_t>(i / 40 + 1), '?');
         }},
        {"a NUL byte", [](int i) { return "fact " + std::to_string(i) + std::string(1, '\0') + "tail"; }},
        {"shared longest tokens", [](int i) { return "deployment configuration environment n" + std::to_string(i); }},
    };
    for (const Family& family : families) {
        exec("BEGIN");
        PathwayIndex index(*store);
        for (int i = 0; i < 300; ++i) index.replace("p", "u1", "new" + std::to_string(i), family.text(i), true);
        index.write();
        EXPECT_EQ(rows("id GLOB 'new*'"), 300) << family.what;
        EXPECT_EQ(rows("id GLOB 'old*' OR id GLOB 'oth*'"), 5000) << family.what;
        // Takes back the 300 new rows, so the next family meets the same 5000 and the count of
        // `new*` starts from zero.
        exec("ROLLBACK");
    }
}

// The query joins the longest distinct tokens, three at the most in these cases, each in quotes so
// that words like AND are not read as operators. Equal lengths keep text order: of `with` and
// `care`, `with` takes the third place. Spellings that differ in case stay separate, a NUL byte
// ends a token, and a text without tokens gives an empty query.
TEST_F(MemoryIndexTest, NarrowingQueries) {
    PathwayIndex index(*store);
    const std::pair<std::string, std::string> cases[] = {
        {"deploy", "\"deploy\""},
        {"a deploy with extraordinary care", "\"extraordinary\" AND \"deploy\" AND \"with\""},
        {"Care, care and CARE", "\"Care\" AND \"care\" AND \"CARE\""},
        {"x x x", "\"x\""},
        {"日本語 テキスト", "\"テキスト\" AND \"日本語\""},  // longest in bytes
        {"", ""},
        {"!!! ... ---", ""},
        {std::string("word\0word", 9), "\"word\""},
        {std::string("before\0after", 12), "\"before\" AND \"after\""},
    };
    for (const auto& [text, query] : cases) EXPECT_EQ(index.narrowingQuery(text), query) << text;
}

TEST_F(MemoryIndexTest, ABatchIsWrittenOnceEachPathway) {
    PathwayIndex index(*store);
    for (int report = 0; report < 3; ++report) index.replace("p", "u1", "pw", "the same fact", true);
    index.replace("p", "u1", "gone", "withdrawn fact", true);
    // The last note for a pathway decides, so the earlier request to index it leaves no row.
    index.replace("p", "u1", "gone", "withdrawn fact", false);
    index.write();
    EXPECT_EQ(rows("id='pw'"), 1);
    EXPECT_EQ(rows("id='gone'"), 0);
    index.write();  // nothing noted since
    EXPECT_EQ(rows("1"), 1);
}

// Support is kept per project, pathway and user. A session reported again does not raise the
// count, and the same session under another user starts a count of its own.
TEST_F(MemoryIndexTest, SupportCountsDistinctSessions) {
    EXPECT_EQ(addPathwaySupport(*store, "p", "pw", "u1", "s1"), 1U);
    EXPECT_EQ(addPathwaySupport(*store, "p", "pw", "u1", "s1"), 1U);
    EXPECT_EQ(addPathwaySupport(*store, "p", "pw", "u1", "s2"), 2U);
    EXPECT_EQ(addPathwaySupport(*store, "p", "pw", "u2", "s1"), 1U);
    EXPECT_EQ(addPathwaySupport(*store, "q", "pw", "u1", "s3"), 1U);
}

// In a scope, an absent user or session list means no restriction, whereas an empty list matches
// nothing and deletes nothing. Confusing the two would wipe a user's support when no session is
// named.
TEST_F(MemoryIndexTest, SupportDeletesByScope) {
    struct Case {
        const char* what;
        MemoryScope scope;
        const char* left;
    };
    const Case cases[] = {
        {"the project", {"p", std::nullopt, std::nullopt}, "q/u1/s1"},
        {"one user", {"p", "u1", std::nullopt}, "p/u2/s1 q/u1/s1"},
        {"listed sessions of a user", {"p", "u1", std::vector<std::string>{"s2", "s9"}}, "p/u1/s1 p/u2/s1 q/u1/s1"},
        {"a session of any user", {"p", std::nullopt, std::vector<std::string>{"s1"}}, "p/u1/s2 q/u1/s1"},
        {"no session listed", {"p", "u1", std::vector<std::string>{}}, "p/u1/s1 p/u1/s2 p/u2/s1 q/u1/s1"},
        {"a session holding a NUL names no other",
         {"p", "u1", std::vector<std::string>{std::string("s1\0x", 4), std::string("s2\0", 3)}},
         "p/u1/s1 p/u1/s2 p/u2/s1 q/u1/s1"},
    };
    for (const Case& c : cases) {
        exec("DELETE FROM memory_support");
        exec(
            "INSERT INTO memory_support VALUES('p','a','u1','s1'),('p','b','u1','s2'),('p','a','u2','s1'),"
            "('q','a','u1','s1')");
        deleteMemorySupport(*store, c.scope);
        std::string left;
        // Sorted so that the joined text is the same on every run. The local `rows` hides the
        // fixture's function of that name inside the loop.
        Statement rows(store->connection(), "SELECT project||'/'||user||'/'||session FROM memory_support ORDER BY 1");
        while (rows.step()) left += (left.empty() ? "" : " ") + columnText(rows.handle);
        EXPECT_EQ(left, c.left) << c.what;
    }
}

// A row is unbacked when its project has no pathway record with its id. The first call is held to
// `u1` and takes only `gone`; the second covers all users of `p` and takes `gone2`. `gone3` has no
// record either, but belongs to `q` and stays.
TEST_F(MemoryIndexTest, UnbackedRowsGoByProjectAndUser) {
    put("pathways", "p", R"({"id":"kept"})");
    indexRow("p", "u1", "kept", "kept text");
    indexRow("p", "u1", "gone", "orphan one");
    indexRow("p", "u2", "gone2", "orphan two");
    indexRow("q", "u1", "gone3", "orphan three");

    deleteUnbackedIndexRows(*store, "p", std::string_view("u1"));
    EXPECT_EQ(rows("1"), 3);
    EXPECT_EQ(rows("id='gone'"), 0);
    deleteUnbackedIndexRows(*store, "p", std::nullopt);
    EXPECT_EQ(rows("1"), 2);
    EXPECT_EQ(rows("id='kept'") + rows("id='gone3'"), 2);
}

// Unlike `PathwayIndex`, which leaves other users' rows alone, this clears the pathway's rows for
// all users of the project and then writes at most one, for the user given.
TEST_F(MemoryIndexTest, ModerationReplacesTheRowsOfEveryUser) {
    indexRow("p", "u1", "pw", "text");
    indexRow("p", "u2", "pw", "text");
    indexRow("q", "u1", "pw", "text");
    reindexModeratedPathway(*store, "p", "u1", "pw", "text", true);
    EXPECT_EQ(rows("project='p' AND id='pw'"), 1);
    EXPECT_EQ(rows("project='p' AND user='u1' AND id='pw'"), 1);
    reindexModeratedPathway(*store, "p", "u1", "pw", "text", false);
    EXPECT_EQ(rows("project='p'"), 0);
    EXPECT_EQ(rows("project='q'"), 1);
}

}  // namespace
}  // namespace tarnwick::server
