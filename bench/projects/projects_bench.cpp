// Project creation through the API router beside a bare insert of the same
// rows.
//
// One side posts projectCreate through handleApiRequest with the owner token
// (the whole router frame, the project record, the twelve default decisions
// and the receipt rule in one transaction); the other inserts the same
// fourteen rows, read back from the store beforehand, in one transaction per
// project on a second database opened with the store's flags, pragmas and
// schema. Both commit
// once per project with synchronous FULL, so the data root must be on a real
// disk: a tmpfs would hide the cost that dominates both sides.
//
// Usage: bench_projects [scratch folder]   (default: beside the program)
// Target: the router's rate is at least 0.80 of the bare rate.

#include <linux/magic.h>
#include <sqlite3.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/raw_sqlite.h"
#include "bench/verdict.h"
#include "server/api/api_router.h"
#include "server/core/json_parser.h"
#include "server/core/timestamps.h"
#include "server/store/record_store.h"
#include "server/store/statement.h"

namespace fs = std::filesystem;
using namespace tarnwick::server;
using tarnwick::bench::RawDatabase;

namespace {

constexpr int kCreations = 1000;  // projects per measurement
constexpr int kRepeats = 3;       // best of, per side, alternating

struct Row {
    std::string kind;
    std::string project;
    std::string id;
    std::string body;
};

double seconds(const std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The create request of the dashboard's wizard.
JsonValue createPayload(int n) {
    JsonObject payload;
    payload["name"] = JsonValue("Bench project " + std::to_string(n));
    payload["description"] = JsonValue("A project created by the benchmark.");
    return JsonValue(std::move(payload));
}

// The rows each creation left in the store (the project record first, then
// its decisions and receipt rule), read back for the bare side.
std::vector<std::vector<Row>> storedRows(RecordStore& store, const std::vector<std::string>& projectIds) {
    std::vector<std::vector<Row>> creations;
    for (const std::string& projectId : projectIds) {
        std::vector<Row> rows;
        Statement select(store.connection(),
                         "SELECT kind,project,id,body FROM records WHERE (kind='projects' AND project='' AND id=?) "
                         "OR project=? ORDER BY project<>'',rowid");
        bindText(select.handle, 1, projectId);
        bindText(select.handle, 2, projectId);
        while (select.step()) {
            rows.push_back({columnText(select.handle, 0), columnText(select.handle, 1), columnText(select.handle, 2),
                            columnText(select.handle, 3)});
        }
        if (rows.size() != 14) throw std::runtime_error("a creation left " + std::to_string(rows.size()) + " rows");
        creations.push_back(std::move(rows));
    }
    return creations;
}

// Creates kCreations projects; their ids go to `projectIds`.
double routerRun(RecordStore& store, int round, std::vector<std::string>& projectIds) {
    HttpRequest request;
    request.method = "POST";
    request.path = "/projectCreate";
    request.target = request.path;
    request.version = "HTTP/1.1";
    request.headers["authorization"] = "Bearer " + store.ownerToken(StoreHold(store));
    projectIds.clear();
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kCreations; ++n) {
        const HttpResponse reply =
            handleApiRequest(store, "projectCreate", request, createPayload(round * kCreations + n));
        if (reply.status != 200) throw std::runtime_error("projectCreate failed: " + reply.body);
        projectIds.push_back(stringMember(parseJson(reply.body), "id"));
    }
    return seconds(start);
}

double bareRun(RawDatabase& raw, const std::vector<std::vector<Row>>& creations) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::vector<Row>& rows : creations) {
        execSql(raw.db, "BEGIN IMMEDIATE");
        Statement insert(raw.db, "INSERT INTO records VALUES(?,?,?,?,?)");
        for (const Row& row : rows) {
            bindText(insert.handle, 1, row.kind);
            bindText(insert.handle, 2, row.project);
            bindText(insert.handle, 3, row.id);
            bindText(insert.handle, 4, row.body);
            sqlite3_bind_int64(insert.handle, 5, nowMillis());
            insert.step();
            sqlite3_reset(insert.handle);
        }
        execSql(raw.db, "COMMIT");
    }
    return seconds(start);
}

// The folder of the running program: inside the build tree, on disk.
fs::path programFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

void refuseTmpfs(const fs::path& folder) {
    struct statfs facts {};
    if (statfs(folder.c_str(), &facts) != 0) throw std::runtime_error("cannot stat " + folder.string());
    if (facts.f_type == TMPFS_MAGIC || facts.f_type == RAMFS_MAGIC) {
        throw std::runtime_error(folder.string() + " is in memory; give a folder on disk");
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const fs::path base = argc > 1 ? fs::path(argv[1]) : programFolder();
        refuseTmpfs(base);
        tarnwick::bench::StoreBesideRaw sides(base, "bench-projects");
        RecordStore& store = sides.store;
        RawDatabase& raw = sides.raw;

        std::printf("SQLite %s; %d creations per run, best of %d; data root %s\n", sqlite3_libversion(), kCreations,
                    kRepeats, base.c_str());
        double routerBest = 1e300;
        double bareBest = 1e300;
        std::vector<std::string> projectIds;
        for (int round = 0; round < kRepeats; ++round) {
            routerBest = std::min(routerBest, routerRun(store, round, projectIds));
            bareBest = std::min(bareBest, bareRun(raw, storedRows(store, projectIds)));
        }
        const double routerRate = kCreations / routerBest;
        const double bareRate = kCreations / bareBest;
        std::printf("projectCreate via handleApiRequest %9.1f creations/s\n", routerRate);
        std::printf("bare insert of the 14 rows         %9.1f creations/s\n", bareRate);
        std::printf("ratio %.2f (target >= 0.80)%s\n", routerRate / bareRate,
                    tarnwick::bench::missedMark(routerRate / bareRate >= 0.8));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_projects: %s\n", error.what());
        return 1;
    }
}
