// The session memory of "contextIngest" over loopback: memory records,
// pathways with their support and index rows, savings events, the memory
// clear and its refusals.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "server/context/memory_moderation.h"
#include "server/context/session_memory.h"
#include "server/core/digest.h"
#include "tests/api/ingest_test_support.h"

namespace tarnwick::server {
namespace {

using testing::json;
using testing::jsonOf;
using testing::WireReply;

// The id follows from project, user, key and text, in this order. The session is no part of it, so
// several sessions stating one fact meet in a single pathway, while another user or another key
// makes a new one.
std::string pathwayId(const std::string& user, const std::string& key, const std::string& text,
                      const std::string& project = "p1") {
    return derivedId({project, user, key, text});
}

class SessionMemoryIngest : public testing::IngestApi {
protected:
    // A context report of p1 carrying `members` (JSON text without braces,
    // single quotes for double); each report is made unique so that none is
    // taken for a duplicate.
    std::string report(const std::string& members) {
        // Empty `members` get no comma, so the first report of a test would read
        // {"projectId":"p1","n":1}. The counter goes up before use and is never set back within a
        // test.
        return json("{'projectId':'p1','n':" + std::to_string(++reports_) + (members.empty() ? "" : ",") + members +
                    "}");
    }
    // One memory entry of `user`'s `session` stating `facts` (a JSON array
    // text), with `more` members.
    std::string facts(const std::string& user, const std::string& session, const std::string& factsJson,
                      const std::string& more = "") {
        // `more` is pasted directly after the facts array and must bring its own leading comma, as
        // in ",'status':'rejected'".
        return report("'memories':[{'userId':'" + user + "','sessionKeyHash':'" + session +
                      "','memoryFacts':" + factsJson + more + "}]");
    }
    // `key` has to be the member the text was reported under, since the same text under
    // memoryDecisions has a different id. A pathway that does not exist reads as null.
    JsonValue pathway(const std::string& user, const std::string& text, const std::string& key = "memoryFacts") {
        return record("pathways", pathwayId(user, key, text));
    }
    std::int64_t indexRows(const std::string& id) {
        return count("SELECT count(*) FROM recall_index WHERE id='" + id + "'");
    }
    // Calls the handler in process instead of over the wire, so it takes the store hold itself and
    // gives it up on return. A failed ASSERT ends only this helper; the calling test runs on.
    void moderate(const std::string& id, const std::string& action) {
        const StoreHold hold(api.store());
        HttpRequest request;
        request.method = "POST";
        request.query = "memoryId=" + id + "&action=" + action;
        ASSERT_EQ(handleMemory(api.store(), "p1", request, JsonValue(JsonObject{})).status, 200);
    }

    int reports_ = 0;
};

TEST_F(SessionMemoryIngest, SupportCountsDistinctSessionsOfOneUser) {
    const std::string fact = "deploys go out on tuesdays";
    const std::string id = pathwayId("u1", "memoryFacts", fact);

    // The fact stands twice in one entry, yet it gives one pathway with support 1, because support
    // counts sessions and not mentions.
    const JsonValue first = accepted(client("contextIngest", facts("u1", "s1", "['" + fact + "','" + fact + "']")));
    EXPECT_EQ(first.member("memories").asNumber(0), 1);
    EXPECT_EQ(first.member("memorySessions").asNumber(0), 1);
    // A memory record is identified by project, user and session, so a later report of the same
    // session lands on the same record.
    const std::string memoryId = derivedId({"p1", "u1", "s1"});
    JsonValue stored = record("pathways", id);
    // These members are taken out so that all the rest of the record can be compared as one exact
    // text.
    for (const char* stamp : {"accountId", "createdAt", "updatedAt"}) stored.mutableObject().erase(stamp);
    // `memoryId` repeats the pathway's own id, while `sourceMemoryId` points to the memory record
    // of the session that told it. `contextRefs` is null because the entry brought none.
    EXPECT_EQ(serializeJson(stored),
              json("{'contextRefs':null,'id':'" + id + "','memoryId':'" + id + "','memoryText':'" + fact +
                   "','memoryType':'memoryFacts','projectId':'p1','sessionKeyHash':'s1','sourceMemoryId':'" + memoryId +
                   "','status':'candidate','strength':0.6386294361119891,'supportCount':1,'userId':'u1'}"));
    const JsonValue memory = record("memory", memoryId);
    EXPECT_EQ(memory.member("userId").asString(), "u1");
    EXPECT_EQ(memory.member("sessionKeyHash").asString(), "s1");

    accepted(client("contextIngest", facts("u1", "s1", "['" + fact + "']")));
    EXPECT_EQ(pathway("u1", fact).member("supportCount").asNumber(0), 1) << "the same session again";

    // A second session raises support from 1 to 2, which turns the candidate stable and raises its
    // strength. The pathway also takes this entry's context references, and its source moves to
    // the record of s2.
    accepted(client("contextIngest", facts("u1", "s2", "['" + fact + "']", ",'contextRefs':['src/a.cpp']")));
    const JsonValue twice = pathway("u1", fact);
    EXPECT_EQ(twice.member("supportCount").asNumber(0), 2);
    EXPECT_EQ(twice.member("status").asString(), "stable");
    EXPECT_EQ(serializeJson(twice.member("strength")), "0.7197224577336219");
    EXPECT_EQ(serializeJson(twice.member("contextRefs")), R"(["src/a.cpp"])");
    EXPECT_EQ(twice.member("sourceMemoryId").asString(), derivedId({"p1", "u1", "s2"}));
    EXPECT_EQ(indexRows(id), 1) << "one index row per pathway, however often it is reported";

    // Another user's session with the same text: another pathway.
    accepted(client("contextIngest", facts("u2", "s1", "['" + fact + "']"), projectKey1, clientKey2));
    // The session hash s1 is the same as u1's, but the user is part of the id, so this report adds
    // nothing to u1's support, which stays at 2.
    const JsonValue theirs = pathway("u2", fact);
    EXPECT_NE(theirs.member("id").asString(), id);
    EXPECT_EQ(theirs.member("supportCount").asNumber(0), 1);
    EXPECT_EQ(pathway("u1", fact).member("supportCount").asNumber(0), 2);
}

TEST_F(SessionMemoryIngest, WhichTextsMakePathways) {
    // One text is exactly at the limit and the other one byte over it. The first is stored; the
    // second is dropped whole, not shortened.
    const std::string longest(kMaxMemoryTextBytes, 'a');
    const std::string tooLong(kMaxMemoryTextBytes + 1, 'b');
    const std::string entry =
        "'memories':[{'userId':'u1','sessionKeyHash':'s1','memorySummary':'a summary',"
        "'memoryFacts':['a fact',5,'',null,'" +
        longest + "','" + tooLong +
        "'],"
        "'memoryDecisions':'a fact','memoryConstraints':'','memoryOpenQuestions':['why'],"
        "'memoryNextSteps':{'no':'object'}}]";
    accepted(client("contextIngest", report(entry)));
    // The five are the summary, `a fact` and the longest text as facts, `a fact` again as a
    // decision, and the open question. The number, the empty strings, the null, the text over the
    // limit and the object make none, and none of them causes the report to be refused.
    EXPECT_EQ(records("pathways"), 5);
    EXPECT_TRUE(pathway("u1", "a summary", "memorySummary").isObject());
    EXPECT_TRUE(pathway("u1", "a fact").isObject());
    EXPECT_TRUE(pathway("u1", "a fact", "memoryDecisions").isObject()) << "a text alone counts as an array of one";
    EXPECT_TRUE(pathway("u1", "why", "memoryOpenQuestions").isObject());
    EXPECT_TRUE(pathway("u1", longest).isObject());
    EXPECT_TRUE(pathway("u1", tooLong).isNull());
    EXPECT_EQ(count("SELECT count(*) FROM recall_index"), 5);
}

TEST_F(SessionMemoryIngest, WithdrawnPathwaysKeepTheirStatusAndStayUnindexed) {
    // The status given with the entry goes to both the memory record and its pathway, and a
    // rejected pathway gets no index row from the start.
    accepted(client("contextIngest", facts("u1", "s1", "['keep secrets out of logs']", ",'status':'rejected'")));
    const std::string rejected = pathwayId("u1", "memoryFacts", "keep secrets out of logs");
    EXPECT_EQ(record("pathways", rejected).member("status").asString(), "rejected");
    EXPECT_EQ(record("memory", derivedId({"p1", "u1", "s1"})).member("status").asString(), "rejected");
    EXPECT_EQ(indexRows(rejected), 0);

    accepted(client("contextIngest", facts("u1", "s1", "['run the linter']")));
    const std::string quarantined = pathwayId("u1", "memoryFacts", "run the linter");
    // The index row must exist first, otherwise the zero after the quarantine would prove nothing.
    ASSERT_EQ(indexRows(quarantined), 1);
    moderate(quarantined, "quarantine");
    EXPECT_EQ(indexRows(quarantined), 0);

    // With s1 these sessions bring the quarantined pathway to support 3. Two sessions are enough
    // to make an ordinary pathway stable, so an unchanged status shows that withdrawal outranks
    // support, although the support is still counted.
    for (const char* session : {"s2", "s3"}) {
        accepted(client("contextIngest", facts("u1", session, "['keep secrets out of logs','run the linter']")));
    }
    EXPECT_EQ(record("pathways", quarantined).member("status").asString(), "quarantined");
    EXPECT_EQ(record("pathways", quarantined).member("supportCount").asNumber(0), 3);
    EXPECT_EQ(record("pathways", rejected).member("status").asString(), "rejected");
    // Neither count can be negative, so a sum of 0 means that both pathways are out of the index.
    EXPECT_EQ(indexRows(quarantined) + indexRows(rejected), 0);

    // Trusted again by moderation, the next report sets it by its support.
    moderate(quarantined, "trust");
    // The report after the trust action is what settles the status: it becomes `stable` by
    // support, and the pathway is back in the index with one row.
    accepted(client("contextIngest", facts("u1", "s4", "['run the linter']")));
    EXPECT_EQ(record("pathways", quarantined).member("status").asString(), "stable");
    EXPECT_EQ(indexRows(quarantined), 1);
}

TEST_F(SessionMemoryIngest, EntrySourcesAndSkippedEntries) {
    struct Case {
        const char* what;
        const char* members;
        double memories;
        const char* sessions;  // session hashes of the memory records written, in order of their ids
    };
    // Three lists are tried in turn: `memories`, then the snapshot's `memories`, then the sessions
    // of `sessionMemory`, and only the first one with entries is used. The single `memory` object
    // is added to whichever list was taken, so a and d give 2. The session may also be spelt
    // `session_key_hash`.
    const Case cases[] = {
        {"memories first", "'memories':[{'sessionKeyHash':'a'}],'snapshot':{'memories':[{'sessionKeyHash':'b'}]}", 1,
         "a"},
        {"the snapshot's when memories is empty",
         "'memories':[],'snapshot':{'memories':[{'sessionKeyHash':'b'}]},'sessionMemory':{'sessions':[{'sessionKeyHash'"
         ":'c'}]}",
         1, "b"},
        {"the sessions of sessionMemory last", "'sessionMemory':{'sessions':[{'sessionKeyHash':'c'}]}", 1, "c"},
        {"memory is always added", "'memories':[{'sessionKeyHash':'a'}],'memory':{'session_key_hash':'d'}", 2, "a d"},
        {"entries without a session or no object are skipped",
         "'memories':[{'memoryFacts':['lost']},'text',3,{'sessionKeyHash':''},{'sessionKeyHash':'e'}],'memory':[1]", 1,
         "e"},
    };
    for (const Case& c : cases) {
        // Records of the case before would otherwise still be there and appear in the session list
        // read below.
        exec("DELETE FROM records WHERE kind='memory'");
        // The entries name no user, so the report's own `userId` stands in for all of them.
        const JsonValue reply = accepted(client("contextIngest", report("'userId':'u1'," + std::string(c.members))));
        EXPECT_EQ(reply.member("memories").asNumber(-1), c.memories) << c.what;
        std::string sessions;
        {
            // The block ends the statement and then the hold before the next case sends its
            // request.
            const StoreHold hold(api.store());
            Statement rows(api.store().connection(),
                           "SELECT json_extract(body,'$.sessionKeyHash') FROM records WHERE "
                           "kind='memory' ORDER BY json_extract(body,'$.sessionKeyHash')");
            while (rows.step()) sessions += (sessions.empty() ? "" : " ") + columnText(rows.handle);
        }
        EXPECT_EQ(sessions, c.sessions) << c.what;
    }
    // An entry without a session is skipped together with its facts, so no pathway is left without
    // a source.
    EXPECT_TRUE(pathway("u1", "lost").isNull());
}

TEST_F(SessionMemoryIngest, EntryUsers) {
    // The owner may store any user's memory, the entry's own user first.
    accepted(owner("contextIngest", report("'userId':'u5','memories':[{'sessionKeyHash':'s','user_id':'u6',"
                                           "'memoryFacts':'owned'},{'sessionKeyHash':'t','memoryFacts':'owned'}]")));
    // The entry's `user_id` u6 goes before the report's u5; only the second entry, which names
    // nobody, falls back to u5. The same text under two users makes two pathways.
    EXPECT_TRUE(pathway("u6", "owned").isObject());
    EXPECT_TRUE(pathway("u5", "owned").isObject());
    // A client's entries that name nobody take the payload's user.
    accepted(client("contextIngest", report("'userId':'u1','memories':[{'sessionKeyHash':'s','memoryFacts':'mine'}]")));
    EXPECT_TRUE(pathway("u1", "mine").isObject());
    EXPECT_EQ(record("memory", derivedId({"p1", "u1", "s"})).member("userId").asString(), "u1");
}

TEST_F(SessionMemoryIngest, SavingsEventsAreStoredWhenClearingToo) {
    // Of the four events only sv1 is stored: the others have no id, are no object or have an empty
    // id. The stored event also loses its `projectKey` member.
    const std::string savings =
        "'sessionMemory':{'savingsEvents':[{'id':'sv1','tokensAvoided':40,"
        "'projectKey':'leak'},{'tokensAvoided':1},'x',{'id':''}]}";
    const JsonValue reply =
        accepted(client("contextIngest", report("'memoryCleared':true,'userId':'u1','memoryClearScope':'user',"
                                                "'memories':[{'sessionKeyHash':'s1','memoryFacts':'not stored'}]," +
                                                savings)));
    // The default of -1 keeps a missing count apart from a real 0. A clearing report does not
    // store the memories it carries, though its savings events are kept.
    EXPECT_EQ(reply.member("memories").asNumber(-1), 0);
    EXPECT_TRUE(reply.member("memoryCleared").asBool(false));
    EXPECT_EQ(records("savings"), 1);
    EXPECT_EQ(record("savings", "sv1").member("tokensAvoided").asNumber(0), 40);
    EXPECT_TRUE(record("savings", "sv1").member("projectKey").isNull());
    EXPECT_EQ(records("memory") + records("pathways"), 0);
}

class MemoryClear : public SessionMemoryIngest {
protected:
    // The base set-up has to come first, because seeding already sends reports through the running
    // API.
    void SetUp() override {
        SessionMemoryIngest::SetUp();
        seed();
    }
    // Memory of two users, from nothing.
    void seed() {
        // Support and index rows live in tables of their own, so they are emptied along with the
        // records; rows left from an earlier case would spoil the counts.
        for (const char* table : {"memory_support", "recall_index"}) exec(std::string("DELETE FROM ") + table);
        exec("DELETE FROM records WHERE kind IN ('memory','pathways')");
        accepted(client("contextIngest", facts("u1", "s1", "['alpha fact']")));
        // s2 repeats alpha and so becomes its latest source, which decides what a clear by session
        // removes. The support rows are then alpha from s1 and s2, beta from s2, and u2's alpha.
        accepted(client("contextIngest", facts("u1", "s2", "['alpha fact','beta fact']")));
        accepted(client("contextIngest", facts("u2", "s1", "['alpha fact']"), projectKey1, clientKey2));
        // u1: sessions s1, s2; pathways alpha (last told by s2) and beta;
        // u2: session s1, pathway alpha. Four support rows, three index rows.
        ASSERT_EQ(count("SELECT count(*) FROM memory_support"), 4);
    }
    // What is left: memory records, pathways, support rows, index rows.
    std::string left() {
        return std::to_string(records("memory")) + " " + std::to_string(records("pathways")) + " " +
               std::to_string(count("SELECT count(*) FROM memory_support")) + " " +
               std::to_string(count("SELECT count(*) FROM recall_index"));
    }
};

TEST_F(MemoryClear, EachFormClearsItsOwnScope) {
    struct Case {
        const char* what;
        bool byOwner;
        const char* members;
        // To be read against the seeded state "3 3 4 3": three memory records, three pathways,
        // four support rows and three index rows.
        const char* left;
    };
    // Clearing s2 removes its memory record, its two support rows, and both of u1's pathways,
    // because s2 told them last; alpha goes although s1 also supports it. That leaves "2 1 2 1",
    // with the 7 in the list ignored. Clearing s1 instead takes one record and one support row but
    // no pathway, giving "2 3 3 3": the list outranks the project scope, and u2's own s1 stays.
    const Case cases[] = {
        {"the user's memory", false, "'userId':'u1','memoryClearScope':'user'", "1 1 1 1"},
        {"the listed sessions of the user", false, "'userId':'u1','memoryClearSessionKeyHashes':['s2',7]", "2 1 2 1"},
        {"a listed session holding a NUL clears no other session", false,
         "'userId':'u1','memoryClearSessionKeyHashes':['s2\\u0000x','s1\\u0000']", "3 3 4 3"},
        {"the listed sessions, the scope aside", true,
         "'userId':'u1','memoryClearScope':'project','memoryClearSessionKeyHashes':['s1']", "2 3 3 3"},
        {"the whole project", true, "'userId':'u1','memoryClearScope':'project'", "0 0 0 0"},
    };
    for (const Case& c : cases) {
        // Every case starts from the full state, as the clear before it may have removed anything
        // up to the whole project.
        seed();
        const std::string body = report("'memoryCleared':true," + std::string(c.members));
        const WireReply reply = c.byOwner ? owner("contextIngest", body) : client("contextIngest", body);
        EXPECT_TRUE(accepted(reply).member("memoryCleared").asBool(false)) << c.what;
        EXPECT_EQ(left(), c.left) << c.what;
    }
}

// Before the clear alpha had the support of s1 and s2. If their support rows outlived the clear,
// the report from s3 would bring the count to 3 and not to 1. u2's pathway for the same text is
// outside the user scope and keeps its support.
TEST_F(MemoryClear, AClearedFactStartsAgainAtSupportOne) {
    accepted(client("contextIngest", report("'memoryCleared':true,'userId':'u1','memoryClearScope':'user'")));
    accepted(client("contextIngest", facts("u1", "s3", "['alpha fact']")));
    const JsonValue alpha = pathway("u1", "alpha fact");
    EXPECT_EQ(alpha.member("supportCount").asNumber(0), 1);
    EXPECT_EQ(alpha.member("status").asString(), "candidate");
    EXPECT_EQ(pathway("u2", "alpha fact").member("supportCount").asNumber(0), 1);
}

TEST_F(MemoryClear, RefusalsKeepNothingOfTheRequest) {
    // These members come before the refused part of each report. The file and the savings event
    // would leave records behind if a request were stored in part before its refusal.
    const std::string kept =
        "'workspaceId':'w1','files':[{'id':'f1','path':'kept.cpp'}],"
        "'sessionMemory':{'savingsEvents':[{'id':'sv9','tokensAvoided':3}]},";
    struct Case {
        const char* what;
        bool byOwner;
        std::string members;
        int status;
    };
    // A clear needs both a user and a known scope, even from the owner. The text '1' counts as a
    // set flag, since that case is refused for its scope with 403. Listing sessions does not lift
    // the ban on a client's project scope, although for the owner the list decides what is
    // cleared. One bad entry refuses the whole report, including the entry before it.
    const Case cases[] = {
        {"a clear without a user", true, "'memoryCleared':true,'memoryClearScope':'user'", 400},
        {"a clear without a scope", false, "'memoryCleared':true,'userId':'u1'", 400},
        {"a clear with another scope", false, "'memoryCleared':true,'userId':'u1','memoryClearScope':'team'", 400},
        {"a client clearing the project", false, "'memoryCleared':'1','userId':'u1','memoryClearScope':'project'", 403},
        {"a client clearing the project by sessions", false,
         "'memoryCleared':true,'userId':'u1','memoryClearScope':'project','memoryClearSessionKeyHashes':['s1']", 403},
        {"a client storing another user's entry", false,
         "'memories':[{'sessionKeyHash':'s1'},{'userId':'u2','sessionKeyHash':'s9','memoryFacts':'x'}]", 400},
        {"a client's entry naming no user at all", false, "'memories':[{'sessionKeyHash':'s9'}]", 400},
        {"a record over the store's limit", false,
         "'memories':[{'userId':'u1','sessionKeyHash':'s9','notes':'" + std::string(1100000, 'n') + "'}]", 400},
    };
    for (const Case& c : cases) {
        const std::string before = footprint();
        // Built once, outside the loop, so both attempts send the same `n` and the same bytes. A
        // refused report must not be remembered as received, or the second attempt would be
        // answered as a duplicate instead of refused again.
        const std::string body = report(kept + c.members);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const WireReply reply = c.byOwner ? owner("contextIngest", body) : client("contextIngest", body);
            EXPECT_EQ(reply.status, c.status) << c.what << " " << reply.body;
            // Only the ownership refusal names its reason, in both members. The 400 cases share
            // one fixed body, so the reply does not tell which rule was broken.
            if (c.status == 403) {
                EXPECT_EQ(jsonOf(reply).member("code").asString(), "server_owner_required") << c.what;
                EXPECT_EQ(jsonOf(reply).member("error").asString(), "server_owner_required") << c.what;
            } else {
                EXPECT_EQ(reply.body, kRejected) << c.what;
            }
        }
        // Compared after both attempts, so a change made by either of them shows.
        EXPECT_EQ(footprint(), before) << c.what;
        EXPECT_TRUE(record("context", "f1").isNull()) << c.what;
        EXPECT_TRUE(record("savings", "sv9").isNull()) << c.what;
    }
}

}  // namespace
}  // namespace tarnwick::server
