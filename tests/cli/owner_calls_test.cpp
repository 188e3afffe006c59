/*
 * Checks how a command reaches the server that owns a data folder, and what it reports when that
 * server stays silent. The fixture lets this process pass for the server by pairing a real
 * loopback listener with the server lock, so the local checks run against real files and sockets
 * while a RecordingSender or a lambda takes the place of HTTP. A test sets up identity file, lock
 * and configuration before the call, then judges the response, the ConfigError or the recorded
 * requests. In client mode the same functions turn to serverUrl instead.
 */
#include "server/cli/owner_calls.h"

#include "server/cli/lock_files.h"
#include "server/cli/remote_target.h"
#include "server/core/config_error.h"
#include "tests/platform/test_files.h"
#include "tests/support/loopback_listener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::server {
namespace {

using platform::LockFile;

const std::string kToken(64, 'a');

// Records every request and answers each with a fixed response.
struct RecordingSender {
    // Copied out on each call, so a test may still set it after sender() has been taken. Left
    // alone, it stands for no answer: ok is false and status is 0.
    HttpClientResponse answer;
    std::vector<HttpClientRequest> sent;

    // The returned sender keeps a pointer to this recorder, so the recorder must outlive it and
    // must not be moved or copied in its place.
    HttpSender sender() {
        return [this](const HttpClientRequest& request) {
            sent.push_back(request);
            return answer;
        };
    }
};

// Here ok means that an HTTP answer arrived, whatever it says: answered(401) has ok true and
// status 401. Code that looked at ok alone would take a refusal for success, which the client mode
// and unanswered server tests would catch.
HttpClientResponse answered(std::int32_t status) {
    HttpClientResponse response;
    response.ok = true;
    response.status = status;
    response.body = "{}";
    return response;
}

// A listening socket of this process on a free loopback port: with
// server.lock held as well, this process passes for the server.
using Listener = test::LoopbackListener;

class OwnerCallsTest : public ::testing::Test {
protected:
    // Members are built before this body runs, so the folder exists and the listener already has
    // its port when config_ takes them over. The mode keeps its default, which these tests rely on
    // to mean a local server.
    OwnerCallsTest() {
        config_.dataRoot = folder_.path();
        config_.server.listenHost = "127.0.0.1";
        config_.server.port = listener_.port();
    }

    // The default mode 0600 matters: an identity file that others may read is refused, which one
    // test provokes by passing 0640.
    void writeOwner(const std::string& text, mode_t mode = 0600) const {
        test::writeFile(folder_.path() / "data" / "owner.json", text, mode);
    }
    void writeOwnerToken() const {
        writeOwner("{\"accountId\":\"" + std::string(32, 'b') + "\",\"token\":\"" + kToken + "\",\"userId\":\"" +
                   std::string(32, 'c') + "\"}");
    }
    // Keep the result in a named variable for as long as the server should seem to run. The lock
    // goes with the LockFile object, so a discarded result would release it at once.
    LockFile holdServerLock() const { return openLockFile(folder_.path() / kServerLockFileName); }

    test::TempFolder folder_{"tarnwick-owner-calls"};
    Listener listener_;
    LocalConfig config_;
};

// Adds the conditions for a call one after another: identity, lock, listener. The steps build on
// each other, and the recorder is never cleared, so one request sent too early also spoils the
// later checks.
TEST_F(OwnerCallsTest, SendsNothingUnlessTheOwnServerHoldsItsLockListensAndHasAnIdentity) {
    RecordingSender recorder;
    recorder.answer = answered(200);

    // Never ran: neither the lock file nor the identity exists.
    HttpClientResponse response = callOwnerRoute(config_, "owner/status", recorder.sender());
    EXPECT_FALSE(response.ok);
    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.error.empty());
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / kServerLockFileName));  // not created by the test

    // An identity but no server holding the lock.
    writeOwnerToken();
    response = callOwnerRoute(config_, "owner/status", recorder.sender());
    EXPECT_FALSE(response.ok);
    { LockFile once = holdServerLock(); }
    // The lock file now exists but nobody holds it, as after a server that has ended. Its mere
    // presence must not count as a running server.
    response = callOwnerRoute(config_, "owner/status", recorder.sender());
    EXPECT_FALSE(response.ok);

    // A server holding the lock but no identity.
    std::filesystem::remove(folder_.path() / "data" / "owner.json");
    {
        const LockFile held = holdServerLock();
        EXPECT_FALSE(callOwnerRoute(config_, "owner/status", recorder.sender()).ok);
    }
    // The recorder would have answered 200, so the failures above come from the checks made before
    // sending.
    EXPECT_TRUE(recorder.sent.empty());

    // Both, but the configured port has no listener (any more): nothing either.
    writeOwnerToken();
    const LockFile held = holdServerLock();
    const std::uint16_t ownPort = config_.server.port;
    // The temporary listener closes at the end of this statement, which leaves a port that was
    // free a moment ago and has no listener now.
    config_.server.port = Listener().port();
    EXPECT_FALSE(callOwnerRoute(config_, "owner/status", recorder.sender()).ok);
    EXPECT_TRUE(recorder.sent.empty());

    // Both, on the port this process listens on: the call goes out.
    config_.server.port = ownPort;
    response = callOwnerRoute(config_, "owner/status", recorder.sender());
    EXPECT_TRUE(response.ok);
    // Five calls before this one sent nothing, so the single request belongs to the last call.
    EXPECT_EQ(recorder.sent.size(), 1u);
}

TEST_F(OwnerCallsTest, RequestShapeForTheLocalAndTheRemoteServer) {
    writeOwnerToken();
    const LockFile held = holdServerLock();
    RecordingSender recorder;
    recorder.answer = answered(200);

    callOwnerRoute(config_, "owner/stop", recorder.sender());
    config_.certificatePath = "/certs/server.crt";
    config_.server.listenHost = "0.0.0.0";
    callOwnerRoute(config_, "dashboard/password/reset", recorder.sender());
    config_.mode = "client";
    // The slash at the end must not double up: the expected URL has a single slash between the
    // port and the route.
    config_.serverUrl = "https://remote.test:8443/";
    config_.serverToken = "remote-token";
    callOwnerRoute(config_, "localSession", recorder.sender());

    ASSERT_EQ(recorder.sent.size(), 3u);
    const std::string port = std::to_string(listener_.port());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"http://127.0.0.1:" + port + "/g7c5f3b81d6e2/owner/stop", "Bearer " + kToken},
        {"https://127.0.0.1:" + port + "/g7c5f3b81d6e2/dashboard/password/reset", "Bearer " + kToken},
        {"https://remote.test:8443/g7c5f3b81d6e2/localSession", "Bearer remote-token"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const HttpClientRequest& request = recorder.sent[i];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.url, expected[i].first);
        // Exactly two headers, so a header added to the request fails here until the test names
        // it.
        EXPECT_EQ(request.headers.size(), 2u);
        EXPECT_EQ(request.headers.at("Authorization"), expected[i].second);
        EXPECT_EQ(request.headers.at("Content-Type"), "application/json");
        EXPECT_EQ(request.body, "{}");
        EXPECT_EQ(request.caFile, "");
        EXPECT_EQ(request.connectTimeoutSeconds, 2);
        EXPECT_EQ(request.timeoutSeconds, 5);
    }
}

// The configuration file changes between the call's choice of token and
// the sender's re-aiming: the sender here swaps the file, then re-aims as
// the real one does. A secret never follows the file to a target of another
// mode, nor to another origin than the one it was chosen (and checked) for.
TEST_F(OwnerCallsTest, SecretNeverFollowsAConfigurationItWasNotChosenFor) {
    writeOwnerToken();
    const LockFile held = holdServerLock();
    const std::filesystem::path file = folder_.path() / "config" / "config.json";
    const std::string port = std::to_string(listener_.port());
    const auto local = [](const std::string& listenerPort) {
        return "{\"product\":\"tarnwick\",\"mode\":\"client_server\",\"listener\":{\"host\":\"127.0.0.1\","
               "\"port\":" +
               listenerPort + "}}";
    };
    const auto client = [](const std::string& url, const std::string& token) {
        return "{\"product\":\"tarnwick\",\"mode\":\"client\",\"serverUrl\":\"" + url + "\",\"serverToken\":\"" +
               token + "\"}";
    };
    // loadedClient selects the configuration the caller holds in memory, and fileNow is what the
    // sender finds on disk when it re-aims. The two agree only in the cases called unchanged.
    struct Case {
        std::string name;
        bool loadedClient;
        std::string fileNow;
        std::string leavesFor;  // "" means nothing leaves
        std::string authorization;
    };
    // The port counts as part of the origin. In the third case host and mode stay the same and
    // only the port grows by one, yet the request must not leave.
    const std::vector<Case> cases = {
        {"local, now client mode", false, client("https://remote.test", ""), "", ""},
        {"client, now local", true, local(port), "", ""},
        {"local, now another port", false, local(std::to_string(listener_.port() + 1)), "", ""},
        {"client, now another server", true, client("https://other.test", ""), "", ""},
        {"local, unchanged", false, local(port), "http://127.0.0.1:" + port, "Bearer " + kToken},
        {"client, unchanged", true, client("https://remote.test", "remote-secret"), "https://remote.test",
         "Bearer remote-secret"},
    };
    for (const Case& c : cases) {
        LocalConfig loaded = config_;
        if (c.loadedClient) {
            loaded.mode = "client";
            loaded.serverUrl = "https://remote.test";
            loaded.serverToken = "remote-secret";
        }
        std::vector<HttpClientRequest> leaving;
        // Runs inside callOwnerRoute, when the secret is already in the request. That is the
        // moment at which a changed file could send it elsewhere.
        const HttpSender swapThenReaim = [&](const HttpClientRequest& request) {
            test::writeFile(file, c.fileNow);
            try {
                // resolveApiTarget throws before push_back runs, so a refused request never gets
                // into leaving.
                leaving.push_back(resolveApiTarget(request, file));
            } catch (const std::exception& refusal) {
                HttpClientResponse refused;
                // A refusal becomes a failed response with status 0, which callOwnerRoute passes
                // on like a request that got no answer.
                refused.error = refusal.what();
                return refused;
            }
            return answered(200);
        };
        const HttpClientResponse response = callOwnerRoute(loaded, "owner/status", swapThenReaim);
        if (c.leavesFor.empty()) {
            // The streamed text is evaluated only when the check fails, and then leaving has an
            // element for front() to return.
            EXPECT_TRUE(leaving.empty()) << c.name << ": " << leaving.front().url << " "
                                         << leaving.front().headers.at("Authorization");
            EXPECT_FALSE(response.ok) << c.name;
            EXPECT_EQ(response.status, 0) << c.name;
        } else {
            // ASSERT, not EXPECT, because the lines below index the first element.
            ASSERT_EQ(leaving.size(), 1u) << c.name << ": " << response.error;
            EXPECT_EQ(leaving[0].url, c.leavesFor + "/g7c5f3b81d6e2/owner/status") << c.name;
            EXPECT_EQ(leaving[0].headers.at("Authorization"), c.authorization) << c.name;
        }
    }
}

TEST_F(OwnerCallsTest, UnusableIdentityFileIsAnError) {
    const LockFile held = holdServerLock();
    RecordingSender recorder;
    struct Case {
        std::string text;
        mode_t mode;
        std::string error;
    };
    // Each text fails for one reason. The second is valid JSON with a token, so only its group
    // read permission is at fault; the third is 65537 blanks and is refused for its size, not as
    // bad JSON.
    const std::vector<Case> cases = {
        {"{\"token\":", 0600, "JSON"},
        {"{\"token\":\"" + kToken + "\"}", 0640, "Private file grants access to another principal"},
        {std::string(65537, ' '), 0600, "Cannot read private state"},
    };
    for (const Case& c : cases) {
        writeOwner(c.text, c.mode);
        try {
            callOwnerRoute(config_, "owner/status", recorder.sender());
            // Records the failure and goes on, so the remaining cases still run. The tests below
            // use the same pattern where an exception is due.
            ADD_FAILURE() << c.error;
        } catch (const ConfigError& failure) {
            // Only the beginning is compared, because the message may go on with details such as a
            // position or a path.
            EXPECT_TRUE(std::string(failure.what()).starts_with(c.error)) << failure.what();
        }
    }
    // The lock is held and the port listens, so the unusable identity alone kept all three calls
    // from being sent.
    EXPECT_TRUE(recorder.sent.empty());

    // A file that parses but carries no token still calls, with an empty token.
    writeOwner("{}");
    callOwnerRoute(config_, "owner/status", recorder.sender());
    ASSERT_EQ(recorder.sent.size(), 1u);
    EXPECT_EQ(recorder.sent[0].headers.at("Authorization"), "Bearer ");
}

TEST_F(OwnerCallsTest, LocalOrigin) {
    struct Case {
        std::string host;
        std::string certificate;
        std::uint16_t port;
        std::string origin;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "", 47770, "http://127.0.0.1:47770"},
        {"0.0.0.0", "", 47770, "http://127.0.0.1:47770"},
        {"::", "/c.crt", 8443, "https://127.0.0.1:8443"},
        {"192.168.7.20", "/c.crt", 47770, "https://192.168.7.20:47770"},
    };
    for (const Case& c : cases) {
        config_.server.listenHost = c.host;
        config_.certificatePath = c.certificate;
        config_.server.port = c.port;
        EXPECT_EQ(localServerOrigin(config_), c.origin) << c.host;
    }
}

TEST_F(OwnerCallsTest, RunningServerIsProbedOnceAndNothingStarted) {
    writeOwnerToken();
    const LockFile held = holdServerLock();
    RecordingSender recorder;
    recorder.answer = answered(200);
    // The program path does not exist, so this returns normally only if the probe's status 200 is
    // enough and no start is tried.
    ensureBackendRunning(config_, "/nonexistent/tarnwick-server", recorder.sender());
    ASSERT_EQ(recorder.sent.size(), 1u);
    EXPECT_TRUE(recorder.sent[0].url.ends_with("/g7c5f3b81d6e2/owner/status"));
    // The log folder belongs to a started program, so its absence shows that none was started.
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "logs"));
}

TEST_F(OwnerCallsTest, ClientModeNeedsTheRemoteSessionAndNeverFallsBack) {
    config_.mode = "client";
    config_.serverUrl = "https://remote.test";
    config_.serverToken = "remote-token";
    // A refusal, a server error and no answer at all must end alike, with the same message after a
    // single request. Each round has its own recorder, so the count starts at zero again.
    for (const HttpClientResponse& answer : {answered(401), answered(500), HttpClientResponse{}}) {
        RecordingSender recorder;
        recorder.answer = answer;
        try {
            ensureBackendRunning(config_, "/nonexistent/tarnwick-server", recorder.sender());
            ADD_FAILURE() << "no failure for status " << answer.status;
        } catch (const ConfigError& failure) {
            EXPECT_STREQ(failure.what(), kNoLocalFallbackMessage);
        }
        ASSERT_EQ(recorder.sent.size(), 1u);
        EXPECT_EQ(recorder.sent[0].url, "https://remote.test/g7c5f3b81d6e2/localSession");
    }
    RecordingSender recorder;
    recorder.answer = answered(200);
    ensureBackendRunning(config_, "/nonexistent/tarnwick-server", recorder.sender());
    EXPECT_EQ(recorder.sent.size(), 1u);
    // The folder stays untouched after failures and success alike: neither a log folder nor a lock
    // file may appear in client mode.
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "logs"));
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / kServerLockFileName));
}

// With this process holding server.lock and the listener, it is the server
// that does not answer: every failure names it and its cause; without the
// lock nothing is named, so "not running" stays the truth.
TEST_F(OwnerCallsTest, UnansweredServerCauseNamesTheHolderAndWhatFailed) {
    HttpClientResponse timedOut;
    timedOut.error = "Timeout was reached";
    const std::string origin = "http://127.0.0.1:" + std::to_string(listener_.port());
    const std::string pid = "Tarnwick server (pid " + std::to_string(::getpid()) + ") ";
    writeOwnerToken();
    // The lock is not held yet. Even a 401 names no server then, because whatever answered on the
    // port is not known to be this folder's server.
    for (const HttpClientResponse& response : {timedOut, answered(401), HttpClientResponse{}}) {
        EXPECT_EQ(unansweredServerCause(config_, kOwnerStatusRoute, response), "");
    }

    // From here on the lock is held until the test ends, so the pid in the messages is that of
    // this test process.
    const LockFile held = holdServerLock();
    EXPECT_EQ(unansweredServerCause(config_, kOwnerStatusRoute, timedOut),
              pid + "did not answer owner/status at " + origin + ": Timeout was reached");
    EXPECT_EQ(unansweredServerCause(config_, kOwnerStopRoute, answered(401)),
              pid + "refused owner/stop with HTTP status 401");
    // An answer of 200 leaves nothing to explain, so the cause is empty although the lock is held.
    EXPECT_EQ(unansweredServerCause(config_, kOwnerStatusRoute, answered(200)), "");
    // With the identity gone no request could have been made, so the message names the missing
    // file instead of a timeout or a status.
    std::filesystem::remove(folder_.path() / "data" / "owner.json");
    EXPECT_EQ(unansweredServerCause(config_, kOwnerStatusRoute, HttpClientResponse{}),
              pid + "is running, but its identity file is missing (" +
                  (folder_.path() / "data" / "owner.json").string() + ")");

    // The start says so at once instead of starting a second server.
    writeOwnerToken();
    RecordingSender recorder;
    recorder.answer = timedOut;
    try {
        ensureBackendRunning(config_, "/nonexistent/tarnwick-server", recorder.sender());
        ADD_FAILURE() << "started";
    } catch (const ConfigError& failure) {
        EXPECT_EQ(failure.what(), pid + "did not answer owner/status at " + origin + ": Timeout was reached");
    }
    // One probe settles it: a holder that does not answer is neither asked again nor replaced.
    EXPECT_EQ(recorder.sent.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "logs"));

    // The lock is still held, but in client mode the silent server is the remote one, so the local
    // holder must not be blamed.
    config_.mode = "client";
    config_.serverUrl = "https://remote.test";
    EXPECT_EQ(unansweredServerCause(config_, kLocalSessionRoute, timedOut), "");
}

// A started program that ends is not waited for: the failure quotes the
// last line it wrote to the log (not an earlier run's) and the log's path.
TEST_F(OwnerCallsTest, StartedProgramThatEndsIsReportedWithItsOwnLastLine) {
    const std::filesystem::path log = folder_.path() / "logs" / "server.log";
    // Put there before the program starts. The second script writes nothing, and its message must
    // not pick up this line.
    test::writeFile(log, "Tarnwick local server: a line of an earlier run\n");
    struct Case {
        const char* script;
        std::string message;
    };
    const std::string notReady = kServerNotReadyMessage;
    // The first script ends with an empty line, which is skipped in favour of the line before it.
    // The third ends without a newline and with exit code 0, and still counts as a failure with
    // its text quoted. In the last, tab and escape each become a question mark, so control
    // characters from the log do not reach the terminal.
    const Case cases[] = {
        {"echo first\necho 'Tarnwick local server: it broke'\necho\nexit 1\n",
         notReady + ": Tarnwick local server: it broke (" + log.string() + ")"},
        {"exit 1\n", notReady + " (" + log.string() + ")"},
        {"printf 'no line end'\nexit 0\n", notReady + ": no line end (" + log.string() + ")"},
        {"printf 'a\\tb\\033[2J\\n'\nexit 1\n", notReady + ": a?b?[2J (" + log.string() + ")"},
    };
    for (const Case& c : cases) {
        const std::filesystem::path program = folder_.path() / "program";
        // Mode 0700 makes the script executable, and the first line has the system run it with
        // /bin/sh.
        test::writeFile(program, std::string("#!/bin/sh\n") + c.script, 0700);
        RecordingSender recorder;
        try {
            // No lock is held and no identity exists, so there is no running server to find and
            // the program is started.
            ensureBackendRunning(config_, program, recorder.sender());
            ADD_FAILURE() << "ready";
        } catch (const ConfigError& failure) {
            EXPECT_EQ(failure.what(), c.message) << c.script;
        }
    }
}

}  // namespace
}  // namespace tarnwick::server
