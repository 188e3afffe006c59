/*
 * Checks how a recall request becomes an ordered, limited list of pathways. The fixture writes
 * pathway records, index rows and source memories to one store, then sends JSON payloads in
 * project p and compares the replies. The tests go from query tokens through early refusals,
 * limits and team widening to the checks on memory, session and context, and the optional log.
 * State builds up inside a test, so a configuration or team written halfway affects the recalls
 * after it.
 */
#include "server/context/memory_recall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "server/core/json_serializer.h"
#include "tests/context/context_test_support.h"

namespace tarnwick::server {
namespace {

// Memory m1 is seeded because a pathway whose source memory is missing is dropped; pathways made
// without a memoryId rely on it.
class RecallTest : public testing::ContextStoreTest {
protected:
    void SetUp() override {
        ContextStoreTest::SetUp();
        memory("m1", false);
    }

    // A pathway of `user` derived from memory `memoryId`, indexed by its text.
    void pathway(const std::string& id, const std::string& user, const std::string& text,
                 const std::string& memoryId = "m1", const std::string& extra = "") {
        // A pathway needs both writes: the index row lets a query find the text, the record
        // supplies the body and status. The JSON is joined by hand, so texts must not hold quotes,
        // and `extra` must open with a comma.
        put("pathways", "p",
            "{\"id\":\"" + id + "\",\"userId\":\"" + user + "\",\"memoryText\":\"" + text + "\",\"sourceMemoryId\":\"" +
                memoryId + "\"" + extra + "}");
        indexRow("p", user, id, text);
    }

    // `wide` decides whether team mates may recall pathways drawn from this memory. A status such
    // as quarantined shuts them out for their owner too.
    void memory(const std::string& id, bool wide, const std::string& status = "active") {
        put("memory", "p",
            "{\"id\":\"" + id + "\",\"wide\":" + (wide ? "true" : "false") + ",\"status\":\"" + status + "\"}");
    }

    JsonValue recall(const std::string& payload) { return recallMemories(*store, "p", json(payload)); }

    static std::vector<std::string> ids(const JsonValue& reply) {
        std::vector<std::string> result;
        for (const JsonValue& item : reply.member("items").asArray()) {
            result.push_back(stringMember(item, "id"));
        }
        return result;
    }
};

// prefix followed by the number (built by appending: g++ 12 misreports
// `"literal" + std::to_string(i)` under -Wrestrict).
std::string numbered(std::string prefix, int i) {
    prefix.append(std::to_string(i));
    return prefix;
}

TEST(RecallQuery, TokensAndMatchExpression) {
    // A token is a run of at least two ASCII letters, digits or underscores, with its case kept.
    // Other bytes split: the accented letter ends caf, and the lone x in NEAR(x) is too short to
    // count.
    const struct {
        std::string query;
        std::vector<std::string> tokens;
    } cases[] = {
        {"fix login-page crash x", {"fix", "login", "page", "crash"}},
        {"a b, c! d?", {}},
        {"Snake_case42 and MiXeD Ab ab", {"Snake_case42", "and", "MiXeD", "Ab", "ab"}},
        {"caf\xC3\xA9 ok", {"caf", "ok"}},
        {"\"quoted\" OR NEAR(x)", {"quoted", "OR", "NEAR"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recallQueryTokens(c.query), c.tokens) << c.query;
    }
    // Each token is quoted, so OR or NEAR typed by a user is matched as a word and not read as an
    // operator of SQLite's full-text syntax.
    EXPECT_EQ(recallMatchExpression("fix login-page crash x"), "\"fix\" OR \"login\" OR \"page\" OR \"crash\"");

    std::string thirty;
    // Every word has at least two characters, so the cap alone cuts the list: the first 24 tokens,
    // w0 to w23, stay, and they need 23 separators.
    for (int i = 0; i < 30; ++i) thirty += numbered("w", i).append(" ");
    EXPECT_EQ(recallQueryTokens(thirty).size(), kRecallMaxQueryTokens);
    const std::string expression = recallMatchExpression(thirty);
    std::size_t separators = 0;
    for (std::size_t at = expression.find(" OR "); at != std::string::npos; at = expression.find(" OR ", at + 1)) {
        ++separators;
    }
    EXPECT_EQ(separators, 23U);
    EXPECT_EQ(recallQueryTokens(thirty).back(), "w23");

    const std::vector<std::string> single = recallQueryTokens(std::string(200000, 'a'));
    ASSERT_EQ(single.size(), 1U);
    EXPECT_EQ(single[0].size(), 200000U);
}

TEST(RecallQuery, TokenEstimate) {
    // Four bytes make a token, rounded up and never below one: 5 bytes give 2, 32 give 8, and
    // empty text still costs 1.
    EXPECT_EQ(recallTokenEstimate(""), 1U);
    EXPECT_EQ(recallTokenEstimate("abcd"), 1U);
    EXPECT_EQ(recallTokenEstimate("abcde"), 2U);
    EXPECT_EQ(recallTokenEstimate(std::string(32, 'x')), 8U);
}

TEST_F(RecallTest, EarlyReplies) {
    // This pathway would match the query, so the empty replies below come from the early checks
    // and not from a lack of candidates.
    pathway("a", "u1", "alpha memory");
    EXPECT_EQ(serializeJson(recall("{\"query\":\"alpha\"}")), "{\"items\":[],\"reason\":\"user_scope_required\"}");
    EXPECT_EQ(serializeJson(recall("{\"user_id\":\"\",\"userId\":\"\"}")),
              "{\"items\":[],\"reason\":\"user_scope_required\"}");
    put("recallConfig", "p", "{\"id\":\"default\",\"enabled\":false}");
    EXPECT_EQ(serializeJson(recall("{\"userId\":\"u1\",\"query\":\"alpha\"}")),
              "{\"items\":[],\"reason\":\"recall_disabled\"}");
    // The handler answers 200 even when recall is refused, so a caller must look at `reason`.
    const HttpResponse response = handleRecallPreview(*store, "p", json("{\"user_id\":\"u1\"}"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "{\"items\":[],\"reason\":\"recall_disabled\"}");
}

TEST_F(RecallTest, DefaultsAndReplyShape) {
    // Each text has 18 bytes and costs 5 tokens. Eight take 40 of the 1200 allowed, so the item
    // limit drops the last two.
    for (int i = 0; i < 10; ++i) pathway(numbered("p", i), "u1", numbered("shared topic word", i));
    const JsonValue reply = recall("{\"user_id\":\"u1\",\"queryText\":\"topic\",\"paths\":[\"a.ts\"]}");
    EXPECT_TRUE(reply.member("ok").asBool(false));
    EXPECT_EQ(reply.member("items").asArray().size(), kRecallDefaultTopK);
    EXPECT_EQ(serializeJson(reply.member("memories")), serializeJson(reply.member("items")));
    EXPECT_EQ(unsignedMember(reply, "droppedByCap"), 2U);
    EXPECT_EQ(unsignedMember(reply, "tokenBudget"), kRecallDefaultTokenBudget);
    EXPECT_EQ(stringMember(reply, "scope"), "user");
    EXPECT_EQ(stringMember(reply, "projectId"), "p");
    EXPECT_EQ(stringMember(reply, "source"), "sqlite");
    EXPECT_EQ(serializeJson(reply.member("paths")), "[\"a.ts\"]");
    const std::uint64_t sum = unsignedMember(reply, "tokenCount");
    EXPECT_EQ(unsignedMember(reply, "tokenEstimate"), sum);
    EXPECT_EQ(unsignedMember(reply, "injectedTokens"), sum);

    const JsonValue& item = reply.member("items").asArray().at(0);
    EXPECT_EQ(stringMember(item, "source"), "local_memory");
    EXPECT_EQ(stringMember(item, "scope"), "user");
    EXPECT_FALSE(item.member("stale").asBool(true));
    EXPECT_TRUE(item.member("kind").isNull());
    EXPECT_TRUE(item.member("corroborationCount").isNull());
    EXPECT_EQ(stringMember(item, "summary"), stringMember(item, "memoryText"));
    EXPECT_EQ(stringMember(item, "sourceMemoryId"), "m1");  // body members are carried

    // paths given as text is not echoed.
    EXPECT_EQ(serializeJson(recall("{\"userId\":\"u1\",\"query\":\"topic\",\"paths\":\"a.ts\"}").member("paths")),
              "[]");
}

TEST_F(RecallTest, ItemMembersOverrideBody) {
    // The body carries its own source, stale flag and token count to show that recall's values
    // win. The text has 5 bytes, so 2 tokens replace the stored 99.
    pathway("a", "u1", "alpha", "m1",
            ",\"memoryType\":\"decision\",\"supportCount\":3,\"source\":\"x\",\"stale\":true,"
            "\"tokenCount\":99");
    const JsonValue reply = recall("{\"userId\":\"u1\",\"query\":\"alpha\"}");
    const JsonValue& item = reply.member("items").asArray().at(0);
    EXPECT_EQ(stringMember(item, "kind"), "decision");
    EXPECT_EQ(unsignedMember(item, "corroborationCount"), 3U);
    EXPECT_EQ(stringMember(item, "source"), "local_memory");
    EXPECT_FALSE(item.member("stale").asBool(true));
    EXPECT_EQ(unsignedMember(item, "tokenCount"), 2U);
}

TEST_F(RecallTest, QueriesWithoutTokensAndEmptyQueries) {
    pathway("a", "u1", "alpha");
    pathway("b", "u1", "beta");
    // The query has text but no usable token. That gives an empty list and must not fall back to
    // the listing used for an empty query.
    const JsonValue none = recall("{\"userId\":\"u1\",\"query\":\"a b ! ? x\"}");
    EXPECT_TRUE(none.member("items").asArray().empty());
    EXPECT_EQ(unsignedMember(none, "droppedByCap", 99), 0U);

    // An empty query lists the most recently updated pathways instead.
    setUpdated("pathways", "p", "a", 2000);
    setUpdated("pathways", "p", "b", 1000);
    EXPECT_EQ(ids(recall("{\"userId\":\"u1\"}")), (std::vector<std::string>{"a", "b"}));
}

TEST_F(RecallTest, LongQueryReturnsNormally) {
    pathway("a", "u1", "alpha");
    std::string query(200000, 'a');
    EXPECT_TRUE(recall("{\"userId\":\"u1\",\"query\":\"" + query + "\"}").member("ok").asBool(false));
    std::string mixed;
    while (mixed.size() < 200000) mixed += "alpha-";
    const JsonValue reply = recall("{\"userId\":\"u1\",\"query\":\"" + mixed + "\"}");
    EXPECT_EQ(ids(reply), std::vector<std::string>{"a"});
}

TEST_F(RecallTest, ItemAndBudgetCaps) {
    // Each text is 9 or 10 bytes, so 3 tokens. Even 50 items cost 150, far below 1200, and the
    // item limit decides except where the budget is 0.
    for (int i = 0; i < 60; ++i) pathway(numbered("p", i), "u1", numbered("cap word", i));
    // Limits are clamped, not refused: 0 becomes 1, 500 becomes 50, a budget of 100000 becomes
    // 8192. The text 3 is read as a number, while many falls back to the default 8. A budget of 0
    // is kept and lets nothing in.
    const struct {
        const char* limits;
        std::size_t items;
        std::uint64_t reportedBudget;
    } cases[] = {
        {"\"limit\":0", 1, 1200},        {"\"limit\":\"3\"", 3, 1200},
        {"\"limit\":500", 50, 1200},     {"\"limit\":500,\"tokenBudget\":100000", 50, 8192},
        {"\"limit\":\"many\"", 8, 1200}, {"\"tokenBudget\":0", 0, 0},
    };
    for (const auto& c : cases) {
        const JsonValue reply = recall(std::string("{\"userId\":\"u1\",\"query\":\"cap\",") + c.limits + "}");
        EXPECT_EQ(reply.member("items").asArray().size(), c.items) << c.limits;
        EXPECT_EQ(unsignedMember(reply, "tokenBudget"), c.reportedBudget) << c.limits;
        EXPECT_EQ(unsignedMember(reply, "droppedByCap"), 60U - c.items) << c.limits;
    }

    // The project's recallConfig sets the defaults.
    put("recallConfig", "p", "{\"id\":\"default\",\"topK\":2,\"tokenBudget\":5000}");
    const JsonValue configured = recall("{\"userId\":\"u1\",\"query\":\"cap\"}");
    EXPECT_EQ(configured.member("items").asArray().size(), 2U);
    EXPECT_EQ(unsignedMember(configured, "tokenBudget"), 5000U);
}

TEST_F(RecallTest, BudgetWalkSkipsWhatDoesNotFit) {
    pathway("eight", "u1", std::string(32, 'e'));  // 8 tokens
    pathway("five", "u1", std::string(20, 'f'));   // 5 tokens
    pathway("two", "u1", std::string(8, 't'));     // 2 tokens
    // With no query the walk goes from the newest update to the oldest, so these times fix its
    // order.
    setUpdated("pathways", "p", "eight", 3000);
    setUpdated("pathways", "p", "five", 2000);
    setUpdated("pathways", "p", "two", 1000);
    const JsonValue reply = recall("{\"userId\":\"u1\",\"tokenBudget\":10}");
    // Eight takes 8 of the 10 and leaves 2. Five does not fit and is passed over, but the walk
    // goes on and two fills the rest.
    EXPECT_EQ(ids(reply), (std::vector<std::string>{"eight", "two"}));
    EXPECT_EQ(unsignedMember(reply, "tokenCount"), 10U);
    EXPECT_EQ(unsignedMember(reply, "droppedByCap"), 1U);
}

TEST_F(RecallTest, TeamWidening) {
    memory("wideMemory", true);
    memory("narrowMemory", false);
    // m1 is not wide, yet the owner recalls this pathway: width matters for other users.
    pathway("own", "u1", "team topic own", "m1");
    pathway("mateWide", "u2", "team topic wide", "wideMemory");
    pathway("mateNarrow", "u2", "team topic narrow", "narrowMemory");
    pathway("leaver", "u3", "team topic leaver", "wideMemory");
    pathway("stranger", "u4", "team topic stranger", "wideMemory");
    // An entry without a status, like u2, is an active member. A removed entry does not count, nor
    // does a bare text entry such as u4.
    put("teams", "p",
        "{\"id\":\"t1\",\"members\":[{\"userId\":\"u1\"},{\"userId\":\"u2\"},"
        "{\"userId\":\"u3\",\"status\":\"removed\"},\"u4\"]}");
    put("teams", "p", "{\"id\":\"t2\",\"members\":[{\"userId\":\"u4\"},{\"userId\":\"u5\"}]}");
    // The requester's own membership there is inactive: the team does not count.
    pathway("formerTeam", "u6", "team topic former", "wideMemory");
    put("teams", "p", "{\"id\":\"t3\",\"members\":[{\"userId\":\"u1\",\"status\":\"disabled\"},{\"userId\":\"u6\"}]}");

    // Configured scope "user": a team request still recalls only own pathways.
    JsonValue reply = recall("{\"userId\":\"u1\",\"query\":\"topic\",\"scope\":\"team\"}");
    EXPECT_EQ(ids(reply), std::vector<std::string>{"own"});
    EXPECT_EQ(stringMember(reply, "scope"), "team");
    EXPECT_EQ(stringMember(reply.member("items").asArray().at(0), "scope"), "team");

    put("recallConfig", "p", "{\"id\":\"default\",\"scope\":\"team\"}");
    reply = recall("{\"userId\":\"u1\",\"query\":\"topic\"}");
    // Grouped by user id in byte order; a mate's memory must be wide.
    EXPECT_EQ(ids(reply), (std::vector<std::string>{"own", "mateWide"}));
    // mateNarrow is reached through an active mate and then dropped for its memory, so it counts.
    // Users outside the set give no candidates and are not counted.
    EXPECT_EQ(unsignedMember(reply, "droppedByCap"), 1U);
    EXPECT_EQ(stringMember(reply, "scope"), "team");

    // A payload scope other than "team" does not widen; an empty one is taken
    // as it is, not replaced by the configured scope.
    EXPECT_EQ(ids(recall("{\"userId\":\"u1\",\"query\":\"topic\",\"scope\":\"user\"}")),
              std::vector<std::string>{"own"});
    reply = recall("{\"userId\":\"u1\",\"query\":\"topic\",\"scope\":\"\"}");
    EXPECT_EQ(ids(reply), std::vector<std::string>{"own"});
    EXPECT_EQ(stringMember(reply, "scope", "x"), "");
}

TEST_F(RecallTest, TeamWideningStopsAtOneHundredUsers) {
    memory("wideMemory", true);
    put("recallConfig", "p", "{\"id\":\"default\",\"scope\":\"team\"}");
    std::string members = "[{\"userId\":\"u1\"}";
    for (int i = 0; i < 150; ++i) {
        char mate[8];
        // Three padded digits give the mates the same order by text as by number, so m098 is the
        // 99th either way.
        std::snprintf(mate, sizeof mate, "m%03d", i);
        members.append(",{\"userId\":\"").append(mate).append("\"}");
    }
    members.append("]");
    put("teams", "p", "{\"id\":\"big\",\"members\":" + members + "}");
    // The requester and the first 99 mates fill the set: m098 is the last in.
    pathway("last", "m098", "cap topic last", "wideMemory");
    pathway("beyond", "m099", "cap topic beyond", "wideMemory");
    EXPECT_EQ(ids(recall("{\"userId\":\"u1\",\"query\":\"topic\",\"scope\":\"team\"}")),
              std::vector<std::string>{"last"});
}

TEST_F(RecallTest, SourceMemoryStalenessAndSession) {
    memory("quarantinedMemory", false, "quarantined");
    pathway("noMemory", "u1", "probe one", "missing");
    pathway("badMemory", "u1", "probe two", "quarantinedMemory");
    // Made in session s1, so it is left out of a recall that names s1 and comes back in one that
    // names no session.
    pathway("ownSession", "u1", "probe three", "m1", ",\"sessionKeyHash\":\"s1\"");
    pathway("inactive", "u1", "probe four", "m1", ",\"status\":\"rejected\"");
    indexRow("p", "u1", "orphan", "probe orphan");  // its pathway record is gone
    // src/a.ts has the current hash h1, so fresh holds; its second reference has an empty path and
    // is ignored. src/b.ts belongs to a deleted record, so gone is stale although its hash h2
    // agrees.
    put("context", "p", "{\"id\":\"c1\",\"filePath\":\"src/a.ts\",\"sourceHash\":\"h1\"}");
    put("context", "p", "{\"id\":\"c2\",\"filePath\":\"src/b.ts\",\"sourceHash\":\"h2\",\"status\":\"deleted\"}");
    pathway(
        "fresh", "u1", "probe five", "m1",
        ",\"contextRefs\":[{\"path\":\"src/a.ts\",\"sourceHash\":\"h1\"},{\"filePath\":\"\",\"sourceHash\":\"x\"}]");
    pathway("changed", "u1", "probe six", "m1",
            ",\"contextRefs\":[{\"filePath\":\"src/a.ts\",\"sourceHash\":\"old\"}]");
    pathway("gone", "u1", "probe seven", "m1", ",\"contextRefs\":[{\"filePath\":\"src/b.ts\",\"sourceHash\":\"h2\"}]");

    JsonValue reply = recall("{\"userId\":\"u1\",\"query\":\"probe\",\"sessionKeyHash\":\"s1\"}");
    EXPECT_EQ(ids(reply), std::vector<std::string>{"fresh"});
    // The inactive and the missing pathway are no candidates at all; the
    // other five are dropped.
    EXPECT_EQ(unsignedMember(reply, "droppedByCap"), 5U);

    reply = recall("{\"userId\":\"u1\",\"query\":\"probe\"}");
    std::vector<std::string> found = ids(reply);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"fresh", "ownSession"}));
}

// Each context reference costs one seek in the context path index, never a
// walk over the project's files; the same path in another project or
// another kind does not count.
TEST_F(RecallTest, FreshnessIsOneIndexSeekPerReference) {
    // This reads SQLite's query plan text. An index on an expression is used when the query spells
    // the same expression, so rewriting one without the other could bring back a scan.
    const std::string plan = queryPlan(kRecallFreshContextSql);
    EXPECT_NE(plan.find("SEARCH records USING INDEX context_file_path (project=? AND <expr>=?)"), std::string::npos)
        << plan;

    // Same id, path and hash, but in project q and under kind notes. Recall must stay empty until
    // project p has its own context record.
    put("context", "q", "{\"id\":\"c1\",\"filePath\":\"src/a.ts\",\"sourceHash\":\"h1\"}");
    put("notes", "p", "{\"id\":\"c1\",\"filePath\":\"src/a.ts\",\"sourceHash\":\"h1\"}");
    pathway("elsewhere", "u1", "probe", "m1", ",\"contextRefs\":[{\"filePath\":\"src/a.ts\",\"sourceHash\":\"h1\"}]");
    EXPECT_TRUE(ids(recall("{\"userId\":\"u1\",\"query\":\"probe\"}")).empty());
    put("context", "p", "{\"id\":\"c1\",\"filePath\":\"src/a.ts\",\"sourceHash\":\"h1\"}");
    EXPECT_EQ(ids(recall("{\"userId\":\"u1\",\"query\":\"probe\"}")), std::vector<std::string>{"elsewhere"});
}

TEST_F(RecallTest, OptionalLog) {
    pathway("a", "u1", "alpha");
    recall("{\"userId\":\"u1\",\"query\":\"alpha\"}");
    EXPECT_EQ(queryInt("SELECT count(*) FROM records WHERE kind='recalls'"), 0);

    // Nothing matches here, yet the recall is logged with zero counts. The flag is taken as true
    // or as the text true.
    recall("{\"userId\":\"u1\",\"query\":\"nothing\",\"record\":true,\"scope\":\"odd\"}");
    recall("{\"userId\":\"u1\",\"query\":\"alpha\",\"record\":\"true\",\"sessionKeyHash\":\"s9\"}");
    const std::vector<JsonValue> logs = store->listRecords("recalls", "p", 10, 0);
    ASSERT_EQ(logs.size(), 2U);
    // The scope odd tells the two logs apart, so their order in the list does not matter.
    for (const JsonValue& log : logs) {
        EXPECT_EQ(stringMember(log, "userId"), "u1");
        EXPECT_EQ(stringMember(log, "projectId"), "p");
        EXPECT_EQ(stringMember(log, "id").size(), 32U);
        if (stringMember(log, "scope") == "odd") {
            EXPECT_EQ(unsignedMember(log, "itemCount", 9), 0U);
            EXPECT_EQ(unsignedMember(log, "tokenCount", 9), 0U);
            EXPECT_EQ(stringMember(log, "sessionKeyHash", "x"), "");
        } else {
            EXPECT_EQ(unsignedMember(log, "itemCount"), 1U);
            EXPECT_EQ(unsignedMember(log, "tokenCount"), 2U);
            EXPECT_EQ(stringMember(log, "sessionKeyHash"), "s9");
        }
    }
}

}  // namespace
}  // namespace tarnwick::server
