// Ingest throughput, each figure beside a baseline measured in the same run.
//
// 1. A 1,000-file "contextIngest" through handleApiRequest (owner token and
//    project key, a new scanId each round so that none is a duplicate)
//    beside the same 1,000 rows, as ready-made body texts, written with the
//    store's own INSERT statement in one BEGIN IMMEDIATE transaction on a
//    second database opened with the same flags, pragmas and schema.
//    Ratio = direct time / ingest time; target >= 0.80.
// 2. 100 pathways ingested (one session of 100 new facts) while
//    recall_index holds 1,000 and 100,000 rows of distinct texts (with their
//    pathway, support and memory records). Ratio = cost per pathway at
//    100,000 / at 1,000; target <= 2.00. Texts are ten Zipf-distributed
//    words, from a natural vocabulary and from a narrow one (see main). For
//    reference, the cost of the index delete that tests only the unindexed
//    columns is printed at both sizes.
//
// 3. Chosen texts: 1,000 pathways a request of texts made to defeat the
//    index lookups (no token; sharing their longest tokens with half the
//    index; tokens that never stand in one row) into 100,000 index rows,
//    beside 1,000 ordinary texts into the same index. What each request
//    costs beyond the ordinary one is bounded by the lookup budget plus one
//    scan of the index.
//
// usage: bench_ingest [rounds [files|pathways|chosen]]   (default 7 rounds,
// every part; the median round counts)

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/raw_sqlite.h"
#include "bench/verdict.h"
#include "server/api/api_router.h"
#include "server/context/memory_index.h"
#include "server/core/digest.h"
#include "server/core/json_serializer.h"
#include "server/core/local_config.h"
#include "server/core/timestamps.h"
#include "server/store/record_store.h"
#include "server/store/statement.h"

namespace fs = std::filesystem;
using namespace tarnwick::server;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kProject = "bench";
constexpr const char* kProjectKey = "bench-project-key-0123456789abcdef";
constexpr const char* kWorkspace = "ws-main";
constexpr std::size_t kFiles = 1000;
constexpr std::size_t kPathwaysPerRound = 100;
constexpr std::size_t kWordsPerText = 10;

using tarnwick::bench::RawDatabase;

// A scratch folder under the system's temporary folder.
struct Scratch : tarnwick::bench::Scratch {
    Scratch() : tarnwick::bench::Scratch(fs::temp_directory_path(), "tarnwick-bench-ingest") {}
};

std::unique_ptr<RecordStore> openStore(const fs::path& root) {
    LocalConfig config;
    config.dataRoot = root;
    config.databasePath = root / "data" / "tarnwick.sqlite";
    auto store = std::make_unique<RecordStore>(std::move(config));
    JsonObject project;
    project["id"] = JsonValue(kProject);
    project["name"] = JsonValue("Bench");
    project["status"] = JsonValue("active");
    project["projectKeyHash"] = JsonValue(sha256Hex(kProjectKey));
    project["projectKeyPrefix"] = JsonValue(std::string(kProjectKey).substr(0, 16));
    store->putRecord("projects", "", project, false);
    return store;
}

HttpRequest ownerRequest(const RecordStore& store) {
    HttpRequest request;
    request.method = "POST";
    request.path = "/g7c5f3b81d6e2/contextIngest";
    request.target = request.path;
    request.version = "HTTP/1.1";
    request.headers["authorization"] = "Bearer " + store.ownerToken(StoreHold(store));
    request.headers["x-tarnwick-project-key"] = kProjectKey;
    return request;
}

std::string hex64(std::mt19937_64& random) {
    char text[17];
    std::string out;
    for (int i = 0; i < 4; ++i) {
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
        out += text;
    }
    return out;
}

JsonArray texts(std::initializer_list<const char*> items) {
    JsonArray array;
    for (const char* item : items) array.emplace_back(item);
    return array;
}

// One file entry as the client tools send it (about 1 KB of JSON).
JsonObject fileEntry(std::size_t i, std::mt19937_64& random) {
    const std::string path = "src/module" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".cpp";
    JsonObject entry;
    entry["path"] = JsonValue(path);
    entry["pathHash"] = JsonValue(hex64(random));
    entry["filePathHash"] = entry["pathHash"];
    entry["sourceHash"] = JsonValue(hex64(random));
    entry["tokenHash"] = JsonValue(hex64(random));
    entry["language"] = JsonValue("cpp");
    entry["role"] = JsonValue("source");
    entry["byteSize"] = JsonValue(static_cast<double>(2000 + i * 37 % 9000));
    entry["tokenCount"] = JsonValue(static_cast<double>(500 + i * 13 % 2000));
    entry["tokenBudget"] = JsonValue(4096);
    entry["symbols"] = JsonValue(texts({"parseRequest", "RequestParser", "kMaxHeaderBytes", "readChunk", "flush"}));
    entry["references"] = JsonValue(texts({"std::string", "HttpRequest", "ConfigError"}));
    entry["dependencyEdges"] = JsonValue(texts({"src/http/request.h", "src/core/json_value.h"}));
    entry["chunks"] =
        JsonValue(texts({"parseRequest: reads the request line and headers into HttpRequest, refusing "
                         "oversized heads",
                         "readChunk: appends up to 4096 bytes from the socket and reports end of input"}));
    entry["diagnostics"] = JsonValue(JsonArray{});
    entry["summaries"] =
        JsonValue(texts({"Request parsing for the HTTP front: request line, header map, body "
                         "length checks and the limits every request is held to."}));
    return entry;
}

struct FilePacket {
    JsonArray files;                 // the entries as sent
    std::vector<std::string> ids;    // their record ids
    std::vector<std::string> texts;  // the bodies as the store keeps them
};

FilePacket filePacket(const RecordStore& store) {
    std::mt19937_64 random(11);
    FilePacket packet;
    for (std::size_t i = 0; i < kFiles; ++i) {
        JsonObject entry = fileEntry(i, random);
        const std::string path = entry["path"].asString();
        const std::string id = derivedId({kProject, kWorkspace, path, "null"});
        JsonObject stored = entry;
        stored["workspaceId"] = JsonValue(kWorkspace);
        stored["userId"] = JsonValue(store.userId);
        stored["scanId"] = JsonValue("scan-0");
        stored["id"] = JsonValue(id);
        stored["contextId"] = JsonValue(id);
        stored["filePath"] = JsonValue(path);
        stored["status"] = JsonValue("active");
        stored["accountId"] = JsonValue(store.accountId);
        stored["projectId"] = JsonValue(kProject);
        stored["createdAt"] = JsonValue(isoTimestampNow());
        stored["updatedAt"] = stored["createdAt"];
        packet.texts.push_back(serializeJson(JsonValue(std::move(stored))));
        packet.ids.push_back(id);
        packet.files.emplace_back(std::move(entry));
    }
    return packet;
}

JsonValue filesPayload(const FilePacket& packet, int round) {
    JsonObject payload;
    payload["projectId"] = JsonValue(kProject);
    payload["workspaceId"] = JsonValue(kWorkspace);
    payload["scanId"] = JsonValue("scan-" + std::to_string(round));
    payload["files"] = JsonValue(packet.files);
    return JsonValue(std::move(payload));
}

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void ingestOk(RecordStore& store, const HttpRequest& request, JsonValue payload) {
    const HttpResponse reply = handleApiRequest(store, "contextIngest", request, std::move(payload));
    if (reply.status != 200 || reply.body.find("\"accepted\":true") == std::string::npos) {
        throw std::runtime_error("ingest refused: " + reply.body);
    }
}

void benchFiles(int rounds) {
    Scratch storeRoot;
    Scratch rawRoot;
    auto store = openStore(storeRoot.root);
    RawDatabase raw(rawRoot.root / "direct.sqlite");
    const FilePacket packet = filePacket(*store);
    const HttpRequest request = ownerRequest(*store);

    // The store keeps its INSERT prepared; the baseline prepares it for each
    // row, as bench/store does, and, for reference, once for all rows.
    const auto direct = [&](bool preparedOnce) {
        static constexpr const char* kUpsert =
            "INSERT INTO records VALUES(?,?,?,?,?) ON CONFLICT(kind,project,id) DO UPDATE SET "
            "body=excluded.body,updated=excluded.updated";
        execSql(raw.db, "BEGIN IMMEDIATE");
        std::unique_ptr<Statement> once;
        for (std::size_t i = 0; i < kFiles; ++i) {
            std::unique_ptr<Statement> own;
            if (!preparedOnce) own = std::make_unique<Statement>(raw.db, kUpsert);
            if (preparedOnce && !once) once = std::make_unique<Statement>(raw.db, kUpsert);
            Statement& statement = preparedOnce ? *once : *own;
            sqlite3_reset(statement.handle);
            bindText(statement.handle, 1, "context");
            bindText(statement.handle, 2, kProject);
            bindText(statement.handle, 3, packet.ids[i]);
            bindText(statement.handle, 4, packet.texts[i]);
            sqlite3_bind_int64(statement.handle, 5, nowMillis());
            statement.step();
        }
        execSql(raw.db, "COMMIT");
    };

    // A first round each: the rows exist from here on, so every measured
    // round replaces them on both sides; the retention sweep has run.
    ingestOk(*store, request, filesPayload(packet, 0));
    direct(false);
    std::vector<double> viaIngest;
    std::vector<double> viaDirect;
    std::vector<double> viaPreparedOnce;
    for (int round = 1; round <= rounds; ++round) {
        JsonValue payload = filesPayload(packet, round);
        auto start = Clock::now();
        ingestOk(*store, request, std::move(payload));
        viaIngest.push_back(seconds(start));
        start = Clock::now();
        direct(false);
        viaDirect.push_back(seconds(start));
        start = Clock::now();
        direct(true);
        viaPreparedOnce.push_back(seconds(start));
    }
    const double ingest = median(viaIngest);
    const double sqlite = median(viaDirect);
    const double preparedOnce = median(viaPreparedOnce);
    std::printf(
        "contextIngest %zu files        ingest %8.2f ms   direct INSERT %8.2f ms   ratio %.2f (target >= 0.80)%s\n",
        kFiles, ingest * 1e3, sqlite * 1e3, sqlite / ingest, tarnwick::bench::missedMark(sqlite / ingest >= 0.8));
    std::printf("  for reference, direct INSERT prepared once %8.2f ms   ratio %.2f\n", preparedOnce * 1e3,
                preparedOnce / ingest);
}

// A vocabulary of `size` words by rank. With `natural`, word lengths grow
// with rank as in natural text (frequent words are short: 3 letters for the
// first, 10 for the rarest of 50,000); otherwise every word has 7 letters,
// so length tells nothing about frequency.
std::vector<std::string> vocabulary(std::size_t size, bool natural) {
    std::vector<std::string> words{"the", "of", "and", "to", "deploy", "database", "migration", "tests"};
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter('a', 'z');
    while (words.size() < size) {
        const std::size_t length =
            natural ? 3 + static_cast<std::size_t>(std::log2(static_cast<double>(words.size()))) / 2 : 7;
        std::string word;
        for (std::size_t i = 0; i < length; ++i) word.push_back(static_cast<char>(letter(random)));
        words.push_back(word);
    }
    return words;
}

// Distinct texts of Zipf-distributed words (frequency 1 / (rank + 4)).
class TextSource {
public:
    TextSource(std::size_t vocabularySize, bool natural) : words_(vocabulary(vocabularySize, natural)) {
        std::vector<double> weights;
        for (std::size_t i = 0; i < words_.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 4));
        pick_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }
    // A text not given before.
    std::string next() {
        for (;;) {
            std::string text;
            for (std::size_t w = 0; w < kWordsPerText; ++w) text += (w == 0 ? "" : " ") + words_[pick_(random_)];
            if (given_.insert(text).second) return text;
        }
    }

private:
    std::vector<std::string> words_;
    std::discrete_distribution<std::size_t> pick_;
    std::mt19937 random_{42};
    std::unordered_set<std::string> given_;
};

// `rows` pathways of u1 and u2 with their index rows, support rows and the
// memory records of their sessions, all consistent, so that the retention
// sweep of the first request keeps them. Row n holds textOf(n).
void seedPathways(RecordStore& store, const std::function<std::string(std::size_t)>& textOf, std::size_t rows) {
    constexpr std::size_t kSessions = 50;
    Transaction transaction(store.connection());
    for (std::size_t s = 0; s < kSessions; ++s) {
        for (const char* user : {"u1", "u2"}) {
            JsonObject memory;
            memory["id"] = JsonValue(derivedId({kProject, user, "seed-session-" + std::to_string(s)}));
            memory["userId"] = JsonValue(user);
            memory["sessionKeyHash"] = JsonValue("seed-session-" + std::to_string(s));
            store.putRecord("memory", kProject, memory, false);
        }
    }
    Statement support(store.connection(), "INSERT INTO memory_support VALUES(?,?,?,?)");
    Statement index(store.connection(), "INSERT INTO recall_index(project,user,id,text) VALUES(?,?,?,?)");
    for (std::size_t n = 0; n < rows; ++n) {
        const std::string user = n % 4 == 0 ? "u2" : "u1";
        const std::string session = "seed-session-" + std::to_string(n % kSessions);
        const std::string text = textOf(n);
        const std::string id = derivedId({kProject, user, "memoryFacts", text});
        JsonObject pathway;
        pathway["id"] = JsonValue(id);
        pathway["memoryId"] = JsonValue(id);
        pathway["userId"] = JsonValue(user);
        pathway["sessionKeyHash"] = JsonValue(session);
        pathway["memoryType"] = JsonValue("memoryFacts");
        pathway["memoryText"] = JsonValue(text);
        pathway["status"] = JsonValue("candidate");
        pathway["supportCount"] = JsonValue(1);
        store.putRecord("pathways", kProject, pathway, false);
        sqlite3_reset(support.handle);
        for (int column = 1; const std::string& value : {std::string(kProject), id, user, session}) {
            bindText(support.handle, column++, value);
        }
        support.step();
        sqlite3_reset(index.handle);
        for (int column = 1; const std::string& value : {std::string(kProject), user, id, text}) {
            bindText(index.handle, column++, value);
        }
        index.step();
    }
    transaction.commit();
}

std::int64_t indexRows(RecordStore& store) {
    Statement count(store.connection(), "SELECT count(*) FROM recall_index");
    return count.step() ? sqlite3_column_int64(count.handle, 0) : 0;
}

// One session of u1 reporting `facts`.
JsonValue memoryPayload(JsonArray facts, int round) {
    JsonObject entry;
    entry["userId"] = JsonValue("u1");
    entry["sessionKeyHash"] = JsonValue("session-" + std::to_string(round));
    entry["memoryFacts"] = JsonValue(std::move(facts));
    JsonObject payload;
    payload["projectId"] = JsonValue(kProject);
    payload["memories"] = JsonValue(JsonArray{JsonValue(std::move(entry))});
    return JsonValue(std::move(payload));
}

JsonValue memoryPayload(TextSource& source, int round) {
    JsonArray facts;
    for (std::size_t i = 0; i < kPathwaysPerRound; ++i) facts.emplace_back(source.next());
    return memoryPayload(std::move(facts), round);
}

// The column-only index delete, microseconds per pathway over `count`.
double columnDeleteMicros(RecordStore& store, std::size_t count) {
    Transaction transaction(store.connection());
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        Statement remove(store.connection(), "DELETE FROM recall_index WHERE project=? AND user=? AND id=?");
        bindText(remove.handle, 1, kProject);
        bindText(remove.handle, 2, "u1");
        bindText(remove.handle, 3, "absent" + std::to_string(i));
        remove.step();
    }
    return seconds(start) * 1e6 / static_cast<double>(count);
}

// How the texts of the index are drawn.
struct Corpus {
    const char* name;
    std::size_t vocabulary;
    bool natural;
};

// Microseconds per pathway, median of `rounds`; also the plain column-only
// index delete, 100 times, for reference.
std::pair<double, double> benchPathways(const Corpus& corpus, std::size_t rows, int rounds) {
    Scratch root;
    auto store = openStore(root.root);
    TextSource source(corpus.vocabulary, corpus.natural);
    seedPathways(
        *store, [&](std::size_t) { return source.next(); }, rows);
    const HttpRequest request = ownerRequest(*store);
    ingestOk(*store, request, memoryPayload(source, 0));
    if (indexRows(*store) < static_cast<std::int64_t>(rows)) throw std::runtime_error("the seeded index rows are gone");

    std::vector<double> perPathway;
    for (int round = 1; round <= rounds; ++round) {
        JsonValue payload = memoryPayload(source, round);
        const auto start = Clock::now();
        ingestOk(*store, request, std::move(payload));
        perPathway.push_back(seconds(start) * 1e6 / kPathwaysPerRound);
    }
    return {median(perPathway), columnDeleteMicros(*store, kPathwaysPerRound)};
}

// Texts chosen against the index lookups, each family 1,000 pathways in one
// request into an index of 100,000 rows, beside 1,000 ordinary texts in the
// same index: half its rows share their three longest tokens
// ("deployment configuration environment ..."); the other half are ordinary
// texts, of which every other one holds "leftside" and the rest "rightside".
// The families: punctuation only (no token to look up); "deployment
// configuration environment" and a new token (a lookup finds 50,000 rows);
// "leftside" and "rightside" only, with varied punctuation (a lookup walks
// both tokens' rows and finds none). Prints microseconds per pathway and
// what each request took beyond the ordinary one, against the lookup budget
// plus one column-only scan.
void benchAdversarial(int rounds) {
    constexpr std::size_t kRows = 100000;
    constexpr std::size_t kPerRequest = 1000;
    Scratch root;
    auto store = openStore(root.root);
    TextSource source(50000, true);
    seedPathways(
        *store,
        [&](std::size_t n) {
            if (n % 2 == 0) return "deployment configuration environment seed" + std::to_string(n);
            return source.next() + (n % 4 == 1 ? " leftside" : " rightside");
        },
        kRows);
    const HttpRequest request = ownerRequest(*store);
    ingestOk(*store, request, memoryPayload(source, 0));

    // Distinct texts of punctuation: `number` written in seven marks.
    const auto marks = [](std::size_t number) {
        static constexpr char kMarks[] = "!?.,;:-";
        std::string text;
        do {
            text.push_back(kMarks[number % 7]);
            number /= 7;
        } while (number != 0);
        return text;
    };
    struct Family {
        const char* name;
        std::function<std::string(std::size_t)> text;  // of the running number of the pathway
    };
    const Family families[] = {
        {"ordinary text", [&](std::size_t) { return source.next(); }},
        {"no token", [&](std::size_t n) { return marks(n) + " " + marks(n / 3); }},
        {"sharing their longest tokens",
         [](std::size_t n) { return "deployment configuration environment fact" + std::to_string(n); }},
        {"tokens that never meet",
         [&](std::size_t n) { return "leftside" + marks(n) + "rightside" + marks(n / 5 + 1); }},
    };
    std::vector<std::vector<double>> perPathway(std::size(families));
    std::size_t running = 0;
    for (int round = 1; round <= rounds; ++round) {
        for (std::size_t f = 0; f < std::size(families); ++f) {
            JsonArray facts;
            for (std::size_t i = 0; i < kPerRequest; ++i) facts.emplace_back(families[f].text(running++));
            JsonValue payload = memoryPayload(std::move(facts), 1000 + round * 10 + static_cast<int>(f));
            const auto start = Clock::now();
            ingestOk(*store, request, std::move(payload));
            perPathway[f].push_back(seconds(start) * 1e6 / kPerRequest);
        }
    }
    const double scanMs = columnDeleteMicros(*store, 5) / 1e3;
    const double ordinary = median(perPathway[0]);
    std::printf("chosen texts, 1,000 pathways a request into 100,000 index rows (one column-only scan %.1f ms):\n",
                scanMs);
    std::printf("  %-30s %8.1f us per pathway\n", families[0].name, ordinary);
    for (std::size_t f = 1; f < std::size(families); ++f) {
        const double cost = median(perPathway[f]);
        std::printf(
            "  %-30s %8.1f us per pathway   ratio %.2f to ordinary; a request %+.1f ms against an ordinary one "
            "(bound: + budget %lld ms + one scan)\n",
            families[f].name, cost, cost / ordinary, (cost - ordinary) * kPerRequest / 1e3,
            static_cast<long long>(kPathwayLookupBudget.count()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
        const std::string part = argc > 2 ? argv[2] : "";
        std::printf("bench_ingest: SQLite %s, median of %d rounds\n", sqlite3_libversion(), rounds);
        const auto runs = [&](const char* name) { return part.empty() || part == name; };
        if (runs("files")) benchFiles(rounds);
        // A 50,000-word vocabulary is what a million words of English text
        // use (Heaps' law); the narrow one repeats 4,000 words of one length.
        for (const Corpus& corpus : {Corpus{"natural text, 50,000 words", 50000, true},
                                     Corpus{"narrow text, 4,000 words of 7 letters", 4000, false}}) {
            if (!runs("pathways")) break;
            const auto [small, smallDelete] = benchPathways(corpus, 1000, rounds);
            const auto [large, largeDelete] = benchPathways(corpus, 100000, rounds);
            std::printf("pathways of %s:\n", corpus.name);
            std::printf("  index of   1,000 rows  %8.1f us per pathway   (column-only index delete %8.1f us)\n", small,
                        smallDelete);
            std::printf("  index of 100,000 rows  %8.1f us per pathway   (column-only index delete %8.1f us)\n", large,
                        largeDelete);
            std::printf("  ratio 100,000 / 1,000  %.2f (target <= 2.00)%s\n", large / small,
                        tarnwick::bench::missedMark(large / small <= 2.0));
        }
        if (runs("chosen")) benchAdversarial(rounds);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_ingest: %s\n", error.what());
        return 1;
    }
}
