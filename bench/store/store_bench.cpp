// Record-store throughput against plain SQLite.
//
// Every figure is measured twice in the same run: through RecordStore, and as
// the same SQL statements bound and stepped directly on a second database
// opened with the same flags, pragmas and schema. The direct side prepares
// each statement once and reuses it (reset, bindings cleared), as a careful
// direct caller would; the store keeps its hot statements prepared too. It
// binds ready-made body text and copies result text without parsing, so the
// ratio (direct time / store time; 1.0 = as fast as raw SQLite) is the cost
// of the store's own work: stripping, stamping, serialising, parsing.
//
// Usage: bench_store [scratch folder]   (default: the system temp folder)

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/raw_sqlite.h"
#include "bench/verdict.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/core/timestamps.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"
#include "server/store/schema.h"
#include "server/store/statement.h"

namespace fs = std::filesystem;
using namespace tarnwick::server;

namespace {

constexpr int kRepeats = 3;           // best of, per side
constexpr std::size_t kBatch = 1000;  // records per transaction for bulk puts
constexpr int kLookups = 20000;       // getRecord calls per measurement
constexpr int kSearches = 20;         // searchRecords calls per measurement

std::string recordId(std::size_t i) {
    char text[16];
    std::snprintf(text, sizeof text, "r%07zu", i);
    return text;
}

// A small record as a client would send it.
JsonObject smallBody(std::size_t i) {
    JsonObject body;
    body["id"] = recordId(i);
    body["name"] = "record " + std::to_string(i);
    body["status"] = i % 10 == 0 ? "done" : "open";
    body["priority"] = static_cast<double>(i % 7);
    body["summary"] = i % 100 == 0 ? "needle in the haystack" : "ordinary note about the project";
    JsonArray tags;
    tags.push_back("alpha");
    tags.push_back("beta");
    body["tags"] = std::move(tags);
    return body;
}

// The body text as the store would keep it, for the direct side.
std::string storedText(std::size_t i, const std::string& accountId) {
    JsonObject body = smallBody(i);
    body["accountId"] = accountId;
    body["projectId"] = "project";
    body["createdAt"] = "2026-01-01T00:00:00.000Z";
    body["updatedAt"] = "2026-01-01T00:00:00.000Z";
    return serializeJson(JsonValue(std::move(body)));
}

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using tarnwick::bench::RawDatabase;

constexpr const char* kSearchFilter =
    " FROM records WHERE kind=? AND (?='' OR project=?) AND "
    "coalesce(json_extract(body,'$.status'),'active') NOT IN ('deleted','removed','disabled') "
    "AND (?='' OR body LIKE ? ESCAPE '\\')";

// The direct side's statements, each prepared once for the run. Declared
// after the connection they belong to, so they are finalised before it
// closes.
struct RawStatements {
    explicit RawStatements(sqlite3* db)
        : put(db,
              "INSERT INTO records VALUES(?,?,?,?,?) ON CONFLICT(kind,project,id) DO UPDATE "
              "SET body=excluded.body,updated=excluded.updated"),
          get(db, "SELECT body FROM records WHERE kind=? AND project=? AND id=?"),
          list(db,
               "SELECT body FROM records WHERE kind=? AND project=? ORDER BY CASE WHEN kind "
               "IN ('decisions','receiptRules') THEN "
               "CAST(json_extract(body,'$.priority') AS INTEGER) ELSE 0 END DESC,updated "
               "DESC,id LIMIT ? OFFSET ?"),
          searchCount(db, (std::string("SELECT count(*)") + kSearchFilter).c_str()),
          searchPage(
              db, (std::string("SELECT body") + kSearchFilter + " ORDER BY updated DESC,id LIMIT ? OFFSET ?").c_str()) {
    }
    Statement put;
    Statement get;
    Statement list;
    Statement searchCount;
    Statement searchPage;
};

// One use of a prepared statement: its handle, reset with its bindings
// cleared when the use ends, so no read stays open and no text stays bound
// between uses.
class Use {
public:
    explicit Use(Statement& statement) : handle(statement.handle), statement_(statement) {}
    ~Use() {
        sqlite3_reset(handle);
        sqlite3_clear_bindings(handle);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    bool step() { return statement_.step(); }

    sqlite3_stmt* const handle;

private:
    Statement& statement_;
};

struct Pair {
    RecordStore* store;
    RawDatabase* raw;
    RawStatements* statements;
    std::vector<std::string> texts;  // pre-serialised bodies for the direct side
};

void storePut(RecordStore& store, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        JsonObject body = smallBody(i);
        store.putRecord("tasks", "project", body, false);
    }
}

void rawPut(RawStatements& statements, const std::vector<std::string>& texts, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        Use statement(statements.put);
        const std::string id = recordId(i);
        bindText(statement.handle, 1, "tasks");
        bindText(statement.handle, 2, "project");
        bindText(statement.handle, 3, id);
        bindText(statement.handle, 4, texts[i]);
        sqlite3_bind_int64(statement.handle, 5, nowMillis());
        statement.step();
    }
}

// Writes records [0, count): autocommit per record for small counts, one
// transaction per kBatch records otherwise (both sides alike).
double putTime(bool viaStore, Pair& pair, std::size_t count, bool batched) {
    return seconds([&] {
        for (std::size_t from = 0; from < count; from += kBatch) {
            const std::size_t to = std::min(count, from + kBatch);
            sqlite3* db = viaStore ? pair.store->connection() : pair.raw->db;
            if (batched) execSql(db, "BEGIN IMMEDIATE");
            if (viaStore) {
                storePut(*pair.store, from, to);
            } else {
                rawPut(*pair.statements, pair.texts, from, to);
            }
            if (batched) execSql(db, "COMMIT");
        }
    });
}

double getTime(bool viaStore, Pair& pair, std::size_t count) {
    std::size_t found = 0;
    const double elapsed = seconds([&] {
        for (int n = 0; n < kLookups; ++n) {
            const std::string id = recordId((static_cast<std::size_t>(n) * 7919) % count);
            if (viaStore) {
                found += pair.store->getRecord("tasks", "project", id).isObject() ? 1 : 0;
            } else {
                Use statement(pair.statements->get);
                bindText(statement.handle, 1, "tasks");
                bindText(statement.handle, 2, "project");
                bindText(statement.handle, 3, id);
                if (statement.step()) found += columnText(statement.handle).empty() ? 0 : 1;
            }
        }
    });
    if (found != static_cast<std::size_t>(kLookups)) throw std::runtime_error("lookup missed");
    return elapsed;
}

// Reads the whole kind page by page at the list limit.
double listTime(bool viaStore, Pair& pair, std::size_t count) {
    std::size_t seen = 0;
    const double elapsed = seconds([&] {
        for (std::size_t offset = 0; offset < count; offset += kMaxListLimit) {
            if (viaStore) {
                seen += pair.store->listRecords("tasks", "project", kMaxListLimit, offset).size();
            } else {
                Use statement(pair.statements->list);
                bindText(statement.handle, 1, "tasks");
                bindText(statement.handle, 2, "project");
                sqlite3_bind_int64(statement.handle, 3, static_cast<std::int64_t>(kMaxListLimit));
                sqlite3_bind_int64(statement.handle, 4, static_cast<std::int64_t>(offset));
                while (statement.step()) seen += columnText(statement.handle).empty() ? 0 : 1;
            }
        }
    });
    if (seen == 0) throw std::runtime_error("list saw nothing");
    return elapsed;
}

double searchTime(bool viaStore, Pair& pair) {
    HttpRequest request;
    request.query = "search=needle&pageSize=50";
    const JsonValue payload;
    std::size_t bytes = 0;
    const double elapsed = seconds([&] {
        for (int n = 0; n < kSearches; ++n) {
            if (viaStore) {
                bytes += pair.store->searchRecords("tasks", "tasks", "project", request, payload).body.size();
                continue;
            }
            const auto bindFilter = [](sqlite3_stmt* s) {
                bindText(s, 1, "tasks");
                bindText(s, 2, "project");
                bindText(s, 3, "project");
                bindText(s, 4, "needle");
                bindText(s, 5, "%needle%");
            };
            {
                Use count(pair.statements->searchCount);
                bindFilter(count.handle);
                if (count.step()) bytes += static_cast<std::size_t>(sqlite3_column_int64(count.handle, 0));
            }
            Use page(pair.statements->searchPage);
            bindFilter(page.handle);
            sqlite3_bind_int64(page.handle, 6, 50);
            sqlite3_bind_int64(page.handle, 7, 0);
            while (page.step()) bytes += columnText(page.handle).size();
        }
    });
    if (bytes == 0) throw std::runtime_error("search found nothing");
    return elapsed;
}

// `targeted`: the ratio has the 0.80 target (put and get); a miss is marked.
void report(const char* name, std::size_t operations, double storeSeconds, double rawSeconds, bool targeted = false) {
    const double ratio = rawSeconds / storeSeconds;
    std::printf("%-34s %10.0f ops/s store %10.0f ops/s sqlite   ratio %.2f%s\n", name,
                static_cast<double>(operations) / storeSeconds, static_cast<double>(operations) / rawSeconds, ratio,
                tarnwick::bench::missedMark(!targeted || ratio >= 0.8));
}

// Best of kRepeats for each side, alternating sides so neither gets a
// warmer cache or a quieter machine.
template <typename F>
std::pair<double, double> best(F&& measure, const std::function<void()>& reset = {}) {
    double storeBest = 1e300;
    double rawBest = 1e300;
    for (int r = 0; r < kRepeats; ++r) {
        if (reset) reset();
        storeBest = std::min(storeBest, measure(true));
        rawBest = std::min(rawBest, measure(false));
    }
    return {storeBest, rawBest};
}

void runSize(const fs::path& base, std::size_t count) {
    tarnwick::bench::StoreBesideRaw sides(base, "bench");
    RecordStore& store = sides.store;
    RawDatabase& raw = sides.raw;
    RawStatements statements(raw.db);
    Pair pair{&store, &raw, &statements, {}};
    pair.texts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) pair.texts.push_back(storedText(i, store.accountId));

    const bool batched = count > kBatch;
    const auto clear = [&] {
        execSql(store.connection(), "DELETE FROM records");
        execSql(raw.db, "DELETE FROM records");
    };
    const std::string suffix = " (" + std::to_string(count) + (batched ? ", batched)" : ", autocommit)");
    auto [putStore, putRaw] = best([&](bool viaStore) { return putTime(viaStore, pair, count, batched); }, clear);
    report(("put" + suffix).c_str(), count, putStore, putRaw, true);
    auto [getStore, getRaw] = best([&](bool viaStore) { return getTime(viaStore, pair, count); });
    report(("get (" + std::to_string(count) + ")").c_str(), kLookups, getStore, getRaw, true);
    auto [listStore, listRaw] = best([&](bool viaStore) { return listTime(viaStore, pair, count); });
    report(("list records (" + std::to_string(count) + ")").c_str(), count, listStore, listRaw);
    if (count >= 100000) {
        auto [searchStore, searchRaw] = best([&](bool viaStore) { return searchTime(viaStore, pair); });
        report(("search 'needle' (" + std::to_string(count) + ")").c_str(), kSearches, searchStore, searchRaw);
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
        std::printf("SQLite %s; ratio = sqlite time / store time (target >= 0.80 for put and get)\n",
                    sqlite3_libversion());
        runSize(base, 1000);
        runSize(base, 100000);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_store: %s\n", error.what());
        return 1;
    }
}
