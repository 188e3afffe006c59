// Recall and the context tree against the size of the project's context.
//
// Measured in one run, each size on a fresh temporary store seeded in the
// same way (context records in 10 top folders of 100-file folders, each
// body with a 1 KiB tokenizedFile, as the ingest stores them):
//   1. recall (recallMemories, the work of memoryRecallPreview) with 300
//      memories of 3 users, each naming two files (a third of them changed
//      since), over 1,000 and 60,000 context records: p50 and p99 of a
//      common and a rare query. Target: p50 at 60,000 within 1.2 times
//      p50 at 1,000.
//   2. the context tree (handleContextFiles, the work of adminContextTree)
//      of one 100-file folder at 1,000 and 60,000 records: p50. Same target.
//   3. one context-tree call at the project's root at 10,000 and 100,000
//      records, on a store opened afresh after the seeding: the growth of
//      the resident set during the call (its peak minus VmRSS before).
//      Target: growth at 100,000 at most 1.5 times growth at 10,000. Then
//      four more calls: VmRSS after five calls against after one (target:
//      within 1 MiB). For reference, the growth of the earlier plan (every
//      body found through records_project, sorted by path in memory and
//      parsed) on the same store. Each size is measured in a fresh process
//      (this program run again), so nothing of the seeding is resident; the
//      peak is VmRSS sampled every 100 us beside the call, and the kernel's
//      peak (VmHWM after a reset through /proc/self/clear_refs).
//
// Prints MISSED after each figure that misses its target and then exits 1.
// Usage: bench_context [iterations]   (default 200)

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/recall_words.h"
#include "bench/verdict.h"
#include "server/context/context_tree.h"
#include "server/context/memory_recall.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/core/local_config.h"
#include "server/store/record_store.h"
#include "server/store/statement.h"

namespace fs = std::filesystem;
using namespace tarnwick::server;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kProject = "bench";
constexpr std::size_t kTopFolders = 10;
constexpr std::size_t kFilesPerFolder = 100;
constexpr std::size_t kMemories = 300;
constexpr std::size_t kUsers = 3;
constexpr const char* kCommonQuery = tarnwick::bench::kCommonRecallQuery;
constexpr const char* kRareQuery = tarnwick::bench::kRareRecallQuery;
constexpr double kLatencyTarget = 1.2;
constexpr double kGrowthTarget = 1.5;
constexpr double kRepeatSlackKiB = 1024;

bool missed = false;

const char* verdict(bool met) {
    if (!met) missed = true;
    return tarnwick::bench::missedMark(met);
}

// "pkg<k>/d<nnn>/f<mmm>.ts" for record n: 100 files per folder, folders
// spread over the top folders.
std::string filePath(std::size_t n) {
    const std::size_t folder = n / kFilesPerFolder;
    char path[64];
    std::snprintf(path, sizeof path, "pkg%zu/d%04zu/f%03zu.ts", folder % kTopFolders, folder, n % kFilesPerFolder);
    return path;
}

std::string sourceHash(std::size_t n) { return "h" + std::to_string(n); }

class TempRoot {
public:
    TempRoot() {
        std::string pattern = (fs::temp_directory_path() / "tarnwick-bench-context-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempRoot() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    LocalConfig config() const {
        LocalConfig config;
        config.dataRoot = path_;
        config.databasePath = path_ / "data" / "tarnwick.sqlite";
        return config;
    }

private:
    fs::path path_;
};

void seedContext(RecordStore& store, std::size_t records) {
    const std::string tokenized(1024, 't');
    Transaction transaction(store.connection());
    for (std::size_t n = 0; n < records; ++n) {
        JsonObject body;
        body["id"] = JsonValue("ctx" + std::to_string(n));
        body["filePath"] = JsonValue(filePath(n));
        body["sourceHash"] = JsonValue(sourceHash(n));
        body["tokenCount"] = JsonValue(100 + n % 50);
        body["language"] = JsonValue("ts");
        body["workspaceId"] = JsonValue("w1");
        body["scanId"] = JsonValue("s1");
        body["status"] = JsonValue("active");
        body["tokenizedFile"] = JsonValue(tokenized);
        store.putRecord("context", kProject, body, false);
    }
    transaction.commit();
}

std::vector<std::string> vocabulary() { return tarnwick::bench::recallVocabulary(2000, 500); }

// 300 pathways of 3 users, each from its user's memory record and naming two
// context files; one in three names a file whose hash has changed since.
void seedMemories(RecordStore& store, std::size_t records) {
    const std::vector<std::string> words = vocabulary();
    std::mt19937 random(42);
    std::vector<double> weights;
    for (std::size_t i = 0; i < words.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 8));
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    std::uniform_int_distribution<std::size_t> file(0, records - 1);

    Transaction transaction(store.connection());
    for (std::size_t u = 0; u < kUsers; ++u) {
        JsonObject memory;
        memory["id"] = JsonValue("m" + std::to_string(u));
        memory["wide"] = JsonValue(false);
        store.putRecord("memory", kProject, memory, false);
    }
    Statement index(store.connection(), "INSERT INTO recall_index(project,user,id,text) VALUES(?,?,?,?)");
    for (std::size_t n = 0; n < kMemories; ++n) {
        const std::string user = "u" + std::to_string(n % kUsers);
        std::string text;
        for (std::size_t w = 0; w < 14; ++w) {
            if (w) text.push_back(' ');
            text += words[pick(random)];
        }
        JsonArray refs;
        for (int r = 0; r < 2; ++r) {
            const std::size_t target = file(random);
            JsonObject ref;
            ref["filePath"] = JsonValue(filePath(target));
            ref["sourceHash"] =
                JsonValue(r == 1 && (n / kUsers) % 3 == 0 ? std::string("changed") : sourceHash(target));
            refs.emplace_back(std::move(ref));
        }
        const std::string id = "pw" + std::to_string(n);
        JsonObject body;
        body["id"] = JsonValue(id);
        body["userId"] = JsonValue(user);
        body["memoryText"] = JsonValue(text);
        body["memoryType"] = JsonValue("decision");
        body["supportCount"] = JsonValue(2);
        body["sourceMemoryId"] = JsonValue("m" + std::to_string(n % kUsers));
        body["sessionKeyHash"] = JsonValue("s" + std::to_string(n % 20));
        body["status"] = JsonValue("active");
        body["contextRefs"] = JsonValue(std::move(refs));
        store.putRecord("pathways", kProject, body, false);
        sqlite3_reset(index.handle);
        bindText(index.handle, 1, kProject);
        bindText(index.handle, 2, user);
        bindText(index.handle, 3, id);
        bindText(index.handle, 4, text);
        index.step();
    }
    transaction.commit();
}

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(at, samples.size() - 1)];
}

template <typename Call>
std::vector<double> timed(int iterations, Call&& call) {
    call();  // warm the page cache
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(iterations));
    for (int i = 0; i < iterations; ++i) {
        const auto start = Clock::now();
        call();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return samples;
}

HttpRequest treeRequest(const std::string& query) {
    HttpRequest request;
    request.method = "GET";
    request.query = query;
    return request;
}

struct LatencyFigures {
    double commonP50 = 0, commonP99 = 0, rareP50 = 0, rareP99 = 0, treeP50 = 0;
    std::size_t commonItems = 0, rareItems = 0, treeFiles = 0;
};

LatencyFigures measureLatency(std::size_t records, int iterations) {
    TempRoot root;
    RecordStore store(root.config());
    seedContext(store, records);
    seedMemories(store, records);

    LatencyFigures figures;
    for (const char* query : {kCommonQuery, kRareQuery}) {
        const JsonValue payload =
            parseJson(std::string(R"({"userId":"u0","limit":50,"tokenBudget":8192,"query":")") + query + "\"}");
        std::size_t items = 0;
        const std::vector<double> samples = timed(
            iterations, [&] { items = recallMemories(store, kProject, payload).member("items").asArray().size(); });
        const bool common = query == kCommonQuery;
        (common ? figures.commonP50 : figures.rareP50) = percentile(samples, 0.5);
        (common ? figures.commonP99 : figures.rareP99) = percentile(samples, 0.99);
        (common ? figures.commonItems : figures.rareItems) = items;
    }

    const HttpRequest folder = treeRequest("folder=pkg2/d0002&pageSize=100");
    const JsonValue empty(JsonObject{});
    const std::vector<double> samples = timed(iterations, [&] {
        const HttpResponse reply = handleContextFiles(store, kProject, folder, empty);
        figures.treeFiles = parseJson(reply.body).member("files").asArray().size();
    });
    figures.treeP50 = percentile(samples, 0.5);
    return figures;
}

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    throw std::runtime_error(std::string("no ") + field + " in /proc/self/status");
}

// Resets the kernel's peak resident set to the current one; false where
// the kernel refuses (the sampled peak then stands alone).
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

// The largest resident set seen while `call` runs, over what it was before,
// in KiB: VmRSS sampled every 100 us beside the call, and the kernel's peak.
template <typename Call>
long peakGrowthKiB(Call&& call) {
    const bool reset = resetPeak();
    const long before = statusKiB("VmRSS");
    std::atomic<bool> done{false};
    std::atomic<long> sampled{before};
    std::thread sampler([&] {
        while (!done) {
            const long now = statusKiB("VmRSS");
            if (now > sampled) sampled = now;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    call();
    done = true;
    sampler.join();
    const long peak = std::max(sampled.load(), reset ? statusKiB("VmHWM") : 0L);
    return peak - before;
}

// The earlier plan of the tree: every body of the project found through
// records_project, sorted by path in SQLite's temporary store (in memory),
// each parsed in the walk.
void wholeBodyWalk(RecordStore& store) {
    Statement statement(store.connection(),
                        "SELECT body FROM records INDEXED BY records_project WHERE kind='context' AND project=? AND "
                        "coalesce(json_extract(body,'$.status'),'active') NOT IN ('deleted') AND "
                        "substr(json_extract(body,'$.filePath'),1,length(?))=? "
                        "ORDER BY json_extract(body,'$.filePath'),id");
    bindText(statement.handle, 1, kProject);
    bindText(statement.handle, 2, "");
    bindText(statement.handle, 3, "");
    while (statement.step()) parseJson(columnText(statement.handle));
}

struct MemoryFigures {
    long oneCallKiB = 0;
    long afterOneKiB = 0;
    long afterFiveKiB = 0;
    long wholeBodyKiB = 0;
};

// Run in a process of its own (nothing of the seeding resident): opens the
// store at `dataRoot` and prints the four figures.
int treeMemoryChild(const fs::path& dataRoot) {
    LocalConfig config;
    config.dataRoot = dataRoot;
    config.databasePath = dataRoot / "data" / "tarnwick.sqlite";
    RecordStore store(std::move(config));
    const HttpRequest request = treeRequest("");
    const JsonValue empty(JsonObject{});
    const auto call = [&] { handleContextFiles(store, kProject, request, empty); };
    MemoryFigures figures;
    figures.oneCallKiB = peakGrowthKiB(call);
    figures.afterOneKiB = statusKiB("VmRSS");
    for (int i = 0; i < 4; ++i) call();
    figures.afterFiveKiB = statusKiB("VmRSS");
    figures.wholeBodyKiB = peakGrowthKiB([&] { wholeBodyWalk(store); });
    std::printf("%ld %ld %ld %ld\n", figures.oneCallKiB, figures.afterOneKiB, figures.afterFiveKiB,
                figures.wholeBodyKiB);
    return 0;
}

MemoryFigures measureMemory(std::size_t records) {
    TempRoot root;
    {
        RecordStore store(root.config());
        seedContext(store, records);
    }
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string dataRoot = root.config().dataRoot.string();
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        const char* arguments[] = {"bench_context", "--tree-memory", dataRoot.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char* const*>(arguments));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    MemoryFigures figures;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(output.c_str(), "%ld %ld %ld %ld", &figures.oneCallKiB, &figures.afterOneKiB, &figures.afterFiveKiB,
                    &figures.wholeBodyKiB) != 4) {
        throw std::runtime_error("the measuring process failed: " + output);
    }
    return figures;
}

double ratio(double value, double base) { return base > 0 ? value / base : 0.0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--tree-memory") {
        try {
            return treeMemoryChild(argv[2]);
        } catch (const std::exception& error) {
            std::printf("%s\n", error.what());
            return 1;
        }
    }
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    try {
        std::printf("bench_context: %d calls per figure (median p50, p99), other builds may share the machine\n",
                    iterations);
        const LatencyFigures small = measureLatency(1000, iterations);
        const LatencyFigures large = measureLatency(60000, iterations);
        for (const auto& [records, f] : {std::pair<std::size_t, const LatencyFigures&>{1000, small},
                                         std::pair<std::size_t, const LatencyFigures&>{60000, large}}) {
            std::printf(
                "context %6zu  recall common p50 %8.1f us p99 %8.1f us (%2zu items)  rare p50 %8.1f us p99 %8.1f us "
                "(%2zu items)  tree of a 100-file folder p50 %8.1f us (%zu files)\n",
                records, f.commonP50, f.commonP99, f.commonItems, f.rareP50, f.rareP99, f.rareItems, f.treeP50,
                f.treeFiles);
        }
        const double common = ratio(large.commonP50, small.commonP50);
        const double rare = ratio(large.rareP50, small.rareP50);
        const double tree = ratio(large.treeP50, small.treeP50);
        std::printf("recall p50 60,000 / 1,000: common %.2f%s, rare %.2f%s (target <= %.1f)\n", common,
                    verdict(common <= kLatencyTarget), rare, verdict(rare <= kLatencyTarget), kLatencyTarget);
        std::printf("tree p50 60,000 / 1,000: %.2f%s (target <= %.1f)\n", tree, verdict(tree <= kLatencyTarget),
                    kLatencyTarget);

        const MemoryFigures before = measureMemory(10000);
        const MemoryFigures after = measureMemory(100000);
        for (const auto& [records, f] : {std::pair<std::size_t, const MemoryFigures&>{10000, before},
                                         std::pair<std::size_t, const MemoryFigures&>{100000, after}}) {
            std::printf(
                "context %6zu  root tree call grows RSS by %6ld KiB; RSS after one call %ld KiB, after five %ld KiB "
                "(%+ld KiB); whole-body walk for reference grows it by %ld KiB\n",
                records, f.oneCallKiB, f.afterOneKiB, f.afterFiveKiB, f.afterFiveKiB - f.afterOneKiB, f.wholeBodyKiB);
        }
        const double growth = ratio(static_cast<double>(after.oneCallKiB), static_cast<double>(before.oneCallKiB));
        std::printf("root call growth 100,000 / 10,000: %.2f%s (target <= %.1f)\n", growth,
                    verdict(growth <= kGrowthTarget), kGrowthTarget);
        for (const MemoryFigures* f : {&before, &after}) {
            const long extra = f->afterFiveKiB - f->afterOneKiB;
            std::printf("five calls against one: %+ld KiB%s (target <= %.0f KiB)\n", extra,
                        verdict(static_cast<double>(extra) <= kRepeatSlackKiB), kRepeatSlackKiB);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench context: %s\n", error.what());
        return 1;
    }
    return missed ? 1 : 0;
}
