/*
 * Gives tests a throwaway copy of the server program, runs it as real child processes and talks to
 * it over loopback HTTP. Installation builds a temporary tree with a config and port; its run and
 * start both go through spawn, which forks and execs the copied program. run collects output and
 * exit status through finish, while ServiceProcess uses start, polls /health until it answers 200
 * and calls finish once the child has ended. ServiceProcess keeps a reference to its Installation,
 * which must outlive it. Installation's destructor kills whatever still runs from its tree before
 * removing it.
 */
#include "tests/e2e/e2e_support.h"

#include "server/core/json_parser.h"
#include "server/core/json_value.h"
#include "tests/support/loopback_client.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = 60s;  // a cold start on a loaded machine
constexpr int kBindAttempts = 4;   // another test may grab a "free" port first

// The two home variables are dropped before the new ones are added, because with two entries of
// one name it is up to the reader which one counts. The prefixes include the '=', so a longer name
// such as HOMEPAGE is kept.
std::vector<std::string> childEnvironment(const std::filesystem::path& home, const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with("HOME=") || text.starts_with("XDG_DATA_HOME=")) {
            continue;
        }
        env.emplace_back(text);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("XDG_DATA_HOME=" + home.string());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// In the child: a private mount namespace in which `folder` is a read-only
// bind mount of itself. Async-signal-safe.
bool mountReadOnly(const char* folder) {
    // The order matters. The new namespace comes first, and making it private keeps the later
    // mounts from spreading back to the host. The bind turns the folder into a mount point of its
    // own, and the read-only flag needs a second call because Linux ignores it on the first bind.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(folder, folder, nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
           ::mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// In the child: becomes the given user. Async-signal-safe.
bool becomeUser(uid_t uid, gid_t gid) {
    // Groups go before the user, because a process that has given up root may no longer change
    // them.
    return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

// In the child: what `setup` asks before the program runs (the read-only
// view of `folder`, then the user). Async-signal-safe.
bool applyChildSetup(const Installation::ChildSetup& setup, const char* folder) {
    // The mount comes first, as it needs the privilege that becomeUser gives away. A part that is
    // not asked for counts as done.
    return (!setup.readOnlyRoot || mountReadOnly(folder)) && (!setup.switchUser || becomeUser(setup.uid, setup.gid));
}

// Forks and execs `program` with the arguments; the child's descriptors
// 1 and 2 become `out` and `err`. Everything is prepared before the fork.
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& arguments,
            const std::filesystem::path& home, const std::vector<std::string>& extraEnvironment,
            const std::filesystem::path& workingFolder, int out, int err, const Installation::ChildSetup& setup = {}) {
    const DescriptorLimit& limit = setup.descriptors;
    std::vector<std::string> env = childEnvironment(home, extraEnvironment);
    // These pointers lead into the strings of env, so env must not change or go away before the
    // exec. argv depends on name and args in the same way.
    std::vector<char*> envp;
    for (std::string& item : env) {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);
    std::string name = program.string();
    // A copy, because execve takes pointers to non-const characters.
    std::vector<std::string> args = arguments;
    std::vector<char*> argv{name.data()};
    for (std::string& item : args) {
        argv.push_back(item.data());
    }
    argv.push_back(nullptr);
    const std::string folder = workingFolder.string();

    // From here to the exec the child must not allocate memory or take locks: a lock that another
    // thread held at the fork would stay held in the child's copy for ever. Hence the lists built
    // above.
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // The copies made by dup2 stay open across the exec, while the pipe's own descriptors close
    // there, so the program is left with 0, 1 and 2 as its ends.
    if (pid == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // A program that reads its input gets EOF at once instead of waiting on the test's
        // terminal.
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) {
            ::dup2(in, STDIN_FILENO);
        }
        // Must come before the chdir: a working folder entered earlier would still lie in the
        // writable view under the new mount. The child leaves by _exit, so it does not flush
        // buffers or run exit handlers copied from the test.
        if (!applyChildSetup(setup, folder.c_str())) {
            ::_exit(kChildSetupFailed);
        }
        // Runs as the new user, so that user needs access to the folder. 126 here and 127 after a
        // failed exec keep the two apart in the result.
        if (::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        // A soft limit of 0 keeps the inherited limits. Since the user has been switched by now, a
        // hard limit above the inherited one is refused to an ordinary user and ends in
        // kChildSetupFailed.
        if (limit.soft != 0) {
            const rlimit wanted{static_cast<rlim_t>(limit.soft), static_cast<rlim_t>(limit.hard)};
            if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
                ::_exit(kChildSetupFailed);
            }
        }
        ::execve(name.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL gives 128 + 9 = 137, and
// by SIGTERM 143.
int decodeStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// Reads whatever is available on a non-blocking descriptor; false at EOF.
bool drain(int descriptor, std::string& into) {
    // Reads until the pipe is empty, not just once. An interrupted read counts as still open and
    // is tried again on the caller's next round; any other error ends the reading like EOF.
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0) {
            return false;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

// Close-on-exec keeps the ends out of programs started later. One that inherited a write end would
// hold back EOF for the reader until it ended as well.
void makePipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
}

// Reads the flags first and adds to them, as F_SETFL replaces the whole set.
void setNonBlocking(int descriptor) { ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK); }

// Reads both descriptors until EOF on both and the child has ended, or the
// deadline passes (then the child is killed). Closes both descriptors.
RunResult finish(pid_t pid, int out, int err, Clock::time_point deadline) {
    RunResult result;
    // Blocking on one pipe while the child fills the other would leave both sides waiting for
    // ever, so neither read may block.
    setNonBlocking(out);
    setNonBlocking(err);
    bool outOpen = true;
    bool errOpen = true;
    bool exited = false;
    int status = 0;
    // The exit alone is not enough: output may still lie in the pipes, and a background process
    // left by the child can hold them open after it.
    while (!exited || outOpen || errOpen) {
        if (!exited) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                exited = true;
            }
        }
        if (outOpen) {
            outOpen = drain(out, result.out);
        }
        if (errOpen) {
            errOpen = drain(err, result.err);
        }
        if (exited && !outOpen && !errOpen) {
            break;
        }
        // Also reached when the child has ended but something else keeps a pipe open. Then the
        // real exit code is kept beside timedOut; a child killed here reports 137. Its own
        // children are not killed.
        if (Clock::now() >= deadline) {
            result.timedOut = true;
            if (!exited) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                exited = true;
            }
            // Takes what is already in the pipes without waiting for more.
            drain(out, result.out);
            drain(err, result.err);
            break;
        }
        // The timeout of 10 ms brings the loop back to waitpid and the deadline even when the
        // child writes nothing.
        pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        ::poll(fds, 2, 10);
    }
    ::close(out);
    ::close(err);
    result.exitCode = decodeStatus(status);
    return result;
}

}  // namespace

std::filesystem::path serverProgram() { return TARNWICK_SERVER_PROGRAM; }

std::filesystem::path dashboardLibrary() { return TARNWICK_DASHBOARD_LIBRARY; }

// An empty path or one that names no regular file counts as not built.
bool dashboardLibraryBuilt() {
    const std::filesystem::path library = dashboardLibrary();
    return !library.empty() && std::filesystem::is_regular_file(library);
}

// Nothing holds the port for the caller, so another process can take it before the server binds;
// ServiceProcess handles that by picking again.
std::uint16_t freeLoopbackPort() { return test::freeLoopbackPort(); }

// An empty serverUrl becomes a bare null, any other is put in quotes. Mode and address are not
// escaped, so they must contain no quotes or backslashes.
std::string configText(std::uint16_t port, const std::string& mode, const std::string& serverUrl) {
    std::string url = serverUrl.empty() ? "null" : "\"" + serverUrl + "\"";
    return "{\n"
           "  \"product\": \"tarnwick\",\n"
           "  \"mode\": \"" +
           mode +
           "\",\n"
           "  \"serverUrl\": " +
           url +
           ",\n"
           "  \"serverToken\": null,\n"
           "  \"serverCaFile\": null,\n"
           "  \"listener\": {\"host\": \"127.0.0.1\", \"port\": " +
           std::to_string(port) +
           "},\n"
           "  \"tls\": {\"certificate\": null, \"privateKey\": null},\n"
           "  \"storage\": {\"maximumMiB\": 1024, \"retentionDays\": 90},\n"
           "  \"watcher\": {\"idleTimeoutMs\": 900000},\n"
           "  \"agent\": {\"approvalWaitMs\": 0}\n"
           "}\n";
}

Installation::Installation(bool withConfig, bool withLibrary) {
    const char* tmp = std::getenv("TMPDIR");
    // A relative or unset TMPDIR falls back to /tmp. mkdtemp replaces the six X in this string, so
    // afterwards it holds the real folder name.
    std::string pattern = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/tarnwick-e2e-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // The program reports paths through /proc/self/exe, which has no links.
    root_ = std::filesystem::canonical(pattern);
    std::filesystem::create_directory(bin());
    std::filesystem::create_directory(home());
    std::filesystem::permissions(home(), std::filesystem::perms::owner_all);
    // Copies, not links: the library must be a regular file, and the program
    // finds its layout through its own resolved path.
    std::filesystem::copy_file(serverProgram(), bin() / "tarnwick-server");
    // The copy takes over the mode of the built file; this makes sure the owner can run it,
    // whatever that was.
    std::filesystem::permissions(bin() / "tarnwick-server", std::filesystem::perms::owner_all);
    // A library that was not built is left out without an error, so tests that need it must check
    // for it themselves.
    if (withLibrary && dashboardLibraryBuilt()) {
        std::filesystem::copy_file(dashboardLibrary(), bin() / dashboardLibrary().filename());
    }
    if (withConfig) {
        // The folder has to exist before pickNewPort, because writeFile creates files but no
        // folders.
        std::filesystem::create_directory(root_ / "config");
        std::filesystem::permissions(root_ / "config", std::filesystem::perms::owner_all);
        pickNewPort();
    }
}

Installation::~Installation() {
    // Whatever the test started in the background goes with it.
    for (const pid_t pid : programProcesses()) {
        ::kill(pid, SIGKILL);
    }
    // A killed process needs a moment to go, and one still running could write into the tree while
    // it is being removed.
    waitUntilNoProgramRuns(10s);
    // A destructor must not throw, so a failed removal is dropped.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void Installation::writeConfig(const std::string& text) { writeFile(configFile(), text, 0600); }

// Changes port and config together, so requests and the next server start agree. It writes the
// default text, which replaces any config a test wrote before.
void Installation::pickNewPort() {
    port_ = freeLoopbackPort();
    writeConfig(configText(port_));
}

// With a stdoutDescriptor of 0 or more the program writes there, and the result's out stays empty.
// Otherwise both outputs are collected until the limit.
RunResult Installation::run(const std::vector<std::string>& arguments, std::chrono::milliseconds limit,
                            int stdoutDescriptor) const {
    int out[2];
    int err[2];
    makePipe(out);
    makePipe(err);
    const pid_t pid = spawn(bin() / "tarnwick-server", arguments, home(), extraEnvironment_, root_,
                            stdoutDescriptor >= 0 ? stdoutDescriptor : out[1], err[1], child_);
    ::close(out[1]);
    ::close(err[1]);
    // The write ends had to be closed first: while this process held one, finish would never see
    // EOF.
    return finish(pid, out[0], err[0], Clock::now() + limit);
}

// On return the caller owns the child and the two read ends, at index 0 of each pipe. It must hand
// them to finishRun or do the reaping and closing itself.
pid_t Installation::start(const std::vector<std::string>& arguments, int stdoutPipe[2], int stderrPipe[2]) const {
    makePipe(stdoutPipe);
    makePipe(stderrPipe);
    const pid_t pid = spawn(bin() / "tarnwick-server", arguments, home(), extraEnvironment_, root_, stdoutPipe[1],
                            stderrPipe[1], child_);
    ::close(stdoutPipe[1]);
    ::close(stderrPipe[1]);
    return pid;
}

// Affects later starts, not a program already running, and files the test creates afterwards still
// belong to the test's own user. Changing owners needs root.
void Installation::runAs(uid_t uid, gid_t gid) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
        // lchown changes a link itself and leaves its target, which may lie outside the tree,
        // alone.
        if (::lchown(entry.path().c_str(), uid, gid) != 0) {
            throw std::runtime_error("cannot give " + entry.path().string() + " away");
        }
    }
    if (::lchown(root_.c_str(), uid, gid) != 0) {
        throw std::runtime_error("cannot give " + root_.string() + " away");
    }
    // Set last, so after a failed change of owner the program still runs as before.
    child_.switchUser = true;
    child_.uid = uid;
    child_.gid = gid;
}

namespace {

// Whether a forked child can set itself up as `setup` asks.
bool childSetupWorks(const Installation::ChildSetup& setup, const std::filesystem::path& folder) {
    // Tried in a child because neither the user switch nor the new namespace could be undone in
    // the test process.
    const pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        ::_exit(applyChildSetup(setup, folder.c_str()) ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool canRunAsAnotherUser() {
    Installation::ChildSetup setup;
    setup.switchUser = true;
    setup.uid = 65534;
    setup.gid = 65534;
    // Root is asked for separately, since runAs also has to give files away, which the trial does
    // not cover.
    return ::geteuid() == 0 && childSetupWorks(setup, "/");
}

bool canMountReadOnly() {
    Installation::ChildSetup setup;
    setup.readOnlyRoot = true;
    // The trial mount lives in the child's own namespace and disappears with it.
    return childSetupWorks(setup, std::filesystem::temp_directory_path());
}

// One line per entry: relative path, type and permissions, the last as a decimal number, so 0600
// shows as 384. Links are described themselves, not their targets. Contents are not part of it, so
// a rewritten file with the same mode looks unchanged.
std::vector<std::string> Installation::listing() const {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
        const auto status = entry.symlink_status();
        entries.push_back(std::filesystem::relative(entry.path(), root_).string() + " " +
                          std::to_string(static_cast<int>(status.type())) + " " +
                          std::to_string(static_cast<unsigned>(status.permissions())));
    }
    // Folder iteration has no fixed order; sorted lists can be compared directly.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Recognises processes by the path of their executable. Each installation has its own copy, so
// those of tests running at the same time are not found, while background processes that are no
// longer children of the test are.
std::vector<pid_t> Installation::programProcesses() const {
    const std::string program = (bin() / "tarnwick-server").string();
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Process folders have purely numeric names; entries such as /proc/self are passed over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process may end during the loop or deny access. Its link then reads as an empty path,
        // which matches nothing.
        std::error_code linkError;
        const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", linkError).string();
        // A zombie has no executable left; one whose file was removed shows it.
        if (exe == program || exe == program + " (deleted)") {
            found.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return found;
}

// Returns -1 both when no service runs and when more than one does, so a valid pid also means
// there is just one.
pid_t Installation::serviceProcess() const {
    pid_t service = -1;
    for (const pid_t pid : programProcesses()) {
        const std::string arguments = readFile("/proc/" + std::to_string(pid) + "/cmdline");
        // The kernel separates arguments with NUL bytes, so this matches a last argument that is
        // exactly "service". The length is 1 + 7 + 1 = 9 and must be given, as the text would
        // otherwise end at its first NUL.
        if (arguments.ends_with(std::string("\0service\0", 9))) {
            if (service != -1) {
                return -1;
            }
            service = pid;
        }
    }
    return service;
}

// Looks at least once, even with a limit of zero. Zombies do not count as running, because
// programProcesses does not see them.
bool Installation::waitUntilNoProgramRuns(std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (!programProcesses().empty()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// For a child from Installation::start: reaps it and closes both descriptors, so the caller must
// not use them again.
RunResult finishRun(pid_t pid, int stdoutDescriptor, int stderrDescriptor, std::chrono::milliseconds limit) {
    return finish(pid, stdoutDescriptor, stderrDescriptor, Clock::now() + limit);
}

// Sorted by descriptor number. A process that is gone gives an empty list, and a descriptor closed
// during the loop an empty target.
std::vector<std::pair<int, std::string>> descriptorTargets(pid_t pid) {
    std::vector<std::pair<int, std::string>> targets;
    std::error_code error;
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code linkError;
        targets.emplace_back(std::stoi(entry.path().filename().string()),
                             std::filesystem::read_symlink(entry.path(), linkError).string());
    }
    std::sort(targets.begin(), targets.end());
    return targets;
}

// Describes a link itself. The mask removes the file type, so 0100600 becomes 0600. A missing path
// gives 0.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

std::string ownerTokenOf(const Installation& installation) {
    const std::string owner = readFile(installation.root() / "data" / "owner.json");
    const std::size_t at = owner.find("\"token\":\"");
    // Skips the 9 characters of the search text and takes the next 64. The search needs JSON
    // without a space after the colon, the form writeIdentity produces.
    return at == std::string::npos ? std::string() : owner.substr(at + 9, 64);
}

std::string dashboardSetupCodeOf(const Installation& installation) {
    const std::filesystem::path file = installation.root() / "data" / "dashboard-setup.json";
    // A missing file is a normal state, as after the password is set, so it gives an empty string
    // instead of a parse error.
    if (!std::filesystem::exists(file)) return "";
    return server::stringMember(server::parseJson(readFile(file)), "setupCode");
}

// The token goes in unescaped. Give it 64 characters, as ownerTokenOf reads that many and would
// return following text with a shorter one.
void writeIdentity(const Installation& installation, const std::string& token) {
    std::filesystem::create_directories(installation.root() / "data");
    writeFile(installation.root() / "data" / "owner.json", "{\"accountId\":\"" + std::string(32, 'a') +
                                                               "\",\"token\":\"" + token + "\",\"userId\":\"" +
                                                               std::string(32, 'b') + "\"}");
}

// Changes the first match and throws when there is none, so a test cannot go on with a text it
// believes it has altered.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) {
        throw std::runtime_error("no \"" + from + "\" in the text");
    }
    return text.replace(at, from.size(), to);
}

ServiceProcess::ServiceProcess(Installation& installation) : installation_(installation) {
    for (int attempt = 1;; ++attempt) {
        launch();
        const auto deadline = Clock::now() + kStartLimit;
        while (Clock::now() < deadline) {
            // A 200 from /health, not just an open port, is what lets the constructor return.
            if (const auto reply = httpGet(installation_.port(), "/health"); reply && statusOf(*reply) == 200) {
                return;
            }
            // A child that has already ended will not answer, so the rest of the 60 seconds is not
            // waited out.
            if (!running()) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        const std::optional<RunResult> result = waitForExit(5s);
        const std::string err = result ? result->err : std::string();
        // A lost race for the port is the one failure worth another try. With kBindAttempts at 4,
        // the first three failures pick a new port and the fourth throws.
        if (result && err.find("could not bind") != std::string::npos && attempt < kBindAttempts) {
            installation_.pickNewPort();
            // Without this, running and waitForExit would go on reporting the previous child.
            finished_.reset();
            continue;
        }
        // No destructor runs for an object whose constructor throws; a child still running is then
        // killed by Installation's destructor.
        throw std::runtime_error("service did not come up: " + err);
    }
}

void ServiceProcess::launch() {
    int out[2];
    int err[2];
    pid_ = installation_.start({"service"}, out, err);
    out_ = out[0];
    err_ = err[0];
}

bool ServiceProcess::running() const {
    if (finished_) {
        return false;
    }
    int status = 0;
    // WNOWAIT leaves the child to be reaped by waitForExit.
    siginfo_t info{};
    // When the child has not ended, waitid succeeds and leaves si_pid at 0, hence the zeroed
    // struct. An error, such as no such child, counts as not running.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return false;
    }
    (void)status;
    return info.si_pid == 0;
}

// Returns nothing while the child still runs at the limit, and may then be called again. Once it
// has ended, the stored result is returned every time, since a child can be reaped just once.
std::optional<RunResult> ServiceProcess::waitForExit(std::chrono::milliseconds limit) {
    if (finished_) {
        return finished_;
    }
    const auto deadline = Clock::now() + limit;
    while (running()) {
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
    // The child has ended: finish reaps it and reads the rest of its output.
    finished_ = finish(pid_, out_, err_, Clock::now() + 10s);
    // finish has closed both descriptors, and their numbers may soon belong to other files.
    out_ = err_ = -1;
    return finished_;
}

ServiceProcess::~ServiceProcess() {
    if (!finished_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Reaps the killed child and closes its pipes.
        waitForExit(10s);
    }
}

std::optional<std::string> httpExchange(std::uint16_t port, const std::string& request,
                                        std::chrono::milliseconds limit) {
    // Fixed before connecting, so time spent on the connection and on sending counts against the
    // reply.
    const auto deadline = Clock::now() + limit;
    const test::LoopbackClient client(port, limit, std::nothrow);
    if (!client.connected() || !client.trySend(request)) {
        return std::nullopt;
    }
    std::string reply = client.readAll(deadline);
    // A connection closed without a byte is treated like a refused one, so callers get either some
    // text or nothing.
    if (reply.empty()) {
        return std::nullopt;
    }
    return reply;
}

// Extra headers must each end in CRLF, as the blank line follows them directly.
std::optional<std::string> httpGet(std::uint16_t port, const std::string& path, const std::string& extraHeaders) {
    return httpExchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n", 10s);
}

int statusOf(const std::string& reply) { return test::splitReply(reply).status; }

std::string bodyOf(const std::string& reply) { return test::splitReply(reply).body; }

std::string headerOf(const std::string& reply, const std::string& lowerName) {
    return test::splitReply(reply).header(lowerName);
}

// The length is counted in bytes, as HTTP wants it, and the caller's header lines must end in CRLF
// here too.
std::string apiPost(const std::string& route, const std::string& headers, const std::string& body) {
    return "POST " + kApiBase + "/" + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Needs a running service whose owner.json is already written, because the owner token authorises
// both calls.
ApiCredentials makeApiCredentials(const Installation& installation) {
    ApiCredentials made;
    made.owner = ownerTokenOf(installation);
    const std::string bearer = "Authorization: Bearer " + made.owner + "\r\n";
    const auto project = httpExchange(installation.port(), apiPost("projectCreate", bearer, "{\"name\":\"E2e\"}"));
    const auto key = httpExchange(installation.port(), apiPost("adminApiKeyCreate", bearer, "{\"label\":\"E2e\"}"));
    if (!project || !key || statusOf(*project) != 200 || statusOf(*key) != 200) {
        throw std::runtime_error("could not make a project and an API key");
    }
    const server::JsonValue projectReply = server::parseJson(bodyOf(*project));
    const server::JsonValue keyReply = server::parseJson(bodyOf(*key));
    // The project's id and the key's user lie one level down, in "project" and "item"; the two
    // keys stand at the top of their replies.
    made.projectId = server::stringMember(projectReply.member("project"), "id");
    made.projectKey = server::stringMember(projectReply, "projectKey");
    made.apiKey = server::stringMember(keyReply, "apiKey");
    made.apiKeyUser = server::stringMember(keyReply.member("item"), "userId");
    return made;
}

// True for any listener on the port, not just this installation's server.
bool portAccepts(std::uint16_t port) {
    return test::LoopbackClient(port, std::chrono::seconds(5), std::nothrow).connected();
}

bool lockIsFree(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // No file means nobody can hold its lock. Other errors, such as a link refused by
        // O_NOFOLLOW, count as not free.
        return errno == ENOENT;
    }
    // Tries without waiting. If the lock is won, closing the descriptor gives it back, so the
    // check leaves nothing locked.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A missing file reads as empty, so check for existence where the difference matters. Reading to
// the end, without asking for the size, also suits /proc files, which report 0.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& bytes, unsigned mode) {
    // The mode given here is cut by the umask and ignored for an existing file, so fchmod sets it
    // exactly afterwards.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + path.string());
    }
    ::fchmod(fd, mode);
    std::size_t done = 0;
    // write may accept fewer bytes than offered, so the loop goes on from where it stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path.string());
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace tarnwick::e2e
