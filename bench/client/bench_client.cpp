// The command line's own cost of one owner call, measured as a user sees it:
// whole-process runs of `tarnwick-server status` against a running `service`,
// alternated with curl sending the same owner/status request (its bearer
// header read from a 0600 file), medians of BENCH_RUNS runs each (default
// 201). Target: status within 1.5x of curl. Then `start` from no server to
// its line, beside `service` launched directly until /health answers
// (BENCH_START_RUNS each, default 21); target: start within 3x of that.
// Last, `start` with its port taken by another listener: the time from the
// started server's exit (the modification time of its log, written by its
// last line just before it ends) to start's return, as a ratio to one
// readiness probe interval (100 ms; BENCH_START_RUNS runs); target: at most
// one interval, since start must stop waiting once its server has ended.
//
//   scripts/bench client

#include "tests/e2e/e2e_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Times whole child processes against a baseline in three separate benchmarks, each with an
// Installation of its own and a Runner whose children take that installation's home. Runner starts
// each child and either times it until it is reaped, collects its output, or hands back the pid
// for the caller to stop and reap. Each benchmark prints its medians and returns 0 when its target
// is met and 1 when it is missed. main() runs all three before it judges, so one missed target
// does not hide the other figures, but an exception ends the run at once.
extern char** environ;

namespace {

using namespace tarnwick::e2e;
using Clock = std::chrono::steady_clock;

constexpr double kTargetRatio = 1.5;
constexpr double kStartTargetRatio = 3.0;
// Written here by hand and not read from the program, so if the wait between readiness probes in
// start changes, this value has to follow.
constexpr double kProbeIntervalMs = 100.0;
constexpr double kEndedServerTargetRatio = 1.0;

// An unset variable gives the fallback, but text that is not a number becomes 0 and is raised to
// the minimum, so BENCH_RUNS=abc means one run, not 201. The minimum of 1 that main() passes keeps
// median() from getting an empty list.
int countFromEnvironment(const char* name, int fallback, int minimum) {
    const char* text = std::getenv(name);
    const int value = text != nullptr ? std::atoi(text) : fallback;
    return std::max(value, minimum);
}

// Returns the first match in PATH order as a path, since posix_spawn, unlike a shell, does no
// search of its own; the result is empty when nothing matches.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // start may equal the length after a trailing colon; substr then gives an empty folder, which
    // the check below skips, and the loop ends at the npos test.
    while (start <= folders.size()) {
        const std::size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

// Runs a program to its end with the given environment, its output to
// `out` (a descriptor) and errors to /dev/null; returns the exit status and
// the wall time from spawn to reaped exit.
struct Timed {
    // Stays -1 for a child that ended by a signal, so comparing with 0 catches crashes as well as
    // failing exits.
    int status = -1;
    double milliseconds = 0;
};

// Holds the environment and the /dev/null descriptor that all its children share, prepared once so
// that this work stays out of the timed runs.
class Runner {
public:
    explicit Runner(const std::filesystem::path& home) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            // The inherited values are dropped, not just followed by new ones: with two HOME
            // entries a lookup usually finds the first, and the child would use the real home.
            if (!text.starts_with("HOME=") && !text.starts_with("XDG_DATA_HOME=")) {
                env_.emplace_back(text);
            }
        }
        env_.push_back("HOME=" + home.string());
        env_.push_back("XDG_DATA_HOME=" + home.string());
        // Pointers are taken after the last push_back, because growing env_ moves its strings and
        // would leave earlier pointers dangling. For the same reason env_ must not change after
        // construction.
        for (std::string& item : env_) {
            envp_.push_back(item.data());
        }
        envp_.push_back(nullptr);
        // Opened for reading and writing because it serves as both input and output. The
        // close-on-exec flag does not carry over to the copies dup2 makes in the child.
        devnull_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    }
    ~Runner() { ::close(devnull_); }

    // Returns as soon as the child is started; the caller must reap it with waitpid. The first
    // argument has to be a path to the program, and a negative out discards the output.
    pid_t spawn(const std::vector<std::string>& arguments, int out) const {
        // argv needs writable char pointers, so the strings are copied, and the copies live until
        // posix_spawn has returned.
        std::vector<std::string> args = arguments;
        std::vector<char*> argv;
        for (std::string& item : args) {
            argv.push_back(item.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, devnull_, 0);
        posix_spawn_file_actions_adddup2(&actions, out < 0 ? devnull_ : out, 1);
        posix_spawn_file_actions_adddup2(&actions, devnull_, 2);
        pid_t pid = -1;
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp_.data());
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn reports an error through its return value and not through errno.
        if (failed != 0) {
            throw std::runtime_error("cannot start " + arguments[0]);
        }
        return pid;
    }

    Timed run(const std::vector<std::string>& arguments, int out = -1) const {
        const auto began = Clock::now();
        const pid_t pid = spawn(arguments, out);
        int status = 0;
        ::waitpid(pid, &status, 0);
        Timed timed;
        // Read after waitpid returns, so the figure covers process creation, loading, the work
        // itself and exit.
        timed.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        timed.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return timed;
    }

    // Runs the program and returns its standard output.
    std::string output(const std::vector<std::string>& arguments) const {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        // The parent closes its own write end right after this. Otherwise the read loop would not
        // see end of file once the child exits, and would wait forever.
        const pid_t pid = spawn(arguments, fds[1]);
        ::close(fds[1]);
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        // The pipe is drained before waitpid, since a child with more output than the pipe holds
        // would block on writing and not exit. The exit status is dropped; callers judge by the
        // text.
        while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return text;
    }

private:
    std::vector<std::string> env_;
    std::vector<char*> envp_;
    int devnull_ = -1;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An even count averages the two middle values: 1, 2, 3, 4 gives 2.5. The list must not be
    // empty.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool waitForHealth(std::uint16_t port, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The deadline is checked between probes, so a request already under way can carry the wait
    // somewhat past the limit.
    while (Clock::now() < deadline) {
        if (const auto reply = httpGet(port, "/health"); reply && statusOf(*reply) == 200) {
            return true;
        }
        // A short pause, because it adds directly to the error of the direct launch time: an
        // answer can be noticed about half a millisecond late.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

int benchStatus(const std::string& curl, int runs) {
    Installation installation;
    // Runs until the function returns, so both sides talk to the same live server.
    ServiceProcess service(installation);
    const std::string program = (installation.bin() / "tarnwick-server").string();
    const std::filesystem::path header = installation.root() / "owner-header";
    // curl reads the header from this file through its @ syntax, which keeps the token off its
    // command line, where a process listing would show it.
    writeFile(header, "Authorization: Bearer " + ownerTokenOf(installation) + "\n", 0600);
    const std::string url = "http://127.0.0.1:" + std::to_string(installation.port()) + "/g7c5f3b81d6e2/owner/status";
    const std::vector<std::string> status = {program, "status"};
    const std::vector<std::string> viaCurl = {
        curl,     "-s", "-X", "POST", "-H", "@" + header.string(), "-H", "Content-Type: application/json",
        "--data", "{}", url};
    const Runner runner(installation.home());

    const std::string statusLine = runner.output(status);
    const std::string curlReply = runner.output(viaCurl);
    // Both sides must prove that they reach the server before anything is timed. curl's reply is
    // compared as a whole, so a new field in that answer makes the benchmark stop here.
    if (statusLine.find("\"running\":true") == std::string::npos || curlReply != "{\"ok\":true,\"running\":true}") {
        std::fprintf(stderr, "bench/client: the runs do not reach the server: %s / %s\n", statusLine.c_str(),
                     curlReply.c_str());
        return 1;
    }

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int i = 0; i < runs; ++i) {
        // The two programs take turns, so a change in machine load during the benchmark falls on
        // both. curl exits with 0 even on an HTTP error status, so the check below catches failed
        // runs, not wrong answers.
        const Timed a = runner.run(status);
        const Timed b = runner.run(viaCurl);
        if (a.status != 0 || b.status != 0) {
            std::fprintf(stderr, "bench/client: a run failed (status %d, curl %d)\n", a.status, b.status);
            return 1;
        }
        ours.push_back(a.milliseconds);
        theirs.push_back(b.milliseconds);
    }
    const double ratio = median(ours) / median(theirs);
    std::printf("status (owner/status through the program): median %.2f ms over %d runs\n", median(ours), runs);
    std::printf("curl -s of the same request (baseline):     median %.2f ms over %d runs\n", median(theirs), runs);
    std::printf("ratio status/curl: %.2fx (target at most %.1fx): %s\n", ratio, kTargetRatio,
                ratio <= kTargetRatio ? "met" : "MISSED");
    return ratio <= kTargetRatio ? 0 : 1;
}

int benchStart(int runs) {
    Installation installation;
    const std::string program = (installation.bin() / "tarnwick-server").string();
    const Runner runner(installation.home());
    std::vector<double> viaStart;
    std::vector<double> direct;
    for (int i = 0; i < runs; ++i) {
        const Timed started = runner.run({program, "start"});
        if (started.status != 0) {
            throw std::runtime_error("start failed");
        }
        viaStart.push_back(started.milliseconds);
        // The old server has to be gone before the direct launch; if it still held the port, the
        // health probe could be answered by it, and the new one could not bind.
        if (runner.run({program, "stop"}).status != 0 || !installation.waitUntilNoProgramRuns(10s)) {
            throw std::runtime_error("stop failed");
        }

        const auto began = Clock::now();
        const pid_t service = runner.spawn({program, "service"}, -1);
        const bool answered = waitForHealth(installation.port(), 30s);
        // Taken before the SIGTERM, so shutdown is not counted. A launch that gave no answer is
        // recorded too, but the throw below discards all the samples.
        direct.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        ::kill(service, SIGTERM);
        int status = 0;
        ::waitpid(service, &status, 0);
        // Checked after the child has been reaped, so a failed launch leaves no process behind.
        // Reaping also means that the next pass begins with no server.
        if (!answered) {
            throw std::runtime_error("service did not answer");
        }
    }
    std::printf("start from no server to its line:           median %.2f ms over %d runs\n", median(viaStart), runs);
    std::printf("service launched directly until /health (baseline): median %.2f ms over %d runs\n", median(direct),
                runs);
    const double ratio = median(viaStart) / median(direct);
    std::printf("ratio start/direct: %.2fx (target at most %.1fx): %s\n", ratio, kStartTargetRatio,
                ratio <= kStartTargetRatio ? "met" : "MISSED");
    return ratio <= kStartTargetRatio ? 0 : 1;
}

// Converts seconds and nanoseconds to milliseconds: 2 s and 500,000 ns give 2000.5. At present-day
// times a double still resolves well under a microsecond.
double realtimeMs(const timespec& at) { return static_cast<double>(at.tv_sec) * 1e3 + at.tv_nsec / 1e6; }

int benchEndedServer(int runs) {
    Installation installation;
    const std::string program = (installation.bin() / "tarnwick-server").string();
    const std::filesystem::path log = installation.root() / "logs" / "server.log";
    const Runner runner(installation.home());
    // Another program's listener on the port: every started server fails to bind and ends.
    const int taker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(installation.port());
    if (::bind(taker, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(taker, 8) != 0) {
        ::close(taker);
        throw std::runtime_error("cannot take the port");
    }
    std::vector<double> afterExit;
    std::vector<double> whole;
    for (int i = 0; i < runs; ++i) {
        const Timed started = runner.run({program, "start"});
        // File times follow the wall clock, so the moment of return is read from CLOCK_REALTIME;
        // the steady clock has a different origin and could not be subtracted. It is read straight
        // after the run, before stat, to keep extra work out of the interval.
        timespec returned{};
        ::clock_gettime(CLOCK_REALTIME, &returned);
        struct stat written {};
        // Just the expected failure counts: any other exit status, or a missing log, means that
        // the measured case did not occur.
        if (started.status != 1 || ::stat(log.c_str(), &written) != 0) {
            ::close(taker);
            throw std::runtime_error("start with a taken port did not fail as expected");
        }
        afterExit.push_back(realtimeMs(returned) - realtimeMs(written.st_mtim));
        whole.push_back(started.milliseconds);
    }
    ::close(taker);
    // A median of 40 ms gives 0.40 and meets the target, while 120 ms gives 1.20 and misses it.
    const double ratio = median(afterExit) / kProbeIntervalMs;
    std::printf("start with its port taken, whole run:       median %.2f ms over %d runs\n", median(whole), runs);
    std::printf("  from the server's exit to start's return: median %.2f ms\n", median(afterExit));
    std::printf("ratio to one readiness probe interval (%.0f ms, baseline): %.2fx (target at most %.1fx): %s\n",
                kProbeIntervalMs, ratio, kEndedServerTargetRatio, ratio <= kEndedServerTargetRatio ? "met" : "MISSED");
    return ratio <= kEndedServerTargetRatio ? 0 : 1;
}

}  // namespace

int main() {
    try {
        // A missing prerequisite exits with 2, which keeps it apart from the 1 of a missed target
        // or a failed run.
        if (!dashboardLibraryBuilt()) {
            std::fprintf(stderr, "bench/client: the dashboard library is not built\n");
            return 2;
        }
        const std::string curl = findProgram("curl");
        if (curl.empty()) {
            std::fprintf(stderr, "bench/client: curl is missing (scripts/setup bench installs it)\n");
            return 2;
        }
        const int status = benchStatus(curl, countFromEnvironment("BENCH_RUNS", 201, 1));
        const int startRuns = countFromEnvironment("BENCH_START_RUNS", 21, 1);
        const int start = benchStart(startRuns);
        const int ended = benchEndedServer(startRuns);
        return status != 0 || start != 0 || ended != 0 ? 1 : 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench/client: %s\n", failure.what());
        return 1;
    }
}
