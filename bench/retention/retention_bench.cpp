// The retention sweep's cost per memory at 1,000 and 16,000 sessions of one
// project (each with three support rows, three pathways and their index
// rows, and a few orphan support rows to remove), so its growth shows.
//
// Baseline, measured in the same run on the same database: one plain read
// of every row the sweep has to look at (the memory records' user and
// session, the support rows, the pathways, the index rows). Its ratio
// (sweep / read) stays flat when the sweep's cost is in proportion to the
// rows it reads. The correlated form the sweep replaced is timed once at the
// small size for comparison.
//
// Target: cost per memory at 16,000 within 2 times that at 1,000.
//
// Usage: bench_retention [scratch folder]   (default: the system temp folder)

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/raw_sqlite.h"
#include "server/store/record_store.h"
#include "server/store/retention.h"
#include "server/store/statement.h"

namespace fs = std::filesystem;
using namespace tarnwick::server;

namespace {

constexpr int kRepeats = 3;            // best of
constexpr int kSupportPerMemory = 3;   // support rows (and pathways) per session
constexpr int kOrphansPerHundred = 5;  // orphan support rows per 100 sessions
constexpr std::int64_t kNow = 1'800'000'000'000;

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string range(int count) {
    return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(count - 1) + ") ";
}

// Sessions of one project with memory bodies of a realistic size.
void fill(sqlite3* db, int memories) {
    const std::string rows = range(memories);
    const std::string k = ", k(j) AS (VALUES(0),(1),(2)) ";
    static_assert(kSupportPerMemory == 3);
    execSql(db, "BEGIN");
    execSql(db,
            (rows + "INSERT INTO records SELECT 'memory','p','m'||i,json_object('userId','u'||(i%5),"
                    "'sessionKeyHash',printf('%064d',i),'memorySummary','Refactored the request front so that every "
                    "route reads its parameters once; the tests cover the error paths of the decoder.',"
                    "'memoryFacts',json_array('The store holds one connection.','Ingest runs in one transaction.'),"
                    "'agentKey','agent-'||(i%3)),1800000000000 FROM n")
                .c_str());
    execSql(db, (rows.substr(0, rows.size() - 1) + k +
                 "INSERT INTO memory_support SELECT 'p','w'||i||'-'||j,'u'||(i%5),printf('%064d',i) FROM n,k")
                    .c_str());
    execSql(db, (rows.substr(0, rows.size() - 1) + k +
                 "INSERT INTO records SELECT 'pathways','p','w'||i||'-'||j,json_object('userId','u'||(i%5),"
                 "'memoryText','statement '||i||'-'||j,'status','candidate'),1800000000000 FROM n,k")
                    .c_str());
    execSql(db, (rows.substr(0, rows.size() - 1) + k +
                 "INSERT INTO recall_index(project,user,id,text) SELECT 'p','u'||(i%5),'w'||i||'-'||j,"
                 "'statement '||i||'-'||j FROM n,k")
                    .c_str());
    execSql(db, "COMMIT");
}

// Orphan support rows (sessions without memory) naming pathways that keep
// other support, so each sweep has the same work.
void plantOrphans(sqlite3* db, int memories) {
    const int orphans = std::max(1, memories * kOrphansPerHundred / 100);
    execSql(db, (range(orphans) + "INSERT OR IGNORE INTO memory_support SELECT 'p','w'||i||'-0','gone',"
                                  "printf('x%063d',i) FROM n")
                    .c_str());
}

std::int64_t count(sqlite3* db, const char* sql) {
    Statement statement(db, sql);
    statement.step();
    return sqlite3_column_int64(statement.handle, 0);
}

// Every row the sweep looks at, read once.
double readEveryRow(sqlite3* db) {
    return seconds([&] {
        count(db,
              "SELECT count(CAST(json_extract(body,'$.userId') AS TEXT)||"
              "CAST(json_extract(body,'$.sessionKeyHash') AS TEXT)) FROM records WHERE kind='memory'");
        count(db, "SELECT count(project||pathway||user||session) FROM memory_support");
        count(db, "SELECT count(id) FROM records WHERE kind='pathways'");
        count(db, "SELECT count(id) FROM recall_index");
    });
}

// The support rows the replaced correlated statement would remove, counted
// without removing them.
double correlatedForm(sqlite3* db, std::int64_t& found) {
    return seconds([&] {
        found = count(db,
                      "SELECT count(*) FROM memory_support WHERE NOT EXISTS(SELECT 1 FROM records WHERE "
                      "kind='memory' AND records.project=memory_support.project AND "
                      "json_extract(body,'$.userId')=memory_support.user AND "
                      "json_extract(body,'$.sessionKeyHash')=memory_support.session)");
    });
}

struct Figures {
    double sweep = 1e300;
    double read = 1e300;
};

Figures measure(const fs::path& base, int memories, bool withCorrelated) {
    tarnwick::bench::StoreBesideRaw sides(base, "retention");
    RecordStore& store = sides.store;
    fill(store.connection(), memories);
    Figures best;
    for (int r = 0; r < kRepeats; ++r) {
        plantOrphans(store.connection(), memories);
        if (withCorrelated && r == 0) {
            std::int64_t orphans = 0;
            const double old = correlatedForm(store.connection(), orphans);
            std::printf("  correlated form (replaced), %6d memories: %8.3f s, %lld orphans\n", memories, old,
                        static_cast<long long>(orphans));
        }
        const std::int64_t before = count(store.connection(), "SELECT count(*) FROM memory_support");
        // Each round's clock is one sweep gap past the last, so the sweep runs.
        const std::int64_t now = kNow + r * (kRetentionSweepGapMs + 1);
        const StoreHold hold(store);
        best.sweep = std::min(best.sweep, seconds([&] { sweepRetentionAt(store, hold, now); }));
        const std::int64_t removed = before - count(store.connection(), "SELECT count(*) FROM memory_support");
        if (removed != std::max(1, memories * kOrphansPerHundred / 100)) throw std::runtime_error("wrong orphan count");
        best.read = std::min(best.read, readEveryRow(store.connection()));
    }
    std::printf(
        "%6d memories (%6d support rows): sweep %8.4f s = %6.2f us/memory; read every row %8.4f s; "
        "sweep/read %.2f\n",
        memories, memories * kSupportPerMemory, best.sweep, best.sweep * 1e6 / memories, best.read,
        best.sweep / best.read);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
        std::printf("SQLite %s; retention sweep of one project, best of %d\n", sqlite3_libversion(), kRepeats);
        const Figures small = measure(base, 1000, true);
        const Figures large = measure(base, 16000, false);
        const double growth = (large.sweep / 16000) / (small.sweep / 1000);
        const double baseGrowth = (large.read / 16000) / (small.read / 1000);
        std::printf(
            "cost per memory at 16,000 / at 1,000: %.2f (target <= 2.00: %s); same for the read of every "
            "row: %.2f\n",
            growth, growth <= 2.0 ? "met" : "MISSED", baseGrowth);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_retention: %s\n", error.what());
        return 1;
    }
}
