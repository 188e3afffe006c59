#include "server/platform/process_info.h"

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

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

char stateOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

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
        ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
        ScopedEnv home("HOME", "/h");
        EXPECT_EQ(userDataFolder(), std::filesystem::path("/h/.local/share/Tarnwick"));
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", "");
        const std::optional<std::filesystem::path> fromPasswd = userDataFolder();
        if (fromPasswd) {
            EXPECT_TRUE(fromPasswd->is_absolute());
            EXPECT_EQ(fromPasswd->filename(), "Tarnwick");
            EXPECT_EQ(fromPasswd->parent_path().filename(), "share");
        }
    }
}

TEST(ProcessInfo, LivenessOfProcesses) {
    EXPECT_TRUE(processIsRunning(::getpid()));

    const pid_t zombie = ::fork();
    ASSERT_GE(zombie, 0);
    if (zombie == 0) ::_exit(0);
    for (int i = 0; i < 500 && stateOf(zombie) != 'Z'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(stateOf(zombie), 'Z');
    EXPECT_FALSE(processIsRunning(zombie));
    ASSERT_EQ(::waitpid(zombie, nullptr, 0), zombie);
    EXPECT_FALSE(processIsRunning(zombie));  // reaped

    for (const std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{2147483648},
                                   std::int64_t{4294967295}, std::int64_t{4294967296} + ::getpid()}) {
        EXPECT_FALSE(processIsRunning(pid)) << pid;
    }
}

}  // namespace
}  // namespace tarnwick::server::platform
