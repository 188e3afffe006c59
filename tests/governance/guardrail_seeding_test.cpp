/*
 * Runs the default-guardrail seeding against a real store and checks the rows it leaves behind.
 * Expected ids are recomputed here from their hash inputs, so a change to the id scheme shows up
 * as a failure rather than moving both sides together. The tests go from id derivation, through
 * the exact stored text and the write order, to what a second seeding does with rows that were
 * edited or deleted. Throughout, the twelve decisions hold positions 0 to 11 in rule-table order
 * and the receipt rule comes after them.
 */
#include "server/governance/guardrail_seeding.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/governance/guardrail_rules.h"
#include "server/store/statement.h"
#include "tests/store/store_test_support.h"

namespace tarnwick::server {
namespace {

using testing::StoreTest;

// SHA-256 in hex has 64 digits; the first 32 keep 128 bits of it.
std::string first32(const std::string& text) { return sha256Hex(text).substr(0, 32); }

class SeedingTest : public StoreTest {
public:
    // Public, so the case tables' lambdas can use them through a SeedingTest&.
    using StoreTest::exec;
    using StoreTest::store;

    // Seeding runs inside a transaction opened by the caller, and the commit comes before any test
    // reads the rows.
    void seed(std::string_view project, bool force) {
        Transaction transaction(store->connection());
        seedDefaultDecisions(*store, project, force);
        transaction.commit();
    }

    // Reads the raw body column instead of a parsed record, so member order and spacing can be
    // compared too. A missing row gives an empty string.
    std::string storedText(std::string_view kind, std::string_view id) {
        Statement statement(store->connection(), "SELECT body FROM records WHERE kind=? AND id=?");
        bindText(statement.handle, 1, kind);
        bindText(statement.handle, 2, id);
        return statement.step() ? columnText(statement.handle) : std::string();
    }

    // The stored text with its createdAt and updatedAt values replaced by "T".
    std::string withoutTimes(std::string text) {
        // Both times are taken from the text as it was before any replacement, so changing
        // createdAt first cannot disturb the lookup of updatedAt.
        const JsonValue body = parseJson(text);
        for (const char* member : {"createdAt", "updatedAt"}) {
            const std::string quoted = "\"" + stringMember(body, member) + "\"";
            const std::size_t at = text.find(std::string("\"") + member + "\":" + quoted);
            EXPECT_NE(at, std::string::npos) << member;
            // The offset steps over the quoted name and the colon: for createdAt that is 9 + 3 =
            // 12 characters, which lands on the value's opening quote.
            if (at != std::string::npos) text.replace(at + std::string(member).size() + 3, quoted.size(), "\"T\"");
        }
        return text;
    }

    // Position i belongs to rule i of the default table; the order and index checks below depend
    // on that.
    std::vector<std::string> decisionIds(std::string_view project) {
        std::vector<std::string> ids;
        for (const GuardrailRule& rule : defaultGuardrailRules()) ids.push_back(defaultDecisionId(project, rule.id));
        return ids;
    }
};

TEST_F(SeedingTest, DerivedIds) {
    const std::string decision = defaultDecisionId("p1", "delete-action");
    EXPECT_EQ(decision, first32("p1:delete-action"));
    // Ids are chained: the condition id hashes the decision id, not the project, so it changes
    // whenever the decision id does.
    EXPECT_EQ(defaultConditionId(decision), first32(decision + ":condition"));
    EXPECT_EQ(defaultReceiptRuleId("p1"), first32("p1:receipt-rule"));

    std::set<std::string> ids;
    for (const char* project : {"p1", "p2"}) {
        for (const std::string& id : decisionIds(project)) ids.insert(id);
        ids.insert(defaultReceiptRuleId(project));
    }
    // Two projects with 12 decisions and 1 receipt rule each make 2 * 13 = 26 ids. A smaller set
    // would mean that two of them collide.
    EXPECT_EQ(ids.size(), 26u);
}

TEST_F(SeedingTest, StoredTextOfTheFirstDecisionAndTheReceiptRule) {
    seed("p1", false);
    const std::string decision = first32("p1:delete-action");
    const std::string condition = first32(decision + ":condition");
    const std::string message =
        "This would permanently remove a project item. Confirm the exact removal before continuing.";
    // Members stand in alphabetical order at each level. The message occurs three times, and the
    // decision id and the condition id twice each, so these copies have to agree.
    const std::string expectedDecision =
        R"({"accountId":")" + store->accountId +
        R"(","action":"ask","conditions":[{"fact":"tool.deleteAction",)"
        R"("fail":{"stop":true},"id":")" +
        condition +
        R"(","name":"Removal request","operator":"equals",)"
        R"("pass":{"action":"ask","message":")" +
        message +
        R"(","stop":true},"value":true}],"createdAt":"T",)"
        R"("decisionId":")" +
        decision +
        R"(","defaultFail":{"stop":true},"defaultPass":{"action":"ask",)"
        R"("message":")" +
        message + R"("},"description":"Default Tarnwick project guardrail.","id":")" + decision + R"(","message":")" +
        message +
        R"(","name":"do not permanently remove project items","priority":960,)"
        R"("projectId":"p1","restoreStrategy":"default:delete-action","rootConditionId":")" +
        condition +
        R"(","scope":[],"scopeMode":"global","status":"active","strictness":"normal","trigger":"any_action",)"
        R"("updatedAt":"T"})";
    EXPECT_EQ(withoutTimes(storedText("decisions", decision)), expectedDecision);

    const std::string rule = first32("p1:receipt-rule");
    const std::string expectedRule =
        R"({"accountId":")" + store->accountId + R"(","createdAt":"T","emailTargets":[],"id":")" + rule +
        R"(","logTargets":["local"],"name":"Project activity receipts","notifyTargets":[],"priority":100,)"
        R"("projectId":"p1","receiptRuleId":")" +
        rule +
        R"(","ruleTree":{"receipt":"audit"},"status":"active",)"
        R"("updatedAt":"T"})";
    EXPECT_EQ(withoutTimes(storedText("receiptRules", rule)), expectedRule);
}

TEST_F(SeedingTest, WritesInTableOrderAndListsByPriority) {
    seed("p1", false);
    EXPECT_EQ(queryInt("SELECT count(*) FROM records WHERE kind='decisions' AND project='p1'"), 12);
    EXPECT_EQ(queryInt("SELECT count(*) FROM records WHERE kind='receiptRules' AND project='p1'"), 1);
    EXPECT_EQ(queryInt("SELECT count(*) FROM records"), 13);

    // Insertion order is the rowid order: the decisions in table order, the receipt rule last.
    std::vector<std::string> written;
    {
        // Without ORDER BY rowid SQLite promises no particular order, and the comparison with the
        // table order would mean nothing.
        Statement statement(store->connection(), "SELECT id FROM records ORDER BY rowid");
        while (statement.step()) written.push_back(columnText(statement.handle));
    }
    std::vector<std::string> expected = decisionIds("p1");
    expected.push_back(defaultReceiptRuleId("p1"));
    EXPECT_EQ(written, expected);

    std::vector<std::string> listed;
    for (const JsonValue& body : store->listRecords("decisions", "p1", 100, 0)) {
        listed.push_back(stringMember(body, "restoreStrategy"));
    }
    const auto& rules = defaultGuardrailRules();
    std::vector<std::string> byPriority;
    // Rows are counted from 1, hence the row - 1. Table row 4 is listed first and row 1 only
    // fifth, which shows that listing does not follow insertion order.
    for (int row : {4, 5, 9, 8, 1, 2, 3, 7, 6, 10, 11, 12}) byPriority.push_back("default:" + rules[row - 1].id);
    EXPECT_EQ(listed, byPriority);
    // Priority is stored as a number, but stringMember hands it back as text.
    EXPECT_EQ(stringMember(store->listRecords("decisions", "p1", 1, 0)[0], "priority"), "1410");
}

TEST_F(SeedingTest, ExistingRowsAreKeptWithoutForceAndRewrittenWithIt) {
    // Every stored default gets a marker member; a row that is written again loses it.
    struct Case {
        const char* what;
        std::function<void(SeedingTest&)> change;
        bool force;
        std::set<std::size_t> rewritten;  // indexes 0-11 decisions, 12 the receipt rule
        std::function<void(SeedingTest&)> verify = nullptr;
    };
    auto deleteRows = [](std::vector<std::size_t> which) {
        // The index list is captured by value because the returned lambda outlives the call that
        // received it.
        return [which](SeedingTest& test) {
            std::vector<std::string> ids = test.decisionIds("p1");
            ids.push_back(defaultReceiptRuleId("p1"));
            for (std::size_t index : which) {
                test.store->deleteRecord(index == 12 ? "receiptRules" : "decisions", "p1", ids[index]);
            }
        };
    };
    const std::set<std::size_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Case cases[] = {
        {"a second seeding writes nothing", [](SeedingTest&) {}, false, {}},
        {"an edited default stays",
         [](SeedingTest& test) {
             test.exec("UPDATE records SET body=json_set(body,'$.status','disabled') WHERE id='" +
                       test.decisionIds("p1")[2] + "'");
         },
         false,
         {},
         [](SeedingTest& test) {
             EXPECT_EQ(stringMember(test.store->getRecord("decisions", "p1", test.decisionIds("p1")[2]), "status"),
                       "disabled");
         }},
        {"a deleted one returns", deleteRows({3}), false, {3}},
        {"a missing receipt rule alone", deleteRows({12}), false, {12}},
        {"missing decisions beside a kept receipt rule", deleteRows({0, 11}), false, {0, 11}},
        {"force rewrites all thirteen", [](SeedingTest&) {}, true, all},
        {"force after an edit and a deletion", deleteRows({5}), true, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM records");
        seed("p1", false);
        // These two edits mark all thirteen rows after the first seeding. A row that is written
        // again loses the marker and the year 2000 creation time, while a kept row still has both.
        exec("UPDATE records SET body=json_set(body,'$.marker',1)");
        exec("UPDATE records SET body=json_set(body,'$.createdAt','2000-01-01T00:00:00.000Z')");
        c.change(*this);
        seed("p1", c.force);

        std::vector<std::string> ids = decisionIds("p1");
        ids.push_back(defaultReceiptRuleId("p1"));
        EXPECT_EQ(queryInt("SELECT count(*) FROM records"), 13);
        for (std::size_t index = 0; index < ids.size(); ++index) {
            const JsonValue body = store->getRecord(index == 12 ? "receiptRules" : "decisions", "p1", ids[index]);
            // Fatal, because the checks below need a record; a missing row ends the whole test,
            // including the remaining cases.
            ASSERT_TRUE(body.isObject()) << index;
            if (c.rewritten.count(index) != 0) {
                EXPECT_TRUE(body.member("marker").isNull()) << index;
                EXPECT_EQ(stringMember(body, "status"), "active") << index;
                // Equal times show that a rewritten row starts afresh instead of carrying over its
                // old creation time.
                EXPECT_EQ(stringMember(body, "createdAt"), stringMember(body, "updatedAt")) << index;
            } else {
                EXPECT_FALSE(body.member("marker").isNull()) << index;
                EXPECT_EQ(stringMember(body, "createdAt"), "2000-01-01T00:00:00.000Z") << index;
            }
        }
        // Runs after the second seeding, so the edited row is seen as that seeding left it: its
        // status must still be disabled.
        if (c.verify) c.verify(*this);
    }
}

TEST_F(SeedingTest, OtherRecordsOfTheProjectAreNotTouched) {
    JsonObject own = parseJson(R"({"id":"mine","name":"own rule","priority":5})").asObject();
    store->putRecord("decisions", "p1", own, false);
    const std::string before = storedText("decisions", "mine");
    // Force is the stronger case: it rewrites the defaults, yet a decision under a different id
    // must keep its text unchanged, times included.
    seed("p1", true);
    EXPECT_EQ(storedText("decisions", "mine"), before);
    // The project's own decision plus the 12 defaults.
    EXPECT_EQ(queryInt("SELECT count(*) FROM records WHERE kind='decisions'"), 13);
}

}  // namespace
}  // namespace tarnwick::server
