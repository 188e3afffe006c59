// The client-side operations through the real program: the background
// start, connect, dashboard, stop, await-stop, and the owner-call gate.

#include "tests/e2e/e2e_support.h"

#include "server/platform/lock_file.h"
#include "tests/support/lock_holder_process.h"
#include "tests/support/stand_in_server.h"
#include "tests/support/test_certificate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using server::HttpRequest;
using server::platform::LockFile;
using test::reply;
using test::StandInServer;

// Builds the whole page text so that callers can compare the written file for equality, which
// means a changed word or attribute in the page must be changed here as well. The address goes in
// twice, in the refresh and in the link, and is not escaped, so it must not contain a quote or an
// ampersand.
std::string expectedPage(const std::string& address) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
           address + "\"></head><body>Opening your private Tarnwick dashboard. <a href=\"" + address +
           "\">Continue</a></body></html>";
}

// Takes the lock in the test process itself, which matters to the owner-gate tests, where the
// process that holds the lock decides who gets called. The returned object owns the hold. It
// throws when the lock is taken, because a gtest ASSERT cannot leave a function that returns a
// value.
LockFile holdLock(const std::filesystem::path& path) {
    std::optional<LockFile> lock = LockFile::tryAcquire(path);
    if (!lock) {
        throw std::runtime_error("cannot take " + path.string());
    }
    return std::move(*lock);
}

// One POST of an owner route with a bearer token, the raw reply.
std::optional<std::string> ownerPost(std::uint16_t port, const std::string& route, const std::string& token) {
    // Content-Length is fixed at 2, the size of the body "{}"; another body needs another length.
    return httpExchange(port, "POST " + kApiBase + "/" + route + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                  std::to_string(port) + "\r\nAuthorization: Bearer " + token +
                                  "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
}

// Reads one signal out of a hexadecimal mask from the process status, where signal n sits at bit n
// - 1. SIGTERM is 15, so "0000000000004000" shifted right by 14 leaves 1 and gives true; SIGINT is
// 2 and shows as mask 2. Text that is not hexadecimal, the empty string included, makes stoull
// throw.
bool blockedOrIgnored(const std::string& hexMask, int signalNumber) {
    return ((std::stoull(hexMask, nullptr, 16) >> (signalNumber - 1)) & 1u) != 0;
}

TEST(ClientOperations, StartRunsOneDetachedServerThatStopEnds) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;

    // The caller ignores SIGTERM and blocks SIGINT; the server must not.
    struct sigaction ignore {};
    // An ignored signal stays ignored across exec, and the blocked mask is inherited too. The
    // started program therefore begins with both settings, and the server is free of them only if
    // something on the way resets them.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousTerm {};
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &previousTerm), 0);
    sigset_t blocked;
    sigset_t previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    // The caller's own signal settings are put back directly after this run and before its result
    // is checked, so a failed assertion on the result cannot leave them changed for later tests.
    const RunResult start = installation.run({"start"}, 60s);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);

    // Both pipes closed with the caller: the server holds neither.
    ASSERT_FALSE(start.timedOut);
    ASSERT_EQ(start.exitCode, 0) << start.err;
    EXPECT_EQ(start.out, "{\"running\":true}\n");
    EXPECT_EQ(start.err, "");

    const pid_t server = installation.serviceProcess();
    ASSERT_GT(server, 0);
    // A session id equal to the process id means the server leads a session of its own, detached
    // from the session of the caller that started it.
    EXPECT_EQ(sessionOf(server), server);
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(server) + "/cwd"), installation.root());
    const std::filesystem::path log = installation.root() / "logs" / "server.log";
    EXPECT_EQ(modeOf(log), 0600u);
    EXPECT_EQ(modeOf(log.parent_path()), 0700u);
    bool sawLock = false;
    // Descriptors 0 to 2 have fixed targets, no descriptor may be a pipe, and at least one must be
    // the lock file. The flag gathers that last condition over the loop, since the number of the
    // lock's descriptor is not fixed.
    for (const auto& [fd, target] : descriptorTargets(server)) {
        if (fd == 0) {
            EXPECT_EQ(target, "/dev/null");
        } else if (fd == 1 || fd == 2) {
            EXPECT_EQ(target, log.string()) << fd;
        }
        EXPECT_FALSE(target.starts_with("pipe:")) << fd << " " << target;
        sawLock = sawLock || target == (installation.root() / "server.lock").string();
    }
    EXPECT_TRUE(sawLock);
    EXPECT_FALSE(blockedOrIgnored(processStatusField(server, "SigIgn"), SIGTERM));
    EXPECT_FALSE(blockedOrIgnored(processStatusField(server, "SigBlk"), SIGINT));

    // A second start finds it and starts nothing.
    const std::string logBefore = readFile(log);
    const RunResult again = installation.run({"start"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "{\"running\":true}\n");
    // An unchanged log also rules out a second server that started, wrote a line and ended again;
    // the process list below would miss that one.
    EXPECT_EQ(readFile(log), logBefore);
    EXPECT_EQ(installation.programProcesses(), std::vector<pid_t>{server});

    const std::string origin = "http://127.0.0.1:" + std::to_string(installation.port());
    const RunResult connect = installation.run({"connect"});
    EXPECT_EQ(connect.exitCode, 0) << connect.err;
    const std::filesystem::path session = installation.root() / "data" / "client-session.json";
    EXPECT_EQ(connect.out,
              "{\"apiBase\":\"" + origin + kApiBase + "\",\"sessionFile\":\"" + session.string() + "\"}\n");
    EXPECT_EQ(modeOf(session), 0600u);
    // The session file must hold the body of the localSession reply byte for byte. The test asks
    // the same route itself and compares, so this also relies on the route giving the same body to
    // repeated calls.
    const auto direct = ownerPost(installation.port(), "localSession", ownerTokenOf(installation));
    ASSERT_TRUE(direct);
    EXPECT_EQ(readFile(session), bodyOf(*direct));

    const RunResult dashboard = installation.run({"dashboard"});
    EXPECT_EQ(dashboard.exitCode, 0) << dashboard.err;
    const std::filesystem::path page = installation.root() / "dashboard.html";
    EXPECT_EQ(dashboard.out, "{\"dashboardFile\":\"" + page.string() + "\"}\n");
    // No password yet: the page carries the setup code.
    const std::string code = dashboardSetupCodeOf(installation);
    // The length is asserted first, so that the page is not compared against an empty or shortened
    // code.
    ASSERT_EQ(code.size(), 64u);
    EXPECT_EQ(readFile(page), expectedPage(origin + "/dashboard#setup=" + code));
    EXPECT_EQ(modeOf(page), 0600u);

    const RunResult status = installation.run({"status"});
    EXPECT_EQ(status.out,
              "{\"clientServicesAllowed\":true,\"localBackendAllowed\":true,\"mode\":\"client_server\","
              "\"remote\":false,\"running\":true}\n");

    const RunResult stop = installation.run({"stop"});
    EXPECT_EQ(stop.exitCode, 0) << stop.err;
    EXPECT_EQ(stop.out, "{\"stopped\":true}\n");
    // The lock is checked at once, without waiting, because stop may report success only after the
    // server has let go of it. The process itself gets up to 5 seconds more to disappear.
    EXPECT_TRUE(lockIsFree(installation.root() / "server.lock"));
    EXPECT_TRUE(installation.waitUntilNoProgramRuns(5s));
    EXPECT_FALSE(portAccepts(installation.port()));

    const auto began = Clock::now();
    const RunResult second = installation.run({"stop"});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, "{\"running\":false}\n");
    // With no server there is nothing to wait for. The bound of 3 seconds lies well under the 6
    // seconds or more that stop spends on a server that does not end, so falling into that wait
    // would show here.
    EXPECT_LT(Clock::now() - began, 3s);
    // With nothing running, await-stop succeeds and reports stopped, where stop reports that
    // nothing is running.
    const RunResult awaited = installation.run({"await-stop"});
    EXPECT_EQ(awaited.exitCode, 0) << awaited.err;
    EXPECT_EQ(awaited.out, "{\"stopped\":true}\n");
}

TEST(ClientOperations, ConnectAndDashboardOverTls) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    std::filesystem::create_directories(installation.root() / "certs");
    test::makeTestCertificate(installation.root() / "certs", "server");
    // The replacement works on the exact text of the default tls entry, so the spelling and
    // spacing here must follow configText. The new paths are relative, while the certificate files
    // lie under the installation root.
    installation.writeConfig(
        replaced(configText(installation.port()), "\"tls\": {\"certificate\": null, \"privateKey\": null}",
                 "\"tls\": {\"certificate\": \"certs/server.crt\", \"privateKey\": \"certs/server.key\"}"));

    // No start comes before this. The connect has to bring the server up by itself, and the stop
    // at the end confirms that one was running.
    const RunResult connect = installation.run({"connect"});
    ASSERT_EQ(connect.exitCode, 0) << connect.err;
    const std::string origin = "https://127.0.0.1:" + std::to_string(installation.port());
    EXPECT_EQ(connect.out, "{\"apiBase\":\"" + origin + kApiBase + "\",\"sessionFile\":\"" +
                               (installation.root() / "data" / "client-session.json").string() + "\"}\n");
    // The address printed above shows only what the client intends; a successful reply in the
    // session file shows that the exchange over TLS took place.
    EXPECT_NE(readFile(installation.root() / "data" / "client-session.json").find("\"ok\":true"), std::string::npos);

    const RunResult dashboard = installation.run({"dashboard"});
    ASSERT_EQ(dashboard.exitCode, 0) << dashboard.err;
    EXPECT_EQ(readFile(installation.root() / "dashboard.html"),
              expectedPage(origin + "/dashboard#setup=" + dashboardSetupCodeOf(installation)));

    const RunResult stop = installation.run({"stop"});
    EXPECT_EQ(stop.out, "{\"stopped\":true}\n") << stop.err;
    EXPECT_TRUE(installation.waitUntilNoProgramRuns(5s));
}

TEST(ClientOperations, PasswordResetClearsTheRealServersPassword) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    ASSERT_EQ(installation.run({"start"}, 60s).exitCode, 0);
    const std::string host = "127.0.0.1:" + std::to_string(installation.port());
    const std::string body = "{\"password\":\"correct horse\"}";
    // A password is set first, so that the "passwordSet":false checked at the end is the work of
    // the reset and not the state of a new installation. The setup code is read from the
    // installation before any password exists.
    const auto setup = httpExchange(
        installation.port(),
        "POST " + kApiBase + "/dashboard/password/setup HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
            "\r\nX-Tarnwick-Setup-Code: " + dashboardSetupCodeOf(installation) +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(setup);
    // The spaces around 200 make the search match the status line rather than digits inside a
    // longer number.
    ASSERT_NE(setup->find(" 200 "), std::string::npos) << *setup;

    const RunResult reset = installation.run({"password-reset"});
    EXPECT_EQ(reset.exitCode, 0) << reset.err;
    EXPECT_EQ(reset.out, "{\"passwordReset\":true}\n");

    const auto status = httpExchange(
        installation.port(), "GET " + kApiBase + "/dashboard/password/status HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    ASSERT_TRUE(status);
    EXPECT_NE(bodyOf(*status).find("\"passwordSet\":false"), std::string::npos) << *status;
    EXPECT_EQ(installation.run({"stop"}).exitCode, 0);
}

// The server is started directly and nobody asks it to stop, so await-stop has to use up its whole
// wait. The clock is read before the program is launched, so the 10 seconds are a lower bound that
// includes its start-up; the 60 seconds only keep a hanging run from blocking the test.
TEST(ClientOperations, AwaitStopBesideARunningServerGivesUpAfterItsWait) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    ServiceProcess service(installation);
    const auto began = Clock::now();
    const RunResult awaited = installation.run({"await-stop"}, 60s);
    EXPECT_GE(Clock::now() - began, 10s);
    EXPECT_EQ(awaited.exitCode, 1);
    EXPECT_EQ(awaited.out, "");
    EXPECT_EQ(awaited.err, kFailurePrefix + "The previous local backend has not finished stopping\n");
    // await-stop only waits: giving up must leave the server alone.
    EXPECT_TRUE(service.running());
}

TEST(ClientOperations, ServerThatNeverAnswersFailsTheStartAndLogsWhy) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    const std::filesystem::path library = installation.bin() / dashboardLibrary().filename();
    // One zero byte at the end changes the content of the library and nothing before it, which is
    // enough for the server to refuse it as not matching its release.
    writeFile(library, readFile(library) + std::string(1, '\0'), 0755);
    // Folder and log exist beforehand for two later checks: the earlier line must survive, so the
    // log is appended to and not truncated, and the folder, created here with default permissions,
    // must end up as 0700.
    std::filesystem::create_directory(installation.root() / "logs");
    writeFile(installation.root() / "logs" / "server.log", "an earlier line\n");

    const RunResult start = installation.run({"start"}, 60s);
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_EQ(start.out, "");
    // The start sees the server end and quotes its last line.
    EXPECT_EQ(start.err, kFailurePrefix + "Native server did not become ready; see its private server log: " +
                             kFailurePrefix + "Dashboard library does not match this server release (" +
                             (installation.root() / "logs" / "server.log").string() + ")\n");
    const std::string log = readFile(installation.root() / "logs" / "server.log");
    EXPECT_TRUE(log.starts_with("an earlier line\n")) << log;
    EXPECT_NE(log.find(kFailurePrefix + "Dashboard library does not match this server release\n"), std::string::npos)
        << log;
    EXPECT_EQ(modeOf(installation.root() / "logs"), 0700u);
}

TEST(ClientOperations, ProgramThatCannotBeExecutedFailsTheStart) {
    Installation installation;
    // The running program's own file goes away while it waits for the lock,
    // so executing it again cannot work.
    std::optional<LockFile> held = holdLock(installation.root() / "server.lock");
    int out[2];
    int err[2];
    // The child runs while the test holds server.lock, so it stays in its wait for the lock until
    // the reset below.
    const pid_t pid = installation.start({"start"}, out, err);
    std::this_thread::sleep_for(500ms);
    // The order matters: the file must be gone before the lock is released, or the start could
    // still launch a server. The pause before it gives the child time to be loaded and reach the
    // lock; a process already running is not disturbed by the removal of its file.
    std::filesystem::remove(installation.bin() / "tarnwick-server");
    held.reset();
    const RunResult start = finishRun(pid, out[0], err[0], 60s);
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_EQ(start.err, kFailurePrefix + "Cannot start native server\n");
    // The log is there although no server ran, so it is opened before the program is executed.
    EXPECT_TRUE(std::filesystem::exists(installation.root() / "logs" / "server.log"));
}

TEST(ClientOperations, LogThatIsNoRegularFileIsRefusedBeforeAnyStart) {
    Installation installation;
    const std::filesystem::path logs = installation.root() / "logs";
    const std::filesystem::path elsewhere = installation.root() / "elsewhere.log";
    struct Case {
        std::string name;
        // Runs with an empty logs folder in place. An ASSERT inside it leaves only the lambda, so
        // after such a failure the case still goes on to the start.
        std::function<void()> prepare;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"link", [&] { std::filesystem::create_symlink(elsewhere, logs / "server.log"); }, "Cannot open server log"},
        {"folder", [&] { std::filesystem::create_directory(logs / "server.log"); }, "Cannot open server log"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo((logs / "server.log").c_str(), 0600), 0); }, "Cannot open server log"},
        {"linked folder",
         [&] {
             // Here the log's folder is the link, not the log itself, so the refusal comes from
             // the check of the directory and has its own message.
             std::filesystem::remove(logs);
             std::filesystem::create_directory(installation.root() / "other");
             std::filesystem::create_symlink(installation.root() / "other", logs);
         },
         "Refusing linked private directory"},
    };
    for (const Case& c : cases) {
        // Each case begins with a new, empty folder, whatever the case before left there: a link,
        // a folder or a FIFO.
        std::filesystem::remove_all(logs);
        std::filesystem::create_directory(logs);
        c.prepare();
        // The limit matters most for the FIFO: a plain open for writing blocks until a reader
        // appears, and none does here. The start must report the error instead of hanging.
        const RunResult start = installation.run({"start"}, 30s);
        EXPECT_EQ(start.exitCode, 1) << c.name;
        EXPECT_EQ(start.err, kFailurePrefix + c.error + "\n") << c.name;
        // Following the link with a creating open would have made this file, so its absence shows
        // that the link was not followed.
        EXPECT_FALSE(std::filesystem::exists(elsewhere)) << c.name;
        EXPECT_TRUE(installation.programProcesses().empty()) << c.name;
    }
}

TEST(ClientOperations, ServiceWaitsOutABriefHoldOfItsLock) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    std::optional<LockFile> held = holdLock(installation.root() / "server.lock");
    // The release needs its own thread because constructing the service below blocks this one.
    // Until the join, only that thread touches the held lock.
    std::thread release([&] {
        std::this_thread::sleep_for(50ms);
        held.reset();
    });
    std::optional<ServiceProcess> service;
    // An exception must not escape before the join, since destroying a thread that is still
    // joinable ends the whole test program. The failure is recorded instead and the join still
    // runs.
    try {
        service.emplace(installation);
    } catch (const std::exception& failure) {
        ADD_FAILURE() << failure.what();
    }
    release.join();
    if (service) {
        EXPECT_TRUE(service->running());
    }
}

// With an identity but no server, a listener on the port gets nothing.
TEST(OwnerGate, NoServerMeansNoTrafficEvenToAListenerOnThePort) {
    Installation installation;
    writeIdentity(installation, std::string(64, 'c'));
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(installation.port());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing here calls accept, and nothing needs to: the kernel completes connections to a
    // listening socket by itself and queues them, so even a connection without a request would be
    // noticed below.
    ASSERT_EQ(::listen(listener, 8), 0);

    const RunResult status = installation.run({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(status.out,
              "{\"clientServicesAllowed\":true,\"localBackendAllowed\":true,\"mode\":\"client_server\","
              "\"remote\":false,\"running\":false}\n");
    const RunResult stop = installation.run({"stop"});
    EXPECT_EQ(stop.out, "{\"running\":false}\n");
    pollfd waiting{listener, POLLIN, 0};
    // A timeout of 0 looks without waiting. That is enough because both runs have ended, so a
    // connection from either would already be queued; the result 0 means that none is.
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "a connection reached the listener";
    ::close(listener);
}

// A FIFO where the lock file belongs must not hold up any probe of it.
TEST(OwnerGate, FifoAsTheServerLockAnswersPromptly) {
    Installation installation;
    writeIdentity(installation, std::string(64, 'c'));
    ASSERT_EQ(::mkfifo((installation.root() / "server.lock").c_str(), 0600), 0);

    // A plain open of a FIFO for reading waits for a writer, and there is none here. A probe that
    // did so would run into the 10 seconds and show as timedOut.
    const RunResult status = installation.run({"status"}, 10s);
    EXPECT_FALSE(status.timedOut);
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(status.out,
              "{\"clientServicesAllowed\":true,\"localBackendAllowed\":true,\"mode\":\"client_server\","
              "\"remote\":false,\"running\":false}\n");
    const RunResult stop = installation.run({"stop"}, 10s);
    EXPECT_FALSE(stop.timedOut);
    EXPECT_EQ(stop.out, "{\"running\":false}\n");
}

// Holding server.lock vouches only for the holder's own listener: another
// process that holds it (a probe of another run, a server that is not yet or
// no longer listening) lets nothing reach whatever listens on the port, and
// neither does a shared hold, which is what a probe takes.
TEST(OwnerGate, OwnerCallsGoOnlyToTheListenerOfTheLockHolder) {
    Installation installation;
    const std::string token(64, 'e');
    writeIdentity(installation, token);
    const std::filesystem::path lock = installation.root() / "server.lock";
    const std::string notRunning =
        "{\"clientServicesAllowed\":true,\"localBackendAllowed\":true,\"mode\":\"client_server\","
        "\"remote\":false,\"running\":false}\n";
    std::optional<test::LockHolderProcess> otherHolder(std::in_place, lock);  // forked before any thread runs
    // The listener lives in the test process while the lock is held by another. It would answer
    // that the server is running, so a call that slipped through would show both in the printed
    // status and in the request count.
    StandInServer listener([](const HttpRequest&) { return reply(200, "{\"ok\":true,\"running\":true}"); },
                           installation.port());

    const RunResult status = installation.run({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_EQ(status.out, notRunning);
    const RunResult stop = installation.run({"stop"});
    EXPECT_EQ(stop.out, "{\"running\":false}\n");
    EXPECT_EQ(listener.count(), 0u);
    otherHolder.reset();

    const int shared = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(shared, 0);
    // The exclusive holder had to go first, or this non-blocking request would fail. Holder and
    // listener are now the same process, so the shared kind of the hold is the only reason left to
    // treat the server as not running.
    ASSERT_EQ(::flock(shared, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(installation.run({"status"}).out, notRunning);
    EXPECT_EQ(listener.count(), 0u);
    ::close(shared);

    // Same process and same listener as before, but now an exclusive hold, and the status turns to
    // running.
    const LockFile held = holdLock(lock);
    const RunResult running = installation.run({"status"});
    EXPECT_EQ(running.out,
              "{\"clientServicesAllowed\":true,\"localBackendAllowed\":true,\"mode\":\"client_server\","
              "\"remote\":false,\"running\":true}\n");
    const std::vector<HttpRequest> seen = listener.requests();
    // Exactly one request in total: the runs before this hold sent nothing, and one status sends
    // one call. The assertion also guards the indexing below.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, kApiBase + "/owner/status");
    EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer " + token);
}

TEST(OwnerGate, StandInHoldingTheLockGetsTheOwnerCalls) {
    Installation installation;
    const std::string token(64, 'd');
    writeIdentity(installation, token);
    const LockFile held = holdLock(installation.root() / "server.lock");
    // Atomic because the handler reads it while serving, at a time when the test's own thread is
    // busy waiting for a run.
    std::atomic<bool> resetAllowed{true};
    StandInServer standIn(
        [&](const HttpRequest& request) {
            if (request.path == kApiBase + "/dashboard/password/reset" && !resetAllowed) {
                return reply(404, "{\"ok\":false,\"code\":\"route_not_found\"}");
            }
            return reply(200, "{\"ok\":true,\"running\":true}");
        },
        installation.port());

    const RunResult reset = installation.run({"password-reset"});
    EXPECT_EQ(reset.exitCode, 0) << reset.err;
    EXPECT_EQ(reset.out, "{\"passwordReset\":true}\n");
    // From here on the reset route answers 404 while the status route still answers 200, so the
    // second run gets past the status question and fails at the reset itself.
    resetAllowed = false;
    const RunResult denied = installation.run({"password-reset"});
    EXPECT_EQ(denied.exitCode, 1);
    EXPECT_EQ(denied.err, kFailurePrefix + "Dashboard password reset denied\n");

    const auto began = Clock::now();
    const RunResult stop = installation.run({"stop"}, 60s);
    EXPECT_GE(Clock::now() - began, 6s);
    EXPECT_EQ(stop.exitCode, 1);
    EXPECT_EQ(stop.out, "");
    EXPECT_EQ(stop.err, kFailurePrefix + "Server shutdown did not finish\n");

    const std::vector<HttpRequest> seen = standIn.requests();
    // stop asks whether the server answers before it sends the stop.
    ASSERT_EQ(seen.size(), 2u + 2u + 2u + 60u);
    // Two requests for each password reset and two for the stop make these six; the 60 polls after
    // them bring the total to 66.
    const std::vector<std::string> firstRoutes = {"owner/status", "dashboard/password/reset",
                                                  "owner/status", "dashboard/password/reset",
                                                  "owner/status", "owner/stop"};
    // Index 5 is the stop request itself; from index 6 to 65 the list has run out and each request
    // must be a status poll. Every request, polls included, has to carry the token and the body
    // "{}".
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const std::string route = i < firstRoutes.size() ? firstRoutes[i] : "owner/status";
        EXPECT_EQ(seen[i].path, kApiBase + "/" + route) << i;
        EXPECT_EQ(seen[i].method, "POST");
        EXPECT_EQ(seen[i].headers.at("authorization"), "Bearer " + token);
        EXPECT_EQ(seen[i].body, "{}");
    }
    // The start creates this folder for the server's log, so its absence shows that neither the
    // resets nor the stop tried to launch a server.
    EXPECT_FALSE(std::filesystem::exists(installation.root() / "logs"));
}

}  // namespace
}  // namespace tarnwick::e2e
