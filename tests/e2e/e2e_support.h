#pragma once

// Helpers for the end-to-end tests: a temporary installation in the portable
// layout, running the real program as a child process, and raw HTTP over a
// loopback socket. Every wait is bounded, and generous enough for a loaded
// machine.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "tests/support/proc_files.h"

namespace tarnwick::e2e {

using namespace std::chrono_literals;

// What the program writes before a failure's message, and the API base path.
inline const std::string kFailurePrefix = "Tarnwick local server: ";
inline const std::string kApiBase = "/g7c5f3b81d6e2";

// Skips a test that needs the dashboard library when this tree has none.
#define REQUIRE_DASHBOARD_LIBRARY()                                            \
    do {                                                                       \
        if (!::tarnwick::e2e::dashboardLibraryBuilt()) {                       \
            GTEST_SKIP() << "the dashboard library is not built in this tree"; \
        }                                                                      \
    } while (false)

// Paths of the built deliverables (empty when not built in this tree).
std::filesystem::path serverProgram();
std::filesystem::path dashboardLibrary();
bool dashboardLibraryBuilt();

// A loopback port that was free a moment ago.
std::uint16_t freeLoopbackPort();

// The default profile text with the given listener port.
std::string configText(std::uint16_t port, const std::string& mode = "client_server",
                       const std::string& serverUrl = "");

// What a finished run left behind.
struct RunResult {
    int exitCode = -1;  // the exit status, or 128 + signal number
    std::string out;
    std::string err;
    bool timedOut = false;
};

// Descriptor limits (RLIMIT_NOFILE) for a child; a soft limit of 0 leaves
// the inherited ones.
struct DescriptorLimit {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;
};

// A temporary installation: <root>/bin holds copies of the program and the
// dashboard library, <root>/config/config.json (0600) names a free loopback
// port, and <root>/home is the HOME and XDG_DATA_HOME of every child, so no
// run can reach the real user's data. Removed again on destruction.
class Installation {
public:
    // withConfig false leaves config/ out, so the program falls back to the
    // per-user data root under <root>/home.
    explicit Installation(bool withConfig = true, bool withLibrary = true);
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path bin() const { return root_ / "bin"; }
    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path configFile() const { return root_ / "config" / "config.json"; }
    std::uint16_t port() const { return port_; }

    // Rewrites the configuration (0600) with a new free port.
    void writeConfig(const std::string& text);
    void pickNewPort();

    // Runs the program with these arguments and waits at most `limit`.
    RunResult run(const std::vector<std::string>& arguments, std::chrono::milliseconds limit = 60s,
                  int stdoutDescriptor = -1) const;

    // Starts the program with these arguments without waiting.
    pid_t start(const std::vector<std::string>& arguments, int stdoutPipe[2], int stderrPipe[2]) const;

    // Recursive listing (relative path and type) of everything under the root.
    std::vector<std::string> listing() const;

    // Variables ("NAME=value") added to the environment of every later run.
    void setExtraEnvironment(std::vector<std::string> variables) { extraEnvironment_ = std::move(variables); }
    // Descriptor limits every later child starts with.
    void setDescriptorLimit(DescriptorLimit limit) { child_.descriptors = limit; }

    // Every later run is made as this user (the whole root is given to it
    // now), for what root's rights would hide (a file it may not write).
    void runAs(uid_t uid, gid_t gid);
    // Every later run sees the root as a read-only bind mount, in a mount
    // namespace of its own (the test's view stays writable).
    void setReadOnlyRoot(bool readOnly) { child_.readOnlyRoot = readOnly; }

    // What a child is made before it executes the program.
    struct ChildSetup {
        bool switchUser = false;
        uid_t uid = 0;
        gid_t gid = 0;
        bool readOnlyRoot = false;
        DescriptorLimit descriptors;
    };

    // The processes running this installation's program, whatever started
    // them (a background server is no child of the test).
    std::vector<pid_t> programProcesses() const;
    // The one process running `service` of this installation's program, or
    // -1 when none or several run.
    pid_t serviceProcess() const;
    // Waits until no process runs this installation's program; false when
    // some still run at the limit.
    bool waitUntilNoProgramRuns(std::chrono::milliseconds limit) const;

private:
    std::filesystem::path root_;
    std::uint16_t port_ = 0;
    std::vector<std::string> extraEnvironment_;
    ChildSetup child_;
};

// Whether this test process may run children as another user, and give
// them a read-only view of a folder (a mount namespace of their own).
bool canRunAsAnotherUser();
bool canMountReadOnly();

// Exit status of a child whose set-up (user switch, read-only mount) failed.
inline constexpr int kChildSetupFailed = 125;

// Waits for a child started with Installation::start to end, reading both
// pipes to their end (the descriptors are closed); kills it at the limit.
RunResult finishRun(pid_t pid, int stdoutDescriptor, int stderrDescriptor, std::chrono::milliseconds limit);

// Where each open descriptor of a process points (readlink of
// /proc/<pid>/fd/<n>), by descriptor number.
std::vector<std::pair<int, std::string>> descriptorTargets(pid_t pid);

using test::processStatusField;
using test::sessionOf;

// The permission bits of a path (links not followed).
unsigned modeOf(const std::filesystem::path& path);

// The owner token of data/owner.json ("" when there is none).
std::string ownerTokenOf(const Installation& installation);
// The first password's setup code in data/dashboard-setup.json ("" when
// there is none).
std::string dashboardSetupCodeOf(const Installation& installation);
// Writes data/owner.json as a server leaves it, with this token, for
// stand-ins of the server.
void writeIdentity(const Installation& installation, const std::string& token);

// `text` with its first occurrence of `from` replaced (which must be there).
std::string replaced(std::string text, const std::string& from, const std::string& to);

// A running `service` of an installation, stopped (SIGKILL as a last resort)
// and reaped on destruction.
class ServiceProcess {
public:
    // Starts `service` and waits until "/health" answers 200. When the
    // chosen port turned out to be taken, picks a new one and tries again.
    explicit ServiceProcess(Installation& installation);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const;
    // Waits for the process to end; nullopt when it is still running at the limit.
    std::optional<RunResult> waitForExit(std::chrono::milliseconds limit);

private:
    void launch();
    void collect(std::chrono::milliseconds limit);

    Installation& installation_;
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outText_;
    std::string errText_;
    std::optional<RunResult> finished_;
};

// One HTTP exchange on a fresh loopback connection; the raw reply up to the
// server's close. nullopt when nothing could be connected or read in time.
std::optional<std::string> httpExchange(std::uint16_t port, const std::string& request,
                                        std::chrono::milliseconds limit = 10s);
std::optional<std::string> httpGet(std::uint16_t port, const std::string& path, const std::string& extraHeaders = "");
// The status code of a raw reply, 0 when it has none.
int statusOf(const std::string& reply);
std::string bodyOf(const std::string& reply);
std::string headerOf(const std::string& reply, const std::string& lowerName);

// A POST of `body` (JSON) to an API route, with `headers` (lines ending in
// CRLF) and a Host the loopback listener answers.
std::string apiPost(const std::string& route, const std::string& headers, const std::string& body);

// What a running installation gives its clients: the owner token, a project
// with its key and a client API key of its own user, made through the
// owner's routes. Throws std::runtime_error when a route refuses.
struct ApiCredentials {
    std::string owner;
    std::string projectId;
    std::string projectKey;
    std::string apiKey;
    std::string apiKeyUser;

    // The header lines of a client tool's request: its API key and the
    // project key, each ending in CRLF.
    std::string clientHeaders() const {
        return "X-Tarnwick-Api-Key: " + apiKey + "\r\nX-Tarnwick-Project-Key: " + projectKey + "\r\n";
    }
};
ApiCredentials makeApiCredentials(const Installation& installation);

// Whether a connection to 127.0.0.1:port is accepted.
bool portAccepts(std::uint16_t port);

// Whether the lock file at `path` is free (taken and let go at once).
bool lockIsFree(const std::filesystem::path& path);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes, unsigned mode = 0600);

}  // namespace tarnwick::e2e
