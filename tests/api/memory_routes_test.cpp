// The memory and recall settings routes over loopback, with memory filled
// the way client tools fill it: "contextIngest" reports of two users in two
// projects, and recalls logged through "memoryRecallPreview".

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/core/digest.h"
#include "server/core/json_serializer.h"
#include "server/governance/recall_insights.h"
#include "tests/api/ingest_test_support.h"

namespace tarnwick::server {
namespace {

using testing::codeOf;
using testing::json;
using testing::jsonOf;
using testing::WireReply;

// Memory counts by table, kind, project, user and session, as
// "kind|project|user|session" -> rows. Index rows take the session of the
// pathway they index ("orphan" when it is gone); support rows their own.
using Footprint = std::map<std::string, std::int64_t>;

// Adds to the ingest fixture the means to fill memory, photograph it as a Footprint, and wipe it.
// Tests take a footprint before a wipe, work out with expectedAfterWipe what must remain, and
// compare the two maps whole.
class MemoryRoutes : public testing::IngestApi {
protected:
    // A report of `user`'s `session` in `project` stating `facts` (single
    // quotes for double), with one savings event of that session.
    WireReply report(const std::string& project, const std::string& user, const std::string& session,
                     const std::string& facts, const std::string& more = "") {
        // The counter goes up here, before the body is built, so "n" below carries the same
        // number. The first report of s1 by u1 in p1 gets event id "sv-p1u1s11" and n 1, and no
        // two reports of one test have the same body or event id.
        const std::string event = "sv-" + project + user + session + std::to_string(++reports_);
        // `more` is spliced into the memories entry right after the facts, so it must start with a
        // comma. As json() turns every single quote into a double one, a fact cannot contain an
        // apostrophe.
        const std::string body =
            json("{'projectId':'" + project + "','n':" + std::to_string(reports_) + ",'memories':[{'userId':'" + user +
                 "','sessionKeyHash':'" + session + "','memoryFacts':" + facts + more +
                 "}],'sessionMemory':{'savingsEvents':[{'id':'" + event + "','userId':'" + user +
                 "','sessionKeyHash':'" + session + "','tokensAvoided':10}]}}");
        // The key and the client follow from the arguments: any user other than "u1" is sent with
        // the second client's key.
        return client("contextIngest", body, keyOf(project), user == "u1" ? clientKey1 : clientKey2);
    }
    // A recall of `user`'s `session` that is logged as a recalls record.
    void logRecall(const std::string& project, const std::string& user, const std::string& session) {
        const WireReply reply = client(
            "memoryRecallPreview",
            json("{'projectId':'" + project + "','sessionKeyHash':'" + session + "','query':'note','record':true}"),
            keyOf(project), user == "u1" ? clientKey1 : clientKey2);
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    // Any project other than "p1" gets p2's key.
    std::string keyOf(const std::string& project) const { return project == "p1" ? projectKey1 : projectKey2; }

    // Sessions s1 and s2 of u1 and s3 of u2, in both projects: a note of
    // each session, a fact shared by s1 and s2, a savings event and a
    // logged recall of each session.
    void fill() {
        // Six reports and six recalls in all. In each project, u1 states four facts of which two
        // are the same, and u2 states one.
        for (const std::string project : {"p1", "p2"}) {
            for (const auto& [user, session] :
                 std::vector<std::pair<std::string, std::string>>{{"u1", "s1"}, {"u1", "s2"}, {"u2", "s3"}}) {
                // Both sessions of u1 state the same text, which makes one pathway backed by two
                // sessions. A wipe of one session has to take away its support without touching
                // the other's.
                const std::string shared = user == "u1" ? ",'the shared fact'" : "";
                accepted(report(project, user, session, "['note of " + session + "'" + shared + "]"));
                logRecall(project, user, session);
            }
        }
    }

    // Three queries fill one map. Their keys cannot collide, since the first part is a record
    // kind, "support" or "index". The hold covers all three, so they are read under one hold of
    // the store.
    Footprint footprintNow() {
        Footprint rows;
        const StoreHold hold(api.store());
        // A missing userId or sessionKeyHash becomes an empty part, so a key still has four parts.
        // The index query uses a LEFT JOIN because an inner join would hide index rows that
        // outlived their pathway, which is a leftover a wipe must not cause.
        for (const char* sql :
             {"SELECT kind||'|'||project||'|'||coalesce(json_extract(body,'$.userId'),'')||'|'||"
              "coalesce(json_extract(body,'$.sessionKeyHash'),''), count(*) FROM records WHERE kind IN "
              "('memory','pathways','savings','recalls') GROUP BY 1",
              "SELECT 'support|'||project||'|'||user||'|'||session, count(*) FROM memory_support GROUP BY 1",
              "SELECT 'index|'||i.project||'|'||i.user||'|'||coalesce(json_extract(r.body,'$.sessionKeyHash'),"
              "'orphan'), count(*) FROM recall_index i LEFT JOIN records r ON r.kind='pathways' AND "
              "r.project=i.project AND r.id=i.id GROUP BY 1"}) {
            Statement rowsOf(api.store().connection(), sql);
            while (rowsOf.step()) rows[columnText(rowsOf.handle, 0)] = sqlite3_column_int64(rowsOf.handle, 1);
        }
        return rows;
    }

    // The query is appended as it stands, so callers pass it already encoded.
    WireReply wipe(const std::string& query) { return api.asOwner("DELETE", "adminProjectMemory?" + query); }

    // The id comes from project, user, member name and text, not from the session, so every
    // session of a user stating the same fact leads to the same record. The project is fixed to
    // p1.
    JsonValue supportOf(const std::string& user, const std::string& text) {
        return record("pathways", derivedId({"p1", user, "memoryFacts", text})).member("supportCount");
    }

    // Never reset within a test, not even where a test empties the tables between cases, so later
    // reports still differ from earlier ones.
    int reports_ = 0;
};

// What a wipe of p1 with the filters must leave: every other row as it was.
Footprint expectedAfterWipe(const Footprint& before, const std::string& user, const std::string& session) {
    // This works out the result from the map alone, without asking the store, so it does not
    // depend on how the route deletes.
    Footprint kept;
    for (const auto& [key, rows] : before) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        // Splits at the bars and keeps empty parts: "recalls|p1|u1|" gives "recalls", "p1", "u1"
        // and "". The part after the last bar is added once the loop ends, which is why parts[3]
        // exists for the keys footprintNow makes.
        for (std::size_t bar; (bar = key.find('|', start)) != std::string::npos; start = bar + 1) {
            parts.push_back(key.substr(start, bar - start));
        }
        parts.push_back(key.substr(start));
        // The filters narrow together, and an empty one matches everything. User u1 with session
        // s1 drops only rows that carry both; rows of p2 are kept whatever the filters say.
        const bool matches =
            parts[1] == "p1" && (user.empty() || parts[2] == user) && (session.empty() || parts[3] == session);
        if (!matches) kept[key] = rows;
    }
    return kept;
}

TEST_F(MemoryRoutes, WipeRemovesExactlyTheMatchingMemoryAndItsSupport) {
    struct Case {
        const char* what;
        std::string user;
        std::string session;
        // With u1's memory gone, the new session s9 is the only backer, which gives 1. After a
        // wipe of s1 alone, s2 and s9 back the fact, which gives 2.
        double supportAfter;  // of the shared fact reported again by a new session of u1
    };
    const std::vector<Case> cases = {
        {"no filter", "", "", 1},
        {"one user", "u1", "", 1},
        // s2 still backs the shared fact; only s1's support row goes.
        {"one session", "", "s1", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty memory, because rows left by the previous case would change
        // the support counts.
        exec(
            "DELETE FROM records WHERE kind IN ('memory','pathways','savings','recalls');"
            "DELETE FROM memory_support; DELETE FROM recall_index;");
        fill();
        const Footprint before = footprintNow();
        // These rows must exist before the wipe. Otherwise the comparison below could pass simply
        // because a table was never filled, or because p2 had nothing to spare.
        for (const char* present : {"memory|p1|u1|s1", "pathways|p1|u1|s2", "savings|p1|u2|s3", "recalls|p1|u1|s1",
                                    "support|p1|u1|s1", "index|p1|u1|s2", "memory|p2|u1|s1"}) {
            ASSERT_GT(before.count(present), 0u) << present;
        }

        // A filter is left out of the query altogether when empty. The third case sends
        // "projectId=p1&sessionKeyHash=s1".
        std::string query = "projectId=p1";
        if (!c.user.empty()) query += "&userId=" + c.user;
        if (!c.session.empty()) query += "&sessionKeyHash=" + c.session;
        const WireReply reply = wipe(query);
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.body, R"({"deleted":true,"ok":true,"source":"sqlite"})");
        // Comparing the whole maps finds both rows that should have gone and rows that should have
        // stayed.
        EXPECT_EQ(footprintNow(), expectedAfterWipe(before, c.user, c.session));

        // This report adds rows, so it must come after the footprint check. Stating the fact again
        // brings out support rows a wipe left behind, as they would raise the count.
        accepted(report("p1", "u1", "s9", "['the shared fact']"));
        EXPECT_EQ(supportOf("u1", "the shared fact").asNumber(0), c.supportAfter);
    }
}

TEST_F(MemoryRoutes, WipeFiltersComeFromTheQueryElseTheBodyAndAWipeOfNothingSucceeds) {
    fill();
    const Footprint before = footprintNow();
    // No query here, so project and user both come from the DELETE body.
    const WireReply body = api.asOwner("DELETE", "adminProjectMemory", json("{'projectId':'p1','userId':'u2'}"));
    ASSERT_EQ(body.status, 200) << body.body;
    EXPECT_EQ(footprintNow(), expectedAfterWipe(before, "u2", ""));

    const Footprint after = footprintNow();
    // Session s1 belongs to u1, so together with user u2 the filters match no row. Were they
    // joined with "or", this would remove memory of both users.
    const WireReply nothing = wipe("projectId=p1&userId=u2&sessionKeyHash=s1");
    EXPECT_EQ(nothing.status, 200);
    // "deleted" is true even when no row matched, so it does not tell whether anything was
    // removed.
    EXPECT_TRUE(jsonOf(nothing).member("deleted").asBool(false));
    EXPECT_EQ(footprintNow(), after);
}

TEST_F(MemoryRoutes, WipeRefusals) {
    fill();
    const Footprint before = footprintNow();

    // The record exists but its status is "deleted", and it must be answered like a project that
    // was never there.
    api.temp().put("projects", testing::object({{"id", "gone"}, {"status", "deleted"}}));
    const WireReply deleted = wipe("projectId=gone");
    EXPECT_EQ(deleted.status, 404);
    EXPECT_EQ(codeOf(deleted), "project_not_found");
    EXPECT_EQ(codeOf(wipe("projectId=nowhere")), "project_not_found");
    // Without a project the request is refused; it must not be taken as a wipe across all
    // projects.
    EXPECT_EQ(codeOf(wipe("")), "project_not_found");

    // Both keys are valid for p1, so the refusal comes from the caller not being the owner.
    const WireReply client = api.withApiKey("DELETE", "adminProjectMemory?projectId=p1", clientKey1, projectKey1);
    EXPECT_EQ(client.status, 403);
    EXPECT_EQ(codeOf(client), "server_owner_required");
    // One check after all the refusals is enough, since a row removed by any of them would show.
    EXPECT_EQ(footprintNow(), before);

    // Other methods are the admin list of the project's memory records.
    api.asOwner("GET", "adminProjectMemory?projectId=p1");
    // The replies are ignored on purpose. What counts is that only DELETE removes memory on this
    // route.
    api.asOwner("POST", "adminProjectMemory?projectId=p1");
    EXPECT_EQ(footprintNow(), before);
}

TEST_F(MemoryRoutes, AWipeThatFailsPartWayLeavesEverythingInPlace) {
    fill();
    const Footprint before = footprintNow();
    // A TEMP trigger exists only on the connection that made it, so it is created through exec, on
    // the store's own connection. RAISE(ABORT) fails the delete of a recalls row and undoes just
    // that statement, so anything the wipe had deleted earlier returns only if the whole
    // transaction is rolled back.
    exec(
        "CREATE TEMP TRIGGER stop_wipe BEFORE DELETE ON records WHEN old.kind='recalls' "
        "BEGIN SELECT RAISE(ABORT,'wipe stopped for the test'); END");
    const WireReply failed = wipe("projectId=p1");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(codeOf(failed), "storage_operation_failed");
    // The map must equal the one taken before, including the rows of kinds the trigger does not
    // stop.
    EXPECT_EQ(footprintNow(), before);

    // With the trigger gone the same wipe must succeed, which shows that the failure left the
    // store able to write.
    exec("DROP TRIGGER stop_wipe");
    EXPECT_EQ(wipe("projectId=p1").status, 200);
    EXPECT_EQ(footprintNow(), expectedAfterWipe(before, "", ""));
}

TEST_F(MemoryRoutes, SessionToggleSetsTheWideFlagOfTheCallersOwnSession) {
    accepted(report("p1", "u1", "s1", "['a note']"));
    accepted(report("p1", "u2", "s3", "['their note']"));
    // A session's memory record has an id made of project, user and session. The same session name
    // under another user or project is therefore a different record.
    const std::string mine = derivedId({"p1", "u1", "s1"});
    // Calls go out as u1, the default client; an empty projectKey means p1's key.
    auto toggle = [&](const std::string& route, const std::string& body, const std::string& projectKey = "") {
        return client(route, json(body), projectKey);
    };
    // Reads the record anew on each call, so the checks see what is stored at that moment.
    auto wide = [&]() { return record("memory", mine).member("wide"); };

    struct Refusal {
        const char* what;
        std::string route;
        std::string body;
        int status;
        const char* code;
        std::string projectKey = "";  // empty: p1's
    };
    // The hash counts only in the body. Another user's session is answered as not found, the same
    // as one that does not exist. The last case presents p2's own key, so what is refused is the
    // session and not the key.
    for (const Refusal& r : std::vector<Refusal>{
             {"no hash", "memorySessionToggle", "{'projectId':'p1','wide':true}", 400, "session_required"},
             {"hash in the query only", "memorySessionToggle?sessionKeyHash=s1", "{'projectId':'p1','wide':true}", 400,
              "session_required"},
             {"another user's session", "memorySessionToggle", "{'projectId':'p1','sessionKeyHash':'s3','wide':true}",
              404, "session_not_found"},
             {"the session in another project", "memorySessionToggle?projectId=p2",
              "{'sessionKeyHash':'s1','wide':true}", 404, "session_not_found", projectKey2},
         }) {
        const WireReply reply = toggle(r.route, r.body, r.projectKey);
        EXPECT_EQ(reply.status, r.status) << r.what;
        EXPECT_EQ(codeOf(reply), r.code) << r.what;
    }
    // "wide" is absent, not false, until the first accepted toggle, so null proves that no refusal
    // wrote to either user's record.
    EXPECT_TRUE(wide().isNull());
    EXPECT_TRUE(record("memory", derivedId({"p1", "u2", "s3"})).member("wide").isNull());

    // The text '1' is accepted and stored as the boolean true, which the serialised check below
    // tells apart from a stored "1".
    const WireReply on = toggle("memorySessionToggle", "{'projectId':'p1','sessionKeyHash':'s1','wide':'1'}");
    ASSERT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(on.body, R"({"ok":true,"source":"sqlite","updated":true})");
    EXPECT_EQ(serializeJson(wide()), "true");
    EXPECT_EQ(record("memory", mine).member("memoryFacts").asArray().size(), 1u) << "the rest of the record kept";

    // Leaving out "wide" stores false; the earlier true is not kept.
    accepted(toggle("memorySessionToggle", "{'projectId':'p1','sessionKeyHash':'s1'}"));
    EXPECT_EQ(serializeJson(wide()), "false") << "set, not flipped";

    const WireReply get =
        api.withApiKey("GET", "memorySessionToggle?projectId=p1&sessionKeyHash=s1", clientKey1, projectKey1);
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(codeOf(get), "method_not_allowed");
}

TEST_F(MemoryRoutes, RecallSettingsDefaultsAndWhoMayChangeThem) {
    // The defaults are compared as serialised text, so an extra setting or a number sent as text
    // would fail.
    const std::string defaults = R"({"enabled":true,"id":"default","scope":"user","tokenBudget":1200})";
    const WireReply owner = api.asOwner("GET", "memoryRecallConfig?projectId=p1");
    ASSERT_EQ(owner.status, 200) << owner.body;
    EXPECT_EQ(owner.body, R"({"canManage":true,"config":)" + defaults +
                              R"(,"enabled":true,"ok":true,"scope":"user","source":"sqlite","teamScopeAllowed":true})");

    const WireReply read = api.withApiKey("GET", "memoryRecallConfig?projectId=p1", clientKey1, projectKey1);
    ASSERT_EQ(read.status, 200) << read.body;
    // The fallback is true, so a reply without "canManage" fails instead of passing as false.
    EXPECT_FALSE(jsonOf(read).member("canManage").asBool(true));
    EXPECT_EQ(serializeJson(jsonOf(read).member("config")), defaults);

    // The data object is what makes a POST to the read route an update, and it is this that gets a
    // client refused.
    const std::string change = json("{'projectId':'p1','data':{'enabled':false}}");
    const WireReply refused = client("memoryRecallConfig", change);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(codeOf(refused), "server_owner_required");
    EXPECT_EQ(client("memoryRecallConfigUpdate", change).status, 403) << "not a client route";
    // A client's POST without a data object, and its PATCH with one, only read.
    EXPECT_EQ(client("memoryRecallConfig", json("{'projectId':'p1','enabled':false}")).status, 200);
    // The same body that was refused as a POST gets 200 as a PATCH, because it is treated as a
    // read. The status cannot show that, so the record count at the end does.
    EXPECT_EQ(api.withApiKey("PATCH", "memoryRecallConfig", clientKey1, projectKey1, change).status, 200);
    EXPECT_EQ(api.withApiKey("GET", "memoryRecallConfig?projectId=p1", clientKey1, "wrong-key").status, 403);
    EXPECT_EQ(records("recallConfig"), 0) << "nothing stored before the first update";
}

TEST_F(MemoryRoutes, RecallSettingsUpdatesStoreTheSevenSettingsAsSent) {
    // The values have odd types on purpose: "900" stays text and [7] stays an array, so neither is
    // checked or converted. "colour" is no setting and is dropped, while enabled and scope, which
    // were not sent, come from the defaults.
    const WireReply first =
        api.asOwner("POST", "memoryRecallConfigUpdate",
                    json("{'projectId':'p1','topK':20,'tokenBudget':'900','colour':'blue','halfLifeDays':[7]}"));
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string written = R"({"enabled":true,"halfLifeDays":[7],"id":"default","scope":"user",)"
                                R"("tokenBudget":"900","topK":20})";
    EXPECT_EQ(serializeJson(jsonOf(first).member("config")), written);
    EXPECT_EQ(jsonOf(first).member("scope").asString(), "user");

    // Works on a copy of the record. Each stamp must be there and is then erased, since its value
    // cannot be known in advance; what is left must match the config of the reply exactly.
    JsonValue stored = record("recallConfig", "default");
    for (const char* stamp : {"accountId", "createdAt", "updatedAt", "projectId"}) {
        EXPECT_FALSE(stored.member(stamp).isNull()) << stamp;
        stored.mutableObject().erase(stamp);
    }
    EXPECT_EQ(serializeJson(stored), written);
    // The settings belong to one project, so p2 still has no record.
    EXPECT_TRUE(record("recallConfig", "default", "p2").isNull());

    // The read route as an update: a POST whose body has a data object.
    const WireReply second =
        api.asOwner("POST", "memoryRecallConfig", json("{'projectId':'p1','data':{'enabled':false,'scope':null}}"));
    ASSERT_EQ(second.status, 200) << second.body;
    const JsonValue reply = jsonOf(second);
    EXPECT_EQ(serializeJson(reply.member("enabled")), "false");
    EXPECT_TRUE(reply.member("scope").isNull());
    EXPECT_EQ(reply.member("config").member("topK").asNumber(0), 20);
    EXPECT_EQ(serializeJson(record("recallConfig", "default").member("enabled")), "false");

    // Recall honours the stored switch; the route adds nothing to its reply.
    const WireReply off = api.asOwner("GET", "memoryRecallPreview?projectId=p1&query=anything");
    EXPECT_EQ(off.body, R"({"items":[],"reason":"recall_disabled"})");
}

TEST_F(MemoryRoutes, InsightsListTheNewestActivePathwaysForTheOwnerOnly) {
    std::string many = "[";
    // Builds ['fact 0','fact 1', and so on up to 'fact 103'], a comma going before every fact but
    // the first.
    for (int i = 0; i < 104; ++i) many += (i == 0 ? "'" : ",'") + std::string("fact ") + std::to_string(i) + "'";
    accepted(report("p1", "u1", "s1", many + "]"));
    // Pathways are ordered by time, and the pauses give the three reports different times. Without
    // them the last fact might tie with earlier ones and not come first.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    accepted(report("p1", "u1", "s2", "['withdrawn fact']", ",'status':'rejected'"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    accepted(report("p1", "u2", "s3", "['the latest fact']"));

    const WireReply reply = api.asOwner("GET", "memoryRecallInsights?projectId=p1");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const JsonArray pathways = jsonOf(reply).member("pathways").asArray();
    // The newest 100 of 106, of which the rejected one is left out.
    EXPECT_EQ(pathways.size(), 99u);
    ASSERT_FALSE(pathways.empty());
    EXPECT_EQ(pathways.front().member("memoryText").asString(), "the latest fact");
    for (const JsonValue& pathway : pathways) {
        EXPECT_NE(pathway.member("status").asString(), "rejected");
        EXPECT_EQ(pathway.member("projectId").asString(), "p1");
    }

    const WireReply client = api.withApiKey("GET", "memoryRecallInsights?projectId=p1", clientKey1, projectKey1);
    EXPECT_EQ(client.status, 403);
    EXPECT_EQ(codeOf(client), "server_owner_required");
}

// What recall did over the asked range, from the recalls records it logged,
// and the ground rules: the most supported constraint pathways that are
// still in use.
TEST_F(MemoryRoutes, InsightsSummariseTheLoggedRecallsAndTheTopConstraints) {
    // Session s1 brings five constraints and s2 repeats one of them, so p1 has five live ones and
    // a single one with two backers. The list can fill up only while kTopConstraintLimit is no
    // more than five.
    accepted(report("p1", "u1", "s1", "['note: the api is versioned']",
                    ",'memoryConstraints':['keep the api stable','no new globals','tests first','small commits',"
                    "'review every migration']"));
    accepted(report("p1", "u1", "s2", "['note: releases are tagged']", ",'memoryConstraints':['keep the api stable']"));
    // The status applies to the whole report, so both this note and its constraint are out of use.
    accepted(report("p1", "u2", "s3", "['a withdrawn note']",
                    ",'memoryConstraints':['a withdrawn rule'],'status':'rejected'"));
    accepted(report("p2", "u1", "s9", "['elsewhere']", ",'memoryConstraints':['a rule of p2']"));
    logRecall("p1", "u1", "s1");
    logRecall("p1", "u2", "s3");
    logRecall("p1", "u1", "");  // no session: a recall, but no conversation
    logRecall("p2", "u1", "s9");

    // The expected total is added up from the logged records, since the token counts depend on how
    // recall words its result. The inner block ends the hold before the next request, which reads
    // the same store.
    double injected = 0;
    {
        const StoreHold hold(api.store());
        for (const JsonValue& recall : api.store().listRecords("recalls", "p1", 100, 0)) {
            injected += recall.member("tokenCount").asNumber(0);
        }
    }
    // Rules out a comparison of zero with zero.
    ASSERT_GT(injected, 0);

    const WireReply reply = api.asOwner("GET", "memoryRecallInsights?projectId=p1&range=30");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const JsonValue body = jsonOf(reply);
    JsonObject summary = body.member("summary").asObject();
    // Checked and then removed, so the other members can be compared as one fixed text.
    EXPECT_EQ(summary["injectedTokens"].asNumber(-1), injected);
    summary.erase("injectedTokens");
    // The rejected session's memory is no source; the other project's neither.
    EXPECT_EQ(serializeJson(JsonValue(summary)),
              R"({"actedOnCount":0,"droppedByCapCount":0,"recallEvents":3,"sessions":2,"sourceMemories":2,)"
              R"("staleCount":0})");
    EXPECT_FALSE(body.member("pathways").asArray().empty());

    const JsonArray& rules = body.member("topConstraints").asArray();
    ASSERT_EQ(rules.size(), kTopConstraintLimit);
    // Two sessions back this rule and one session each of the others, so it is the only rule whose
    // place is certain.
    EXPECT_EQ(rules[0].member("summary").asString(), "keep the api stable");
    EXPECT_EQ(rules[0].member("corroborationCount").asNumber(0), 2);
    EXPECT_EQ(rules[0].member("distinctSessions").asNumber(0), 2);
    EXPECT_EQ(rules[0].member("kind").asString(), "constraint");
    for (const JsonValue& rule : rules) {
        EXPECT_NE(rule.member("summary").asString(), "a withdrawn rule");
        EXPECT_NE(rule.member("summary").asString(), "a rule of p2");
        EXPECT_EQ(serializeJson(rule.member("stale")), "false");
    }

    // Records last written before the range are left out.
    {
        // Moves every p1 record back by 40 days, counted in milliseconds. That is outside the
        // range used when none is given, but inside 90 days, so the same rows vanish from one
        // answer and return in the other.
        const StoreHold hold(api.store());
        execSql(api.store().connection(), "UPDATE records SET updated=updated-40*86400000 WHERE project='p1'");
    }
    const JsonValue month = jsonOf(api.asOwner("GET", "memoryRecallInsights?projectId=p1"));
    EXPECT_EQ(month.member("summary").member("recallEvents").asNumber(-1), 0);
    EXPECT_EQ(month.member("summary").member("sourceMemories").asNumber(-1), 0);
    EXPECT_TRUE(month.member("topConstraints").asArray().empty());
    const JsonValue quarter = jsonOf(api.asOwner("GET", "memoryRecallInsights?projectId=p1&range=90"));
    EXPECT_EQ(quarter.member("summary").member("recallEvents").asNumber(-1), 3);

    // A range that is not a number is refused; it does not fall back to the default.
    const WireReply bad = api.asOwner("GET", "memoryRecallInsights?projectId=p1&range=soon");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(codeOf(bad), "invalid_request");
}

TEST_F(MemoryRoutes, PreviewRecallsForTheCallerBehindTheProjectKey) {
    accepted(report("p1", "u1", "s1", "['deploys go out on tuesdays']"));

    // The API key alone is not enough: a client also has to present the project's key.
    const WireReply keyless = api.withApiKey("GET", "memoryRecallPreview?projectId=p1&query=tuesdays", clientKey1);
    EXPECT_EQ(keyless.status, 403);
    EXPECT_EQ(codeOf(keyless), "invalid_project_key");

    // The query string's query replaces the body's.
    const WireReply mine =
        client("memoryRecallPreview?query=tuesdays", json("{'projectId':'p1','query':'nothing matches'}"));
    ASSERT_EQ(mine.status, 200) << mine.body;
    const JsonArray items = jsonOf(mine).member("items").asArray();
    ASSERT_EQ(items.size(), 1u) << mine.body;
    EXPECT_EQ(items[0].member("summary").asString(), "deploys go out on tuesdays");
    EXPECT_EQ(items[0].member("userId").asString(), "u1");

    // Another client recalls as its own user.
    const WireReply theirs =
        client("memoryRecallPreview", json("{'projectId':'p1','query':'tuesdays'}"), projectKey1, clientKey2);
    EXPECT_TRUE(jsonOf(theirs).member("items").asArray().empty()) << theirs.body;

    // The owner without a key is answered, as itself unless it names a user.
    const WireReply owner = api.asOwner("GET", "memoryRecallPreview?projectId=p1&query=tuesdays");
    ASSERT_EQ(owner.status, 200) << owner.body;
    EXPECT_TRUE(jsonOf(owner).member("items").asArray().empty());
    const WireReply forU1 =
        api.asOwner("POST", "memoryRecallPreview", json("{'projectId':'p1','userId':'u1','query':'tuesdays'}"));
    EXPECT_EQ(jsonOf(forU1).member("items").asArray().size(), 1u) << forU1.body;
    // The owner may leave out the project key, but a key it does present must be right.
    EXPECT_EQ(
        api.asOwner("GET", "memoryRecallPreview?projectId=p1&query=x", "", "X-Tarnwick-Project-Key: wrong\r\n").status,
        403);
}

TEST_F(MemoryRoutes, DetailModerationAndTheContextTreeReachTheContextServices) {
    accepted(report("p1", "u1", "s1", "['deploys go out on tuesdays']"));
    // Made from the same parts as the pathway's stored id, so no listing is needed to find it.
    const std::string id = derivedId({"p1", "u1", "memoryFacts", "deploys go out on tuesdays"});
    auto recalled = [&]() {
        const WireReply reply = client("memoryRecallPreview", json("{'projectId':'p1','query':'tuesdays'}"));
        return jsonOf(reply).member("items").asArray().size();
    };
    // The fact has to be recalled first; otherwise finding nothing after the quarantine would
    // prove nothing.
    ASSERT_EQ(recalled(), 1u);

    const WireReply shown = api.asOwner("GET", "adminProjectMemoryDetail?projectId=p1&pathwayId=" + id);
    ASSERT_EQ(shown.status, 200) << shown.body;
    EXPECT_EQ(jsonOf(shown).member("item").member("id").asString(), id);

    const WireReply quarantined = api.asOwner(
        "POST", "adminProjectMemoryDetail", json("{'projectId':'p1','pathwayId':'" + id + "','action':'quarantine'}"));
    ASSERT_EQ(quarantined.status, 200) << quarantined.body;
    EXPECT_EQ(jsonOf(quarantined).member("status").asString(), "quarantined");
    // Quarantine takes the pathway out of recall at once, for the very user who reported it.
    EXPECT_EQ(recalled(), 0u);
    EXPECT_EQ(
        api.withApiKey("GET", "adminProjectMemoryDetail?projectId=p1&pathwayId=" + id, clientKey1, projectKey1).status,
        403);

    // One file lies at the root and one two folders down, so the tree has to show a file and a
    // folder side by side.
    accepted(client("contextIngest", json("{'projectId':'p1','workspaceId':'w1','scanId':'t1','files':["
                                          "{'path':'src/app/main.cpp','tokenCount':12},"
                                          "{'path':'README.md','tokenCount':3}]}")));
    const WireReply root = api.asOwner("GET", "adminContextTree?projectId=p1");
    ASSERT_EQ(root.status, 200) << root.body;
    const JsonValue tree = jsonOf(root);
    ASSERT_EQ(tree.member("files").asArray().size(), 1u) << root.body;
    EXPECT_EQ(tree.member("files").asArray()[0].member("filePath").asString(), "README.md");
    ASSERT_EQ(tree.member("folders").asArray().size(), 1u);
    EXPECT_EQ(tree.member("folders").asArray()[0].member("name").asString(), "src");
    // The total covers nested files as well, 12 + 3, although the root lists only README.md as a
    // file.
    EXPECT_EQ(tree.member("tokenTotal").asNumber(0), 15);
    // The folder is given as a path of two levels, and the file comes back with its full path, not
    // one relative to the folder.
    const WireReply folder = api.asOwner("GET", "adminContextTree?projectId=p1&folder=src/app");
    EXPECT_EQ(jsonOf(folder).member("files").asArray()[0].member("filePath").asString(), "src/app/main.cpp");
    EXPECT_EQ(api.asOwner("GET", "adminContextTree").status, 400) << "no project";
}

// A developer note (contextScope "developerOverride") is guidance, every
// other file is the project map: `kind` lists one or the other, `counts`
// always counts both.
TEST_F(MemoryRoutes, ContextTreeKindSplitsDeveloperNotesFromTheProjectMap) {
    // Two notes and one plain file share the folder "notes", and one note lies a level deeper.
    // Each kind therefore meets a mixed folder, and guidance also a nested one.
    accepted(
        client("contextIngest", json("{'projectId':'p1','workspaceId':'w1','scanId':'t1','files':["
                                     "{'path':'notes/deploy.md','tokenCount':7,'contextScope':'developerOverride'},"
                                     "{'path':'notes/team/style.md','tokenCount':5,'contextScope':'developerOverride'},"
                                     "{'path':'notes/readme.md','tokenCount':3},"
                                     "{'path':'src/main.cpp','tokenCount':11}]}")));
    // The counts cover the whole folder, whatever the kind.
    const std::string notes = "{\"guidance\":2,\"map\":1,\"memory\":0,\"total\":3}";
    const std::string root = "{\"guidance\":2,\"map\":2,\"memory\":0,\"total\":4}";
    const struct {
        const char* query;
        const char* files;    // filePath of each listed file
        const char* folders;  // name:itemCount of each listed folder
        std::uint64_t tokenTotal;
        // A reference to `notes` or `root` above, which must outlive the table.
        const std::string& counts;
    } cases[] = {
        {"folder=notes&kind=guidance", "notes/deploy.md", "team:1", 12, notes},
        {"folder=notes&kind=map", "notes/readme.md", "", 3, notes},
        {"folder=notes", "notes/deploy.md notes/readme.md", "team:1", 15, notes},
        {"folder=notes&kind=everything", "notes/deploy.md notes/readme.md", "team:1", 15, notes},
        {"kind=guidance", "", "notes:2", 12, root},
        {"kind=map", "", "notes:1 src:1", 14, root},
    };
    // In "notes", guidance adds 7 + 5 = 12 with the nested file and map gives 3. At the root, map
    // adds 3 + 11 = 14. An unknown kind such as "everything" acts as if none were given.
    for (const auto& c : cases) {
        const WireReply reply = api.asOwner("GET", std::string("adminContextTree?projectId=p1&") + c.query);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const JsonValue tree = jsonOf(reply);
        // Paths are joined in reply order, so the expected text also fixes the order of the list.
        std::string files;
        for (const JsonValue& file : tree.member("files").asArray()) {
            files += (files.empty() ? "" : " ") + stringMember(file, "filePath");
        }
        std::string folders;
        for (const JsonValue& folder : tree.member("folders").asArray()) {
            // itemCount follows the kind: "notes" shows 2 under guidance and 1 under map.
            folders +=
                (folders.empty() ? "" : " ") + stringMember(folder, "name") + ":" + stringMember(folder, "itemCount");
        }
        EXPECT_EQ(files, c.files) << c.query;
        EXPECT_EQ(folders, c.folders) << c.query;
        // The token total covers just the chosen kind, while the counts checked next stay the same
        // for every kind.
        EXPECT_EQ(unsignedMember(tree, "tokenTotal"), c.tokenTotal) << c.query;
        EXPECT_EQ(serializeJson(tree.member("counts")), c.counts) << c.query;
    }
}

}  // namespace
}  // namespace tarnwick::server
