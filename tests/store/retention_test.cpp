/*
 * Checks which rows a retention sweep deletes, which it keeps and when it may run at all. Tests
 * plant rows with exact times and bodies, call sweepRetentionAt with a chosen clock reading and a
 * StoreHold, then count what is left. The store remembers the time of its last completed sweep,
 * and that value decides whether the next call does any work. The last test goes through the
 * store's own member function and the real clock instead.
 */
#include "server/store/retention.h"

#include <gtest/gtest.h>

#include <string>

#include "server/core/timestamps.h"
#include "store_test_support.h"

namespace tarnwick::server {
namespace {

constexpr std::int64_t kNow = 1'800'000'000'000;  // a fixed clock reading
constexpr std::int64_t kHour = 3'600'000;

class RetentionTest : public testing::StoreTest {
protected:
    // Reads the live configuration, so a test that changes retentionDays must do so before calling
    // this. The cast widens the day count before the multiplication: 25 days are already
    // 2,160,000,000 milliseconds, more than a signed 32-bit integer holds.
    std::int64_t cutoff() const {
        return kNow - static_cast<std::int64_t>(store->config.retentionDays) * kMillisPerDay;
    }

    // A row written directly so its time and body are exact.
    void row(const std::string& kind, const std::string& project, const std::string& id, std::int64_t updated,
             const std::string& body = "{}") {
        // The values are positional, so the binds below must follow the table's column order:
        // kind, project, id, body, updated.
        Statement insert(store->connection(), "INSERT INTO records VALUES(?,?,?,?,?)");
        bindText(insert.handle, 1, kind);
        bindText(insert.handle, 2, project);
        bindText(insert.handle, 3, id);
        bindText(insert.handle, 4, body);
        sqlite3_bind_int64(insert.handle, 5, updated);
        insert.step();
    }
    // Looks at kind and id only and wants exactly one row. The same id planted in two projects of
    // one kind would count 2 and read as absent.
    bool has(const std::string& kind, const std::string& id) {
        return queryInt("SELECT count(*) FROM records WHERE kind='" + kind + "' AND id='" + id + "'") == 1;
    }
};

TEST_F(RetentionTest, OnlyExpiringKindsStrictlyBeforeTheCutoffGo) {
    const std::int64_t cut = cutoff();
    // One millisecond before the cutoff is enough to expire; the "edge" row, exactly at the
    // cutoff, has to stay.
    for (const std::string_view kind : kExpiringKinds) row(std::string(kind), "p", "old", cut - 1);
    row("receipts", "p", "edge", cut);
    row("receipts", "", "recent", kNow - kHour);
    // Time 1 is as good as the beginning of the clock, so these rows survive because of their kind
    // and not their age.
    for (const char* kind : {"decisions", "projects", "apiKeys", "users", "receiptRules"}) row(kind, "", "ancient", 1);
    // A hostedImportedAt inside the window protects a row whose own time has expired. With both
    // times before the cutoff, as in importedOld, the row goes.
    row("receipts", "p", "imported", cut - 1, "{\"hostedImportedAt\":" + std::to_string(cut + 1) + "}");
    row("receipts", "p", "importedOld", cut - 1, "{\"hostedImportedAt\":" + std::to_string(cut - 1) + "}");
    // The ingestion table follows the same strict rule: cut - 1 goes, cut stays.
    exec("INSERT INTO ingestion VALUES('p','old'," + std::to_string(cut - 1) + "),('p','new'," + std::to_string(cut) +
         ")");

    EXPECT_TRUE(sweepRetentionAt(*store, StoreHold(*store), kNow));
    for (const std::string_view kind : kExpiringKinds) EXPECT_FALSE(has(std::string(kind), "old")) << kind;
    EXPECT_TRUE(has("receipts", "edge"));
    EXPECT_TRUE(has("receipts", "recent"));
    EXPECT_TRUE(has("receipts", "imported"));
    EXPECT_FALSE(has("receipts", "importedOld"));
    for (const char* kind : {"decisions", "projects", "apiKeys", "users", "receiptRules"}) {
        EXPECT_TRUE(has(kind, "ancient")) << kind;
    }
    EXPECT_EQ(queryInt("SELECT count(*) FROM ingestion WHERE digest='new'"), 1);
    // Together with the check above, a total of 1 shows that "new" is the only row left.
    EXPECT_EQ(queryInt("SELECT count(*) FROM ingestion"), 1);
    EXPECT_EQ(testing::lastSweepOf(*store), kNow);
}

TEST_F(RetentionTest, OneDayRetentionExpiresContextFrom25HoursAgo) {
    // Set before the sweep, which picks it up at once. The cutoff is then 24 hours back, between
    // the two rows.
    store->config.retentionDays = 1;
    row("context", "p", "yesterday", kNow - 25 * kHour);
    row("context", "p", "today", kNow - 23 * kHour);
    sweepRetentionAt(*store, StoreHold(*store), kNow);
    EXPECT_FALSE(has("context", "yesterday"));
    EXPECT_TRUE(has("context", "today"));
}

// Expired session memory takes its support rows, the pathways only it
// supported (however recent) and their index rows, in one sweep.
TEST_F(RetentionTest, ExpiredMemoryCascadesToSupportPathwaysAndIndex) {
    // Follow u1 and s1: this memory expires, its support rows become orphans, and only-old loses
    // its sole support. The shared pathway still has u2 with s2, whose memory is live.
    row("memory", "p", "m-old", cutoff() - 1, R"({"userId":"u1","sessionKeyHash":"s1"})");
    row("memory", "p", "m-live", kNow, R"({"userId":"u2","sessionKeyHash":"s2"})");
    row("pathways", "p", "only-old", kNow - 1000);
    row("pathways", "p", "shared", kNow - 1000);
    // Has no support row at all, so it goes although it is only a minute old.
    row("pathways", "p", "unsupported", kNow - 60000);
    row("pathways", "q", "other-project", kNow);
    exec(
        "INSERT INTO memory_support VALUES('p','only-old','u1','s1'),('p','shared','u1','s1'),"
        "('p','shared','u2','s2'),('q','other-project','u2','s2')");
    // The entry "gone" has no pathway row even before the sweep; index rows without a pathway must
    // be removed as well.
    exec(
        "INSERT INTO recall_index(project,user,id,text) VALUES('p','u1','only-old','alpha'),"
        "('p','u2','shared','beta'),('p','u1','gone','gamma'),('q','u2','other-project','delta')");

    sweepRetentionAt(*store, StoreHold(*store), kNow);
    EXPECT_FALSE(has("memory", "m-old"));
    EXPECT_TRUE(has("memory", "m-live"));
    EXPECT_FALSE(has("pathways", "only-old"));
    EXPECT_TRUE(has("pathways", "shared"));
    EXPECT_FALSE(has("pathways", "unsupported"));
    // q's support row names a session whose memory lives in another project.
    EXPECT_FALSE(has("pathways", "other-project"));
    EXPECT_EQ(queryInt("SELECT count(*) FROM memory_support"), 1);
    EXPECT_EQ(queryInt("SELECT count(*) FROM memory_support WHERE pathway='shared' AND user='u2'"), 1);
    EXPECT_EQ(queryInt("SELECT count(*) FROM recall_index"), 1);
    // Asks through the full-text index, so the surviving entry must still be searchable and not
    // merely present.
    EXPECT_EQ(queryInt("SELECT count(*) FROM recall_index WHERE recall_index MATCH 'beta'"), 1);
}

// A project's worth of memory: 4,000 sessions with three support rows each
// over two projects, every tenth session's memory gone. Exactly the orphans
// go: rows of vanished memory, and rows that match a live memory in all but
// project, user or session. A session hash holding a NUL is matched whole.
TEST_F(RetentionTest, LargeMemoryLosesExactlyItsOrphanSupportRows) {
    constexpr int kSessions = 4000;
    exec("BEGIN");
    // Session 15, for example, becomes memory m15 in p1 for user u1 with hash s15. Sessions
    // divisible by ten get no memory, which leaves 3,600 of 4,000.
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(kSessions - 1) +
         ") INSERT INTO records SELECT 'memory','p'||(i%2),'m'||i,json_object('userId','u'||(i%7),"
         "'sessionKeyHash','s'||i),1800000000000 FROM n WHERE i%10!=0");
    // The join with k gives each session three rows, so w15-0 to w15-2 point at session 15.
    // Sessions without a memory get theirs too, and those are the orphans.
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(kSessions - 1) +
         "), k(j) AS (VALUES(0),(1),(2)) INSERT INTO memory_support SELECT 'p'||(i%2),'w'||i||'-'||j,'u'||(i%7),"
         "'s'||i FROM n,k");
    // Near misses of live session 1 (project p1, user u1, session s1).
    exec(
        "INSERT INTO memory_support VALUES('p0','near-project','u1','s1'),('p1','near-user','u2','s1'),"
        "('p1','near-session','u1','s11x')");
    // The JSON escape decodes to a real NUL byte inside the hash.
    row("memory", "p0", "m-nul", kNow, R"({"userId":"un","sessionKeyHash":"a\u0000b"})");
    // The row nul-cut holds just the part before the NUL. It would wrongly survive if the
    // comparison stopped at that byte.
    exec(
        "INSERT INTO memory_support VALUES('p0','nul-whole','un','a'||char(0)||'b'),"
        "('p0','nul-cut','un','a')");
    exec("COMMIT");
    // 12,000 session rows, three near misses and two NUL rows.
    ASSERT_EQ(queryInt("SELECT count(*) FROM memory_support"), 3 * kSessions + 5);

    sweepRetentionAt(*store, StoreHold(*store), kNow);
    // 3 * (4,000 - 400) + 1 = 10,801; the extra one is nul-whole.
    EXPECT_EQ(queryInt("SELECT count(*) FROM memory_support"), 3 * (kSessions - kSessions / 10) + 1);
    // Strips the leading s and looks for session numbers divisible by ten. The GLOB keeps out
    // nul-whole, whose session has no number and would be cast to 0.
    EXPECT_EQ(queryInt("SELECT count(*) FROM memory_support WHERE CAST(substr(session,2) AS INTEGER)%10=0 AND "
                       "session GLOB 's[0-9]*'"),
              0);
    EXPECT_EQ(queryInt("SELECT count(*) FROM memory_support WHERE pathway GLOB 'near-*' OR pathway='nul-cut'"), 0);
    EXPECT_EQ(queryInt("SELECT count(*) FROM memory_support WHERE pathway='nul-whole'"), 1);
}

TEST_F(RetentionTest, RunsAtMostHourlyAndWaitsOutAClockSetBack) {
    const auto plantOld = [&] { row("receipts", "", "old", 1); };
    struct Step {
        std::int64_t at;
        bool runs;
    };
    // The first call after opening runs; then one hour must pass from the
    // last completed sweep, also when the clock went back in between.
    const Step steps[] = {
        {kNow, true},
        {kNow + kHour - 1, false},
        {kNow + kHour, true},
        {kNow - 5 * kHour, false},
        {kNow + 2 * kHour - 1, false},
        {kNow + 2 * kHour, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at - kNow);
        // A skipped sweep leaves the old row in place, and planting it again would make two of it.
        if (!has("receipts", "old")) plantOld();
        const std::int64_t before = testing::lastSweepOf(*store);
        EXPECT_EQ(sweepRetentionAt(*store, StoreHold(*store), step.at), step.runs);
        // The row is far past the cutoff at each of these times, so if it survives, the sweep was
        // skipped.
        EXPECT_EQ(has("receipts", "old"), !step.runs);
        // A skipped call must leave the remembered time alone; otherwise frequent calls would keep
        // pushing the next sweep back.
        EXPECT_EQ(testing::lastSweepOf(*store), step.runs ? step.at : before);
    }
}

TEST_F(RetentionTest, FailedSweepKeepsItsEarlierDeletionsAndIsRetried) {
    row("receipts", "", "old", 1);
    row("pathways", "p", "unsupported", kNow);
    // Makes a later statement of the sweep fail after the receipts have already been deleted.
    exec("ALTER TABLE memory_support RENAME TO memory_support_away");
    try {
        sweepRetentionAt(*store, StoreHold(*store), kNow);
        ADD_FAILURE() << "swept";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no such table: memory_support");
    }
    // Still 0, because only a completed sweep is recorded. That lets the retry at kNow + 1 run
    // instead of waiting an hour.
    EXPECT_EQ(testing::lastSweepOf(*store), 0);
    EXPECT_FALSE(has("receipts", "old"));  // statement 1 ran and stays done
    EXPECT_TRUE(has("pathways", "unsupported"));

    exec("ALTER TABLE memory_support_away RENAME TO memory_support");
    EXPECT_TRUE(sweepRetentionAt(*store, StoreHold(*store), kNow + 1));
    EXPECT_FALSE(has("pathways", "unsupported"));
    EXPECT_EQ(testing::lastSweepOf(*store), kNow + 1);
}

TEST_F(RetentionTest, MemberSweepUsesTheWallClock) {
    // Taken before the sweep as a lower bound, since the exact time used inside cannot be known.
    const std::int64_t before = nowMillis();
    store->sweepRetention(StoreHold(*store));
    EXPECT_GE(testing::lastSweepOf(*store), before);
    const std::int64_t swept = testing::lastSweepOf(*store);
    // Comes well within the hour, so it must be skipped and leave the recorded time unchanged.
    store->sweepRetention(StoreHold(*store));
    EXPECT_EQ(testing::lastSweepOf(*store), swept);
}

}  // namespace
}  // namespace tarnwick::server
