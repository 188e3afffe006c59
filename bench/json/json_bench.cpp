// JSON parse and serialise throughput of the core JSON code beside nlohmann-json,
// on two 4 MiB documents built in the same run: a context packet (an object holding
// 1000 file objects with paths, hashes, numbers and short arrays) and a flat array
// of small numbers. Prints MB/s per case, the peak heap each operation needs, and
// the speed ratio (nlohmann time / our time; above 1 means faster).
// Also parses one 4 MiB string made wholly of each escape form beside a plain string
// of the same size, and prints each escape form's time as a multiple of the plain
// string's (target: at most 3, so escapes cost time in proportion to their size).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/core/json_value.h"

// ---- heap accounting: live and peak bytes while a measurement is active --------

namespace {
// The replaced operators below serve the whole process, so this flag limits the counting to the
// one operation under measurement; timed benchmark runs leave it off and pay only for the check.
std::atomic<bool> gTracking{false};
// Net bytes since the measurement began, not the size of the heap. It is signed because releasing
// a block that was allocated before tracking started subtracts bytes that were never added.
std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};

// Counts what malloc really set aside rather than the size asked for, so noteRelease can subtract
// the same figure from the pointer alone, with no size stored per block.
void noteAllocation(void* pointer) {
    if (pointer == nullptr || !gTracking.load(std::memory_order_relaxed)) return;
    // fetch_add returns the total before the addition, so the block's size is added once more to
    // get the total that includes it.
    const long long now = gLive.fetch_add(static_cast<long long>(malloc_usable_size(pointer))) +
                          static_cast<long long>(malloc_usable_size(pointer));
    long long peak = gPeak.load();
    // A failed exchange reloads `peak` with the current value, so the loop retries only while this
    // total is still the larger. With now 300 and peak 200, another thread storing 250 causes a
    // retry, while one storing 400 ends the loop.
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
}

// Must run before the block is freed, because malloc_usable_size may only be asked about a live
// block.
void noteRelease(void* pointer) {
    if (pointer == nullptr || !gTracking.load(std::memory_order_relaxed)) return;
    gLive.fetch_sub(static_cast<long long>(malloc_usable_size(pointer)));
}
}  // namespace

__attribute__((noinline)) void* operator new(std::size_t size) {
    // malloc(0) may return null, which the next line would take for exhausted memory; operator new
    // must return a usable pointer for size 0 too.
    void* pointer = std::malloc(size == 0 ? 1 : size);
    if (pointer == nullptr) throw std::bad_alloc();
    noteAllocation(pointer);
    return pointer;
}
__attribute__((noinline)) void operator delete(void* pointer) noexcept {
    noteRelease(pointer);
    std::free(pointer);
}
// The compiler may pick this form when it knows the object's size. The size is ignored so that the
// count uses the same usable size as noteAllocation.
__attribute__((noinline)) void operator delete(void* pointer, std::size_t) noexcept {
    noteRelease(pointer);
    std::free(pointer);
}

namespace {

using tarnwick::server::JsonArray;
using tarnwick::server::JsonObject;
using tarnwick::server::JsonValue;

constexpr std::size_t kTargetBytes = 4u << 20;
constexpr int kFiles = 1000;

// Takes one draw per digit, so changing a digit count shifts every later value drawn from the same
// generator.
std::string hexText(std::mt19937_64& random, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (int index = 0; index < digits; ++index) text.push_back(kHex[random() % 16]);
    return text;
}

// All values come from the caller's generator in a fixed order. Adding, removing or reordering a
// draw, or changing chunkCount, therefore alters the files that follow as well.
JsonValue fileObject(std::mt19937_64& random, int index, int chunkCount) {
    static const char* kLanguages[] = {"cpp", "typescript", "python", "markdown", "json"};
    static const char* kFolders[] = {"src", "server/core", "dashboard/web/src/pages", "tests/unit", "docs"};
    JsonObject file;
    file["path"] = std::string(kFolders[random() % 5]) + "/module_" + std::to_string(index % 37) + "/file_" +
                   std::to_string(index) + ".txt";
    file["sha256"] = hexText(random, 64);
    file["language"] = kLanguages[random() % 5];
    file["size"] = static_cast<double>(random() % 200000);
    file["modifiedAt"] = static_cast<double>(1700000000000 + random() % 100000000);
    file["tokens"] = static_cast<double>(random() % 50000);
    // The added 0.00005 keeps the score from ever being a whole number and gives it a fifth
    // decimal: a draw of 1234 becomes about 0.12345, and the range runs from 0.00005 to 0.99995.
    file["score"] = static_cast<double>(random() % 10000) / 10000.0 + 0.00005;
    file["binary"] = random() % 10 == 0;
    JsonArray symbols;
    for (int symbol = 0; symbol < 6; ++symbol) symbols.push_back("symbol_" + hexText(random, 6));
    file["symbols"] = std::move(symbols);
    JsonArray chunks;
    double line = 1;
    for (int chunk = 0; chunk < chunkCount; ++chunk) {
        JsonObject part;
        part["byteStart"] = line * 40;
        part["lineStart"] = line;
        // Advances by 1 to 80 lines, so each chunk starts on the line where the previous one
        // ended. A draw of 79 in the first chunk gives lineStart 1, lineEnd 80 + 1 = 81, and the
        // next chunk starts at 81 with byteStart 3240.
        line += static_cast<double>(random() % 80 + 1);
        part["lineEnd"] = line;
        part["hash"] = hexText(random, 32);
        // Mixes a whole number with a multiple of 0.125, up to 12.375. The braces evaluate left to
        // right, so the order of the two draws is fixed.
        part["weights"] = JsonArray{static_cast<double>(random() % 100), static_cast<double>(random() % 100) / 8.0};
        chunks.push_back(std::move(part));
    }
    file["chunks"] = std::move(chunks);
    return JsonValue(std::move(file));
}

std::string packetText(int chunkCount) {
    // A fresh generator with a fixed seed makes the text depend on chunkCount alone, so
    // buildPacket's trial sizes are repeatable and each run measures the same packet.
    std::mt19937_64 random(7);
    JsonObject packet;
    packet["type"] = "contextIngest";
    packet["projectId"] = hexText(random, 32);
    packet["workspaceId"] = "workspace-main";
    packet["generatedAt"] = "2025-03-04T05:06:07.089Z";
    JsonArray files;
    for (int index = 0; index < kFiles; ++index) files.push_back(fileObject(random, index, chunkCount));
    packet["files"] = std::move(files);
    return tarnwick::server::serializeJson(JsonValue(std::move(packet)));
}

// About 4 MiB: the text grows linearly with the chunks per file, so two tries give
// the chunk count that comes closest.
std::string buildPacket() {
    const double small = static_cast<double>(packetText(4).size());
    const double large = static_cast<double>(packetText(12).size());
    const double perChunk = (large - small) / 8.0;
    // The quotient counts chunks beyond the 4 of the small trial: 4 adds those back and 0.5 turns
    // the truncation into rounding. With small at 1,200,000 bytes and 200,000 per chunk, 14.97 +
    // 4.5 = 19.47 gives 19.
    const int chunks = static_cast<int>((static_cast<double>(kTargetBytes) - small) / perChunk + 4.5);
    return packetText(chunks);
}

std::string buildNumbers() {
    std::mt19937_64 random(11);
    std::string text = "[";
    // The size is checked before each number is added, so the finished text passes the target by 1
    // to 5 bytes, closing bracket included.
    while (text.size() < kTargetBytes) {
        // A length of 1 means only the opening bracket is there, so the first number gets no
        // comma.
        if (text.size() > 1) text.push_back(',');
        text += std::to_string(random() % 10000);
    }
    text.push_back(']');
    return text;
}

// A document holding one string of about `bytes`: `unit` repeated, then a closing "x".
std::string stringDocument(const std::string& unit, std::size_t bytes) {
    std::string text = "{\"a\":\"";
    text.reserve(bytes + 16);
    // Only whole units are written, so an escape is never cut in half. A 6-byte unit fits 699,050
    // times into 4 MiB and leaves 4 bytes unused; the 9 bytes around the units fit in the reserve.
    for (std::size_t count = bytes / unit.size(); count > 0; --count) text += unit;
    text += "x\"}";
    return text;
}

struct StringForm {
    const char* name;
    // JSON source text as it stands in the document, before decoding: the "\\n" entry is two
    // characters, a backslash and an n, that decode to one.
    std::string unit;
};

// The first form is the baseline: a plain string of the same size.
const StringForm kStringForms[] = {
    {"plain", "abcdefgh"},
    {"escape \\n", "\\n"},
    {"escape \\\\", "\\\\"},
    {"escape \\u0001", "\\u0001"},
    {"escape surrogate pair", "\\ud83d\\ude00"},
    {"escape \\\"", "\\\""},
};

// Each form is also parsed at a quarter of the size: time in proportion to the
// size makes the larger one take about 4 times as long (a quadratic scan, 16).
constexpr std::size_t kQuarterBytes = kTargetBytes / 4;
constexpr double kEscapeTarget = 3.0;

// Registration and the final table both build their keys here, so they cannot drift apart. Any
// size other than kTargetBytes is labelled 1MiB, so a third size would need its own label.
std::string stringCaseName(const StringForm& form, std::size_t bytes) {
    return std::string("parse/string/") + form.name + (bytes == kTargetBytes ? "/4MiB" : "/1MiB");
}

// The registered cases keep references to these objects, so the array holding them must stay in
// place until the benchmarks have run.
struct Document {
    const char* name;
    std::string text;
    JsonValue ours;
    nlohmann::json theirs;
};

// Repetitions of each case; the summary uses their median, which a busy machine
// disturbs least.
constexpr int kRepetitions = 5;

std::map<std::string, std::vector<double>> gRepetitionSeconds;  // name -> seconds per iteration
// A name is missing when its case did not run, for example because a command-line filter left it
// out; the summary skips such rows.
std::map<std::string, double> gSecondsPerRun;                   // name -> median of those
// Filled at registration, so it has an entry even for cases that a filter later keeps from
// running.
std::map<std::string, long long> gPeakBytes;

// Gathers the times for the summary while the usual console table is still printed. Runs are
// appended by name, so it does not matter whether repetitions arrive in one batch or several.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Repeated cases also yield aggregate rows such as mean and standard deviation, which
            // must not be mixed in with the single measurements.
            if (run.iterations > 0 && run.run_type == Run::RT_Iteration) {
                // function_name is the name as registered, without suffixes such as the repetition
                // count, so it equals the keys of gPeakBytes and those the summary looks up.
                std::vector<double>& seconds = gRepetitionSeconds[run.run_name.function_name];
                seconds.push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
                std::sort(seconds.begin(), seconds.end());
                // Recomputed after each sorted insertion, so the last repetition leaves the final
                // value: with 5 entries index 2 is the true median. An even count would give the
                // upper of the two middle values.
                gSecondsPerRun[run.run_name.function_name] = seconds[seconds.size() / 2];
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// The counters are reset before tracking starts, so the peak is relative to the heap at that
// moment; for the serialise cases the parsed tree is therefore not included.
long long measurePeak(const std::function<void()>& operation) {
    gLive = 0;
    gPeak = 0;
    gTracking = true;
    operation();
    gTracking = false;
    return gPeak.load();
}

// Measures the operation's peak heap once, then registers it as a benchmark case of
// `bytes` bytes per run.
void registerCase(const std::string& name, const std::function<void()>& operation, std::int64_t bytes) {
    gPeakBytes[name] = measurePeak(operation);
    benchmark::RegisterBenchmark(name.c_str(),
                                 [operation, bytes](benchmark::State& state) {
                                     for (auto _ : state) operation();
                                     state.SetBytesProcessed(state.iterations() * bytes);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(false);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Document documents[] = {{"packet", buildPacket(), {}, {}}, {"numbers", buildNumbers(), {}, {}}};
    for (Document& document : documents) {
        document.ours = tarnwick::server::parseJson(document.text);
        document.theirs = nlohmann::json::parse(document.text);
    }

    for (Document& document : documents) {
        const std::string base = document.name;
        const auto bytes = static_cast<std::int64_t>(document.text.size());
        // DoNotOptimize keeps the compiler from dropping the unused result. The result is
        // destroyed before the lambda returns, so the time covers freeing it as well as building
        // it.
        auto parseOurs = [&document] { benchmark::DoNotOptimize(tarnwick::server::parseJson(document.text)); };
        auto parseTheirs = [&document] { benchmark::DoNotOptimize(nlohmann::json::parse(document.text)); };
        auto writeOurs = [&document] { benchmark::DoNotOptimize(tarnwick::server::serializeJson(document.ours)); };
        auto writeTheirs = [&document] { benchmark::DoNotOptimize(document.theirs.dump()); };
        // The names follow operation/document/library, which the summary rebuilds piece by piece;
        // a change here must be made there too.
        const std::pair<std::string, std::function<void()>> cases[] = {
            {"parse/" + base + "/tarnwick", parseOurs},
            {"parse/" + base + "/nlohmann", parseTheirs},
            {"serialize/" + base + "/tarnwick", writeOurs},
            {"serialize/" + base + "/nlohmann", writeTheirs},
        };
        for (const auto& [name, operation] : cases) registerCase(name, operation, bytes);
    }
    const std::string& packet = documents[0].text;
    registerCase(
        "parse/packet/tarnwick-utf8",
        [&packet] {
            bool replaced = false;
            benchmark::DoNotOptimize(tarnwick::server::parseJsonAsUtf8(packet, replaced));
        },
        static_cast<std::int64_t>(packet.size()));

    // Each case captures a reference to its text, and a std::map never moves its elements when
    // others are inserted. A vector that grew would leave those references dangling.
    std::map<std::string, std::string> stringTexts;  // case name -> document
    for (const StringForm& form : kStringForms) {
        for (std::size_t bytes : {kTargetBytes, kQuarterBytes}) {
            const std::string name = stringCaseName(form, bytes);
            const std::string& text = stringTexts[name] = stringDocument(form.unit, bytes);
            registerCase(
                name, [&text] { benchmark::DoNotOptimize(tarnwick::server::parseJson(text)); },
                static_cast<std::int64_t>(text.size()));
        }
    }

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nmedian of %d repetitions per case\n", kRepetitions);
    std::printf("%-28s %10s %12s %14s\n", "case", "MB/s", "ms/run", "peak heap MiB");
    for (const Document& document : documents) {
        for (const char* operation : {"parse", "serialize"}) {
            for (const char* library : {"tarnwick", "tarnwick-utf8", "nlohmann"}) {
                const std::string name = std::string(operation) + "/" + document.name + "/" + library;
                auto found = gSecondsPerRun.find(name);
                // Also passes over combinations that are never registered: tarnwick-utf8 exists
                // only for parsing the packet.
                if (found == gSecondsPerRun.end()) continue;
                // Throughput uses decimal megabytes while the heap column uses MiB. A text of
                // 4,194,304 bytes counts as 4.19 MB, which at 10 ms per run prints as 419.4 MB/s.
                const double megabytes = static_cast<double>(document.text.size()) / 1e6;
                std::printf("%-28s %10.1f %12.2f %14.1f\n", name.c_str(), megabytes / found->second,
                            found->second * 1e3, static_cast<double>(gPeakBytes[name]) / (1 << 20));
            }
        }
    }
    // The speed targets (nlohmann time / tarnwick time): the least that must hold,
    // and the one aimed at where it is higher. Cases without a target print "-".
    struct SpeedTarget {
        const char* name;
        // Zero marks a case without a target.
        double least;
        double aim;
    };
    const SpeedTarget targets[] = {
        {"parse/packet", 2.5, 2.5},
        {"serialize/packet", 1.5, 1.5},
        {"parse/numbers", 1.0, 1.5},
        {"serialize/numbers", 0.0, 0.0},
    };
    std::printf("\nspeed ratio (nlohmann time / tarnwick time; above 1 means faster):\n");
    for (const SpeedTarget& target : targets) {
        const std::string prefix = std::string(target.name) + "/";
        auto ours = gSecondsPerRun.find(prefix + "tarnwick");
        auto theirs = gSecondsPerRun.find(prefix + "nlohmann");
        if (ours == gSecondsPerRun.end() || theirs == gSecondsPerRun.end()) continue;
        const double ratio = theirs->second / ours->second;
        if (target.least == 0.0) {
            std::printf("  %-20s %6.2fx  -\n", target.name, ratio);
            continue;
        }
        // For parse/numbers a ratio of 0.9 is missed, 1.2 is met without reaching the aim, and 1.5
        // is met. Where least and aim are equal the middle verdict cannot occur.
        const char* verdict = ratio < target.least ? "MISSED" : ratio < target.aim ? "met (aim not reached)" : "met";
        std::printf("  %-20s %6.2fx  least %.1fx, aim %.1fx: %s\n", target.name, ratio, target.least, target.aim,
                    verdict);
    }
    // Request bodies are read as UTF-8, which costs one more pass over each string.
    const auto utf8 = gSecondsPerRun.find("parse/packet/tarnwick-utf8");
    const auto packetTheirs = gSecondsPerRun.find("parse/packet/nlohmann");
    if (utf8 != gSecondsPerRun.end() && packetTheirs != gSecondsPerRun.end()) {
        std::printf("  %-20s %6.2fx  (read as UTF-8, as request bodies are; no target)\n", "parse/packet utf8",
                    packetTheirs->second / utf8->second);
    }
    constexpr double kPeakHeapTarget = 1.4;
    const long long numbersOurs = gPeakBytes["parse/numbers/tarnwick"];
    const long long numbersTheirs = gPeakBytes["parse/numbers/nlohmann"];
    // The lookups above insert 0 for an absent name, so this check also guards the division.
    if (numbersTheirs > 0) {
        const double ratio = static_cast<double>(numbersOurs) / static_cast<double>(numbersTheirs);
        std::printf("peak heap of parse/numbers, tarnwick / nlohmann: %.2fx  target <= %.1fx: %s\n", ratio,
                    kPeakHeapTarget, ratio <= kPeakHeapTarget ? "met" : "MISSED");
    }
    std::printf(
        "\none string per document (median of %d repetitions); x plain: time / plain string's "
        "time at 4 MiB (target <= %.0f); 4/1: time at 4 MiB / time at 1 MiB (in proportion: ~4)\n",
        kRepetitions, kEscapeTarget);
    std::printf("%-34s %10s %12s %14s %9s %7s\n", "case (4 MiB)", "MB/s", "ms/run", "peak heap MiB", "x plain", "4/1");
    const auto plain = gSecondsPerRun.find(stringCaseName(kStringForms[0], kTargetBytes));
    for (const StringForm& form : kStringForms) {
        const std::string name = stringCaseName(form, kTargetBytes);
        const auto large = gSecondsPerRun.find(name);
        const auto small = gSecondsPerRun.find(stringCaseName(form, kQuarterBytes));
        // Without the plain 4 MiB case there is no baseline, so filtering it out empties the whole
        // table.
        if (large == gSecondsPerRun.end() || small == gSecondsPerRun.end() || plain == gSecondsPerRun.end()) {
            continue;
        }
        const double megabytes = static_cast<double>(stringTexts[name].size()) / 1e6;
        const double ratio = large->second / plain->second;
        // The baseline is recognised by its address, which works only because the loop takes each
        // form by reference.
        const char* verdict = &form == &kStringForms[0] ? "baseline" : ratio <= kEscapeTarget ? "met" : "MISSED";
        std::printf("%-34s %10.1f %12.2f %14.1f %8.2fx %6.2fx  %s\n",
                    ("parse/string/" + std::string(form.name)).c_str(), megabytes / large->second, large->second * 1e3,
                    static_cast<double>(gPeakBytes[name]) / (1 << 20), ratio, large->second / small->second, verdict);
    }
    std::printf("document sizes: packet %zu bytes, numbers %zu bytes\n", documents[0].text.size(),
                documents[1].text.size());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in KiB, hence the division by 1024. It covers the whole process,
    // including the documents and both libraries' trees, not one case.
    std::printf("process peak RSS: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    // A missed target changes only the printed verdict, not the exit status.
    return 0;
}
