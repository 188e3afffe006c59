// Memory recall latency at 1,000 and 100,000 pathways, beside the bare
// full-text query recall runs for the same query on the same database in
// the same run. Prints the median per call of each and their ratio; the
// target is recall within 2x of the bare query.
//
// usage: bench_recall [iterations]   (default 100)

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

#include "bench/recall_words.h"
#include "bench/verdict.h"
#include "server/context/memory_recall.h"
#include "server/core/json_parser.h"
#include "server/core/local_config.h"
#include "server/store/record_store.h"
#include "server/store/statement.h"

using namespace tarnwick::server;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kProject = "bench";
constexpr const char* kUser = "u1";
// A query of the most common words (it matches most pathways) and one of
// words from the middle of the distribution (a few hundred at 100,000).
constexpr const char* kCommonQuery = tarnwick::bench::kCommonRecallQuery;
constexpr const char* kRareQuery = tarnwick::bench::kRareRecallQuery;
// Must stay above kRareRank + 2, because recallVocabulary writes the three rare words by index, at
// 1000, 1001 and 1002 here, without checking the size.
constexpr std::size_t kVocabulary = 4000;
constexpr std::size_t kWordsPerText = 14;

constexpr std::size_t kRareRank = 1000;

std::vector<std::string> vocabulary() { return tarnwick::bench::recallVocabulary(kVocabulary, kRareRank); }

// Fills an empty store with one memory record and `pathways` pathway records that name it as their
// source. Each pathway also gets a recall_index row with the same id and text, inserted directly
// here; that table is the one bareQuery searches.
void seed(RecordStore& store, std::size_t pathways) {
    const std::vector<std::string> words = vocabulary();
    // The fixed seed makes repeated runs of the same build draw the same texts, so their figures
    // can be compared.
    std::mt19937 random(42);
    // Zipf-like: low word indexes (the query words among them) are common.
    std::vector<double> weights;
    // Word 0 weighs 1/8 and word 1000 weighs 1/1008, about 126 times less. The weights sum to
    // roughly 6.28, so the first four words take about 6.8% of the draws and around 63% of the
    // 14-word texts hold at least one of them.
    for (std::size_t i = 0; i < words.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 8));
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    // One transaction covers every insert below, so seeding 100,000 pathways doesn't pay for a
    // commit per row.
    Transaction transaction(store.connection());
    JsonObject memory = parseJson("{\"id\":\"m1\",\"wide\":true}").asObject();
    store.putRecord("memory", kProject, memory, false);
    Statement index(store.connection(), "INSERT INTO recall_index(project,user,id,text) VALUES(?,?,?,?)");
    for (std::size_t n = 0; n < pathways; ++n) {
        std::string text;
        for (std::size_t w = 0; w < kWordsPerText; ++w) {
            if (w) text.push_back(' ');
            text += words[pick(random)];
        }
        const std::string id = "pw" + std::to_string(n);
        JsonObject body;
        body["id"] = JsonValue(id);
        body["userId"] = JsonValue(kUser);
        body["memoryText"] = JsonValue(text);
        body["memoryType"] = JsonValue("decision");
        body["supportCount"] = JsonValue(2);
        body["sourceMemoryId"] = JsonValue("m1");
        // Spreads the pathways over 50 sessions, s0 to s49: 20 pathways each at 1,000 and 2,000
        // each at 100,000.
        body["sessionKeyHash"] = JsonValue("s" + std::to_string(n % 50));
        body["status"] = JsonValue("active");
        store.putRecord("pathways", kProject, body, false);
        // SQLite refuses new bindings on a statement that has been stepped and not reset. On the
        // first pass the reset does nothing.
        sqlite3_reset(index.handle);
        bindText(index.handle, 1, kProject);
        bindText(index.handle, 2, kUser);
        bindText(index.handle, 3, id);
        bindText(index.handle, 4, text);
        index.step();
    }
    transaction.commit();
}

// The full-text statement recall runs for one user, prepared, bound and
// stepped to the end, as recall does it.
std::size_t bareQuery(RecordStore& store, const std::string& expression) {
    // Prepared anew on each call, so the measured time includes compiling the SQL as well as
    // running it.
    Statement search(store.connection(),
                     "SELECT id FROM recall_index WHERE recall_index MATCH ? AND project=? AND "
                     "user=? ORDER BY bm25(recall_index) LIMIT ?");
    bindText(search.handle, 1, expression);
    bindText(search.handle, 2, kProject);
    bindText(search.handle, 3, kUser);
    // Caps the result, so the returned count is at most kRecallRowsPerUser however many pathways
    // match.
    sqlite3_bind_int64(search.handle, 4, kRecallRowsPerUser);
    std::size_t rows = 0;
    while (search.step()) ++rows;
    return rows;
}

// Sorts the caller's vector in place and needs at least one sample. For an even count it takes the
// upper of the two middle values: with 100 samples, index 50, the 51st smallest.
double medianMicros(std::vector<double>& samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void run(std::size_t pathways, int iterations) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
    // mkdtemp replaces the X characters inside `pattern` itself, so the real folder name can be
    // read from it only after this call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path root = pattern;
    {
        LocalConfig config;
        config.dataRoot = root;
        config.databasePath = root / "data" / "tarnwick.sqlite";
        RecordStore store(std::move(config));
        seed(store, pathways);

        for (const char* query : {kCommonQuery, kRareQuery}) {
            // Built once outside the timed loop, so the bare figure doesn't include making the
            // expression.
            const std::string expression = recallMatchExpression(query);
            const JsonValue payload =
                parseJson(std::string("{\"userId\":\"") + kUser + "\",\"query\":\"" + query + "\"}");
            std::size_t rows = bareQuery(store, expression);  // warm the page cache
            JsonValue reply = recallMemories(store, kProject, payload);

            std::vector<double> bare;
            std::vector<double> recall;
            for (int i = 0; i < iterations; ++i) {
                // Both sides are timed back to back in each iteration, so a slow spell of the
                // machine tends to touch both medians rather than one.
                auto start = Clock::now();
                rows = bareQuery(store, expression);
                bare.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                start = Clock::now();
                reply = recallMemories(store, kProject, payload);
                recall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            }
            const double bareMedian = medianMicros(bare);
            const double recallMedian = medianMicros(recall);
            // Rows and items come from the last iteration. Comparing `query` by pointer works
            // because the loop copies the very pointers held in the constants. Medians of 100 us
            // bare and 180 us recall print a ratio of 1.80, and exactly 2.0 still meets the
            // target.
            std::printf(
                "pathways %7zu  %-6s query  rows %3zu  items %2zu  bare MATCH %9.1f us  "
                "recall %9.1f us  ratio %.2f%s\n",
                pathways, query == kCommonQuery ? "common" : "rare", rows, reply.member("items").asArray().size(),
                bareMedian, recallMedian, recallMedian / bareMedian,
                tarnwick::bench::missedMark(recallMedian / bareMedian <= 2.0));
        }
    }
    // The block above has ended, so the store is already destroyed when its folder is removed. The
    // error code overload keeps a failed removal from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that isn't a number, and the lower bound turns that or a negative
    // count into 1, so medianMicros never gets an empty vector.
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    std::printf("bench_recall: median of %d calls each; target ratio <= 2.00\n", iterations);
    for (std::size_t pathways : {std::size_t{1000}, std::size_t{100000}}) {
        run(pathways, iterations);
    }
    return 0;
}
