// The analytics reports over 100,000 receipts, beside one bare scan of the
// same rows in the same run: the sum of one body member over every receipt,
// which parses each body once. Each report goes through handleApiRequest as
// the owner, as the dashboard calls it. Each run times the bare scan and
// both reports back to back; prints the median time of each and the median
// of the runs' ratios to their own bare scan (steadier than a ratio of
// medians on a shared machine). The target is adminInsights within 2x of
// the bare scan; adminDashboard has no target.
//
// usage: bench_analytics [runs]   (default 9)

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/verdict.h"
#include "server/api/api_router.h"
#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/local_config.h"
#include "server/core/timestamps.h"
#include "server/store/record_store.h"
#include "server/store/statement.h"

using namespace tarnwick::server;
using Clock = std::chrono::steady_clock;

namespace {

// Seeds a temporary store, checks that the reports and the bare scan agree on it, then times them
// side by side. main() sets the sequence: seed() fills the store once, bareScan() and report()
// read that same store, and millis() wraps each read in the timing loop. The random draws come
// from one generator with a fixed seed, so adding, removing or moving a draw in receipt() changes
// the rows that follow. A disagreement or an answer other than 200 ends the program with status 1,
// while a missed target is just printed.
constexpr std::size_t kReceipts = 100000;
constexpr std::size_t kOtherRecords = 300;  // each of memory, savings and context
// Receipts per transaction: 100,000 go in as 100 commits, which spares a commit per row.
constexpr std::size_t kBatch = 1000;
constexpr std::int64_t kDayMs = 86400000;
constexpr int kDays = 30;
// No project is named here, so the sum spans all of kProjects; the insights total that main()
// compares with it has to span them too.
constexpr const char* kBareScan = "SELECT sum(json_extract(body,'$.inputTokens')) FROM records WHERE kind='receipts'";

const char* const kAgents[] = {"claude-code", "codex",    "cursor", "aider",      "cline", "continue",
                               "copilot",     "windsurf", "zed",    "gemini-cli", "goose", "roo"};
const char* const kActions[] = {"Edit",   "edit", "read", "write",  "bash", "grep",
                                "search", "plan", "test", "commit", "deny", "ask"};
// Repeating a word weights the draw: allow fills three of the eight slots, so about 37.5% of
// receipts get it, and each other outcome about 12.5%.
const char* const kOutcomes[] = {"allow", "allow", "allow", "deny", "ask", "warn", "context", "block"};
const char* const kProjects[] = {"p-web", "p-api", "p-cli"};

std::string text(std::mt19937& random, const char* const* words, std::size_t count) {
    // The distribution includes both its ends, hence count - 1. The list needs at least one word,
    // because 0 - 1 would wrap to the largest size_t.
    return words[std::uniform_int_distribution<std::size_t>(0, count - 1)(random)];
}

// A receipt as a client tool reports one action (about 400 bytes once the
// store has stamped it).
JsonObject receipt(std::mt19937& random, std::size_t n, std::int64_t createdMs) {
    std::uniform_int_distribution<int> tokens(50, 4000);
    JsonObject body;
    // Derived from n alone, so the ids differ from row to row and are the same in each run.
    body["localReceiptId"] = JsonValue(sha256Hex("receipt:" + std::to_string(n)).substr(0, 32));
    body["agentKey"] = JsonValue(text(random, kAgents, std::size(kAgents)));
    body["action"] = JsonValue(text(random, kActions, std::size(kActions)));
    body["outcome"] = JsonValue(text(random, kOutcomes, std::size(kOutcomes)));
    // 97 and 13 share no factor, so the pair repeats after 97 * 13 = 1,261 receipts, giving that
    // many distinct paths. Receipt 100 gets src/module3/file9.ts.
    body["filePath"] = JsonValue("src/module" + std::to_string(n % 97) + "/file" + std::to_string(n % 13) + ".ts");
    body["summary"] = JsonValue("Checked the planned change against the project's guardrails");
    body["inputTokens"] = JsonValue(tokens(random));
    // Integer division scales the shared 50 to 4000 range: output tokens run from 12 to 1000, and
    // cached ones from 25 to 2000.
    body["outputTokens"] = JsonValue(tokens(random) / 4);
    body["cachedInputTokens"] = JsonValue(tokens(random) / 2);
    // Two receipts in three lack this member, so the reports also meet bodies without it. The draw
    // happens on this branch alone, so every third receipt takes one more number from the
    // generator.
    if (n % 3 == 0) body["savedTokens"] = JsonValue(tokens(random) / 3);
    body["isDrift"] = JsonValue(n % 17 == 0);
    body["isHallucination"] = JsonValue(n % 41 == 0);
    body["isInventing"] = JsonValue(n % 29 == 0);
    // Forty consecutive receipts share a session, 2,500 sessions in all. seed() rotates the
    // project with each n, so one session has receipts in all three projects.
    body["sessionKeyHash"] = JsonValue(sha256Hex("session:" + std::to_string(n / 40)).substr(0, 32));
    // isoTimestampAt is given nanoseconds, hence the factor of a million; a present-day time is
    // then about 1.8e18, which still fits in 64 bits.
    body["createdAt"] = JsonValue(isoTimestampAt(createdMs * 1000000));
    return body;
}

void seed(RecordStore& store) {
    std::mt19937 random(20260101);
    const std::int64_t now = nowMillis();
    // The oldest possible receipt is one minute short of 30 days at seeding. The bound is
    // 2,591,940,000 ms, more than a 32-bit integer holds, so kDayMs has to stay 64-bit.
    std::uniform_int_distribution<std::int64_t> age(0, kDays * kDayMs - 60000);
    // Prepared once and reused for each receipt. It replaces the row's updated value with the
    // receipt's own random time, so that column is spread over the 30 days just like createdAt in
    // the body.
    Statement setUpdated(store.connection(), "UPDATE records SET updated=? WHERE kind=? AND project=? AND id=?");
    for (std::size_t from = 0; from < kReceipts; from += kBatch) {
        Transaction transaction(store.connection());
        for (std::size_t n = from; n < std::min(kReceipts, from + kBatch); ++n) {
            const std::int64_t written = now - age(random);
            JsonObject body = receipt(random, n, written);
            const std::string id = stringMemberOf(body, "localReceiptId");
            // The record id has to equal the id bound into the UPDATE below, or that statement
            // would match no row and leave the column as putRecord wrote it.
            body["id"] = JsonValue(id);
            const char* project = kProjects[n % std::size(kProjects)];
            store.putRecord("receipts", project, body, true);
            // A statement that has been stepped refuses new bindings until it is reset, so the
            // reset comes before the four binds.
            sqlite3_reset(setUpdated.handle);
            sqlite3_bind_int64(setUpdated.handle, 1, written);
            bindText(setUpdated.handle, 2, "receipts");
            bindText(setUpdated.handle, 3, project);
            bindText(setUpdated.handle, 4, id);
            setUpdated.step();
        }
        transaction.commit();
    }
    Transaction transaction(store.connection());
    for (std::size_t n = 0; n < kOtherRecords; ++n) {
        const char* project = kProjects[n % std::size(kProjects)];
        JsonObject memory;
        memory["id"] = JsonValue("m" + std::to_string(n));
        // Three consecutive memories share a session key but go to three different projects, so
        // within one project each key occurs once.
        memory["sessionKeyHash"] = JsonValue("s" + std::to_string(n / 3));
        memory["memoryTokenCount"] = JsonValue(static_cast<int>(200 + n));
        memory["memorySummary"] = JsonValue("Worked on the module's request handling and its tests");
        store.putRecord("memory", project, memory, false);
        JsonObject savings;
        savings["id"] = JsonValue("s" + std::to_string(n));
        savings["avoidedContextTokens"] = JsonValue(static_cast<int>(900 + n));
        savings["avoidedGuidanceTokens"] = JsonValue(static_cast<int>(100 + n));
        savings["injectedContextTokens"] = JsonValue(300);
        savings["injectedGuidanceTokens"] = JsonValue(40);
        savings["injectedRecallTokens"] = JsonValue(60);
        store.putRecord("savings", project, savings, false);
        JsonObject context;
        context["id"] = JsonValue("c" + std::to_string(n));
        context["filePath"] = JsonValue("src/file" + std::to_string(n) + ".ts");
        context["tokenCount"] = JsonValue(static_cast<int>(500 + n));
        context["language"] = JsonValue("typescript");
        store.putRecord("context", project, context, false);
    }
    transaction.commit();
}

double bareScan(RecordStore& store) {
    // Prepared anew on each call, so the baseline time includes compiling the SQL, small beside
    // reading 100,000 bodies.
    Statement statement(store.connection(), kBareScan);
    if (!statement.step()) throw std::runtime_error("bare scan gave no row");
    return sqlite3_column_double(statement.handle, 0);
}

HttpResponse report(RecordStore& store, const std::string& route) {
    HttpRequest request;
    request.method = "GET";
    request.path = "/g7c5f3b81d6e2/" + route;
    request.target = request.path;
    request.version = "HTTP/1.1";
    // The temporary StoreHold lasts until the end of this statement, so it is gone before
    // handleApiRequest runs. Fetching the token and building the request fall inside the time
    // measured for a report.
    request.headers["authorization"] = "Bearer " + store.ownerToken(StoreHold(store));
    HttpResponse response = handleApiRequest(store, route, request, JsonValue(JsonObject{}));
    // Without this check, a request refused early would be timed as a very fast report.
    if (response.status != 200) {
        throw std::runtime_error(route + " answered " + std::to_string(response.status) + ": " + response.body);
    }
    return response;
}

template <typename Work>
double millis(Work&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's samples in run order. With an even count it returns
// the upper of the two middle values: four samples give the third smallest. It needs at least one
// sample, which main() ensures by running at least once.
double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, so such an argument, like a zero or negative
    // one, means one run and not the default of 9.
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Copied after mkdtemp, which has by then replaced the X characters in pattern with the real
    // folder name.
    const std::filesystem::path root = pattern;
    int status = 0;
    try {
        LocalConfig config;
        config.dataRoot = root;
        config.databasePath = root / "data" / "tarnwick.sqlite";
        // Declared inside the try block so that the store is destroyed, on success or failure,
        // before remove_all deletes the folder under it.
        RecordStore store(std::move(config));
        seed(store);

        // Warm the page cache and check each side once.
        const double inputTokens = bareScan(store);
        const JsonValue insights = parseJson(report(store, "adminInsights").body);
        const JsonValue dashboard = parseJson(report(store, "adminDashboard").body);
        // Exact comparison of doubles is sound here: the sum is at most 100,000 * 4000 = 400
        // million, and doubles hold whole numbers exactly up to 2^53.
        if (insights.member("totals").member("inputTokens").rawNumber() != inputTokens ||
            insights.member("totals").member("runCount").rawNumber() != static_cast<double>(kReceipts) ||
            dashboard.member("impact").member("receiptCount").rawNumber() != static_cast<double>(kReceipts)) {
            throw std::runtime_error("the reports and the bare scan disagree");
        }

        std::vector<double> bare, insight, summary, insightRatio, summaryRatio;
        for (int i = 0; i < iterations; ++i) {
            bare.push_back(millis([&] { bareScan(store); }));
            insight.push_back(millis([&] { report(store, "adminInsights"); }));
            summary.push_back(millis([&] { report(store, "adminDashboard"); }));
            // Each ratio pairs times from the same pass, so a slow spell that stretches both
            // cancels out: 100 ms against 150 and 200 against 300 both give 1.5.
            insightRatio.push_back(insight.back() / bare.back());
            summaryRatio.push_back(summary.back() / bare.back());
        }
        std::printf("bench_analytics: %zu receipts over %d days, %d runs, medians\n", kReceipts, kDays, iterations);
        std::printf("  bare scan       %8.1f ms\n", median(bare));
        std::printf("  adminInsights   %8.1f ms  ratio %.2f  (target <= 2.00)%s\n", median(insight),
                    median(insightRatio), tarnwick::bench::missedMark(median(insightRatio) <= 2.0));
        std::printf("  adminDashboard  %8.1f ms  ratio %.2f  (no target)\n", median(summary), median(summaryRatio));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_analytics: %s\n", error.what());
        status = 1;
    }
    // The error_code overload keeps a failed cleanup from throwing, so the exit status still tells
    // how the benchmark went.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
