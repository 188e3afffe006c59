/*
 * Checks the program's own path, the choice of the user data folder and the liveness test for
 * pids. Environment variables are changed through ScopedEnv, which puts them back when each block
 * ends, so the cases don't affect one another.
 */
#include "server/platform/process_info.h"

#include "tests/platform/test_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace tarnwick::server::platform {
namespace {

using test::ScopedEnv;

TEST(ProcessInfo, ExecutablePathIsThisProgram) {
    const std::optional<std::filesystem::path> path = executablePath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->is_absolute());
    EXPECT_EQ(*path, std::filesystem::canonical("/proc/self/exe"));
}

TEST(ProcessInfo, UserDataFolderPrecedence) {
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/x/data");
        ScopedEnv home("HOME", "/h");
        EXPECT_EQ(userDataFolder(), std::filesystem::path("/x/data/Tarnwick"));
    }
    {
        // A relative XDG_DATA_HOME is ignored and HOME decides.
        ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
        ScopedEnv home("HOME", "/h");
        EXPECT_EQ(userDataFolder(), std::filesystem::path("/h/.local/share/Tarnwick"));
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", "");
        const std::optional<std::filesystem::path> fromPasswd = userDataFolder();
        // Without either variable the result depends on the machine's account and may be absent,
        // so only its shape is checked.
        if (fromPasswd) {
            EXPECT_TRUE(fromPasswd->is_absolute());
            EXPECT_EQ(fromPasswd->filename(), "Tarnwick");
            EXPECT_EQ(fromPasswd->parent_path().filename(), "share");
        }
    }
}

TEST(ProcessInfo, LivenessOfProcesses) {
    EXPECT_TRUE(processIsRunning(::getpid()));

    // A zombie keeps its pid until it is waited for, so the pid's existence alone doesn't prove a
    // running process.
    const pid_t zombie = test::forkZombie();
    ASSERT_GT(zombie, 0);
    EXPECT_FALSE(processIsRunning(zombie));
    ASSERT_EQ(::waitpid(zombie, nullptr, 0), zombie);
    EXPECT_FALSE(processIsRunning(zombie));  // reaped

    // Cut to 32 bits, 4294967296 + getpid() would become this test's own live pid, and 4294967295
    // would become -1.
    for (const std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{2147483648},
                                   std::int64_t{4294967295}, std::int64_t{4294967296} + ::getpid()}) {
        EXPECT_FALSE(processIsRunning(pid)) << pid;
    }
}

}  // namespace
}  // namespace tarnwick::server::platform
