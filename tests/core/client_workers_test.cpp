/*
 * Checks that counting active clients reads the JSON records under data/client-workers, counts
 * those naming a live process and deletes those whose process has ended. The tests use real child
 * processes, because the result depends on what the system says about a pid. TempRoot supplies a
 * fresh folder for the records, Child a process that lives as long as the test needs it. A record
 * that vanishes during the count is passed over, whereas a malformed or wrongly shared one ends
 * the count with a ConfigError.
 */
#include "server/core/client_workers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "server/core/config_error.h"
#include "tests/platform/test_files.h"

namespace tarnwick::server {
namespace {

namespace fs = std::filesystem;

// The record hook outlives a single test, so the destructor clears it; otherwise a later test
// would still run the lambda set by an earlier one.
class TempRoot : public test::TempFolder {
public:
    TempRoot() { fs::create_directories(folder()); }
    ~TempRoot() { setClientRecordHookForTesting(nullptr); }
    fs::path folder() const { return path() / "data" / "client-workers"; }
    fs::path record(const std::string& name, const std::string& text, mode_t mode = 0600) const {
        const fs::path file = folder() / name;
        test::writeFile(file, text, mode);
        return file;
    }
};

// A child process that lives until it is killed.
class Child {
public:
    Child() : pid_(::fork()) {
        // The forked child must not return into the test code, or it would run the remaining tests
        // a second time. It leaves through _exit, which skips the parent's exit handlers and
        // destructors.
        if (pid_ == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~Child() { reap(); }
    pid_t pid() const { return pid_; }
    // Waiting after the kill matters: until then the child stays a zombie and its pid still
    // exists. Setting pid_ to -1 makes a second call, such as the destructor's, do nothing, and a
    // failed fork is covered by the same test.
    void reap() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

TEST(ClientWorkers, MissingFolderCountsZeroAndCreatesNothing) {
    TempRoot root;
    // The constructor has already created the folder, so it is removed again to get the missing
    // case.
    fs::remove_all(root.path() / "data");
    EXPECT_EQ(countActiveClients(root.path()), 0u);
    EXPECT_FALSE(fs::exists(root.path() / "data"));
}

TEST(ClientWorkers, CountsLiveAndPrunesEnded) {
    TempRoot root;
    Child live;
    ASSERT_GT(live.pid(), 0);

    Child reaped;
    const pid_t reapedPid = reaped.pid();
    reaped.reap();

    const pid_t zombie = test::forkZombie();
    ASSERT_GT(zombie, 0);

    const std::string livePid = std::to_string(live.pid());
    root.record("number.json", R"({"pid":)" + livePid + "}");
    root.record("string.json", R"({"pid":")" + livePid + R"(","tool":"x"})");
    // Rows with nullptr get their text in the loop below, since it depends on pids known only at
    // run time. Cut to 32 bits, 4294967295 would become -1 and 4294967296 would become 0, neither
    // of which names a single process.
    const char* ended[][2] = {
        {"reaped.json", nullptr},
        {"zombie.json", nullptr},
        {"zero.json", R"({"pid":0})"},
        {"negative.json", R"({"pid":-4})"},
        {"missing.json", R"({"tool":"x"})"},
        {"null.json", R"({"pid":null})"},
        {"max32.json", R"({"pid":4294967295})"},
        {"wrap32.json", R"({"pid":4294967296})"},
        {"wrapLive.json", nullptr},  // 2^32 + a live pid must not alias it
    };
    for (const auto& [name, text] : ended) {
        std::string body = text ? text : "";
        if (std::string(name) == "reaped.json") body = R"({"pid":)" + std::to_string(reapedPid) + "}";
        if (std::string(name) == "zombie.json") body = R"({"pid":)" + std::to_string(zombie) + "}";
        if (std::string(name) == "wrapLive.json") {
            body = R"({"pid":)" + std::to_string(4294967296LL + live.pid()) + "}";
        }
        root.record(name, body);
    }
    // Left alone: other extensions, upper case, links (even to a live record).
    root.record("notes.txt", R"({"pid":0})");
    root.record("UPPER.JSON", R"({"pid":0})");
    // The name ends in .json and the target is a live record, so following the link would raise
    // the count to 3.
    fs::create_symlink(root.folder() / "number.json", root.folder() / "link.json");

    EXPECT_EQ(countActiveClients(root.path()), 2u);
    ::waitpid(zombie, nullptr, 0);

    for (const auto& [name, text] : ended) {
        EXPECT_FALSE(fs::exists(root.folder() / name)) << name;
    }
    for (const char* kept : {"number.json", "string.json", "notes.txt", "UPPER.JSON", "link.json"}) {
        // symlink_status looks at the link itself, not at the record it points to.
        EXPECT_TRUE(fs::exists(fs::symlink_status(root.folder() / kept))) << kept;
    }
    EXPECT_EQ(countActiveClients(root.path()), 2u);  // two records of one process count twice
}

TEST(ClientWorkers, RecordDeletedMidCountIsSkipped) {
    TempRoot root;
    Child live;
    root.record("a.json", R"({"pid":)" + std::to_string(live.pid()) + "}");
    root.record("b.json", R"({"pid":)" + std::to_string(live.pid()) + "}");
    // The hook removes a.json only when its own turn comes, so the result does not depend on the
    // order in which the folder is listed.
    setClientRecordHookForTesting([](const fs::path& record) {
        if (record.filename() == "a.json") fs::remove(record);
    });
    EXPECT_EQ(countActiveClients(root.path()), 1u);
}

TEST(ClientWorkers, BadRecordsEndTheCount) {
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"folder", "Invalid private file"},
        {"shared", "Private file grants access to another principal"},
        {"broken", "JSON"},
    };
    for (const Case& c : cases) {
        // A new root for each case keeps one bad record from hiding the next.
        TempRoot root;
        const std::string name = std::string(c.name) + ".json";
        if (std::string(c.name) == "folder") fs::create_directory(root.folder() / name);
        if (std::string(c.name) == "shared") root.record(name, R"({"pid":1})", 0644);
        if (std::string(c.name) == "broken") root.record(name, "{pid");
        try {
            countActiveClients(root.path());
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const ConfigError& error) {
            // Only the start of the message is compared, because the parser adds its own detail
            // after "JSON".
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << c.name << ": " << error.what();
        }
    }
}

}  // namespace
}  // namespace tarnwick::server
