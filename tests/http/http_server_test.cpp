/*
 * Drives the HTTP server over loopback sockets and checks what comes back on the wire: size
 * limits, refusals, deadlines, queueing, stopping, TLS and startup errors. A test typically
 * adjusts loopbackSettings, starts a RunningServer with a handler and compares the raw reply;
 * echoHandler puts the parsed request into the body, so a reply can be traced to its request.
 * Where a worker has to be kept busy, Gate holds it: the test waits until the gate reports the
 * blocked requests, sends more and then opens it. The flag stopRequested is shared by the whole
 * process, so the test that raises it also clears it.
 */
#include "server/http/http_server.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http_test_support.h"
#include "server/core/config_error.h"
#include "tests/support/test_certificate.h"
#include "tests/support/tls_test_client.h"

namespace tarnwick::server {
namespace {

using namespace std::chrono_literals;
using testing::ClientSocket;
using testing::exchange;
using testing::loopbackSettings;
using testing::RunningServer;
using testing::TempDir;

HttpResponse echoHandler(const HttpRequest& request) {
    HttpResponse reply;
    reply.contentType = "text/plain";
    reply.body =
        request.method + " " + request.path + " " + std::to_string(request.body.size()) + " " + request.remoteAddress;
    return reply;
}

std::string replyBody(const std::string& reply) {
    const auto split = reply.find("\r\n\r\n");
    return split == std::string::npos ? std::string() : reply.substr(split + 4);
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Counts the body size down until head and body together give total. For 4194304 the head with its
// 7-digit length takes 48 bytes, so the loop stops at a body of 4194256. Some totals have no
// split: a body of 9 gives 51 bytes and one of 10 gives 53, so 52 returns an empty string.
std::string postOfTotalSize(std::size_t total) {
    // The head's own length depends on the digits of the length it announces.
    for (std::size_t bodySize = total; bodySize > 0; --bodySize) {
        const std::string head = "POST /size HTTP/1.1\r\nContent-Length: " + std::to_string(bodySize) + "\r\n\r\n";
        if (head.size() + bodySize == total) {
            return head + std::string(bodySize, 'x');
        }
    }
    return {};
}

// Lets the first `count` requests block in the handler until released.
class Gate {
public:
    explicit Gate(int count) : remaining_(count) {}
    // Runs on the server's worker threads. A request that finds remaining_ above zero is counted
    // and held; later ones pass straight through, even while the gate is still closed.
    HttpResponse operator()(const HttpRequest& request) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (remaining_ > 0) {
            --remaining_;
            ++waiting_;
            changed_.notify_all();
            // Waiting releases the mutex, so other workers and the test can get in. The condition
            // variable serves both the held requests and waitForWaiting, hence notify_all and a
            // predicate on each side.
            changed_.wait(lock, [this] { return open_; });
        }
        lock.unlock();
        return echoHandler(request);
    }
    // waiting_ only grows, so true means that this many requests have reached the gate, not that
    // they are still held. After 15 seconds it gives up with false instead of hanging the test.
    bool waitForWaiting(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 15s, [&] { return waiting_ >= count; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int remaining_;
    int waiting_ = 0;
    bool open_ = false;
};

TEST(HttpServer, RequestOfExactlyTheMaximumSizeIsServedOneByteMoreIsRefused) {
    RunningServer server(loopbackSettings(), echoHandler);
    // The limit applies to the whole request, head and body together, so the body alone is smaller
    // than this.
    const std::size_t limit = 4194304;

    const std::string served = exchange(server.port(), postOfTotalSize(limit));
    ASSERT_TRUE(startsWith(served, "HTTP/1.1 200 OK\r\n")) << served.substr(0, 200);
    EXPECT_TRUE(startsWith(replyBody(served), "POST /size ")) << replyBody(served);
    EXPECT_NE(replyBody(served).find(" 127.0.0.1"), std::string::npos);

    const std::string refused = exchange(server.port(), postOfTotalSize(limit + 1));
    EXPECT_TRUE(startsWith(refused, "HTTP/1.1 413 Payload Too Large\r\n")) << refused.substr(0, 200);
    EXPECT_EQ(replyBody(refused), kRequestTooLargeBody);
}

TEST(HttpServer, RefusalsReachTheClient) {
    RunningServer server(loopbackSettings(), [](const HttpRequest& request) -> HttpResponse {
        // A ConfigError from the handler is answered with 413, like an oversized request, and a
        // runtime_error with 400. In both cases the client gets the fixed body and not the text of
        // the exception.
        if (request.path == "/config") {
            throw ConfigError("handler refused the shape");
        }
        if (request.path == "/runtime") {
            throw std::runtime_error("internal detail");
        }
        return echoHandler(request);
    });
    // A and a count as the same header, so the repeat is refused, as are chunked bodies, folded
    // header lines and a request line without a version. HTTP/1.0 is accepted but answered as
    // HTTP/1.1.
    const struct {
        const char* request;
        const char* statusLine;
        std::string_view body;
    } cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK\r\n", "GET / 0 127.0.0.1"},
        {"GET /\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", kBadRequestBody},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n",
         kBadRequestBody},
        {"GET / HTTP/1.1\r\nA: 1\r\na: 2\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", kBadRequestBody},
        {"GET /health HTTP/2.0\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", kBadRequestBody},
        {"GET / HTTP/1.1\r\nA: 1\r\n  folded\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", kBadRequestBody},
        {"GET /config HTTP/1.1\r\n\r\n", "HTTP/1.1 413 Payload Too Large\r\n", kRequestTooLargeBody},
        {"GET /runtime HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", kBadRequestBody},
    };
    for (const auto& c : cases) {
        const std::string reply = exchange(server.port(), c.request);
        EXPECT_TRUE(startsWith(reply, c.statusLine)) << c.request << " -> " << reply;
        EXPECT_EQ(replyBody(reply), c.body) << c.request;
        EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
    }
}

TEST(HttpServer, IdleClientGetsBadRequestAfterTheReceiveTimeout) {
    auto settings = loopbackSettings();
    settings.receiveTimeoutMs = 300;
    RunningServer server(settings, echoHandler);
    ClientSocket idle(server.port());
    const auto started = std::chrono::steady_clock::now();
    const std::string reply = idle.readAll();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(startsWith(reply, "HTTP/1.1 400 Bad Request\r\n")) << reply;
    EXPECT_EQ(replyBody(reply), kBadRequestBody);
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 10s);
}

TEST(HttpServer, SilentConnectionIsClosedWithoutBytesAtTheIdleLimitWhileASlowStarterIsServed) {
    auto settings = loopbackSettings();
    // The slow starter sends its first part after about 200 ms and the rest at about 600 ms,
    // inside this limit, while the silent client sends nothing at all.
    settings.idleConnectionLimitMs = 1000;
    RunningServer server(settings, echoHandler);
    ClientSocket silent(server.port());
    ClientSocket slowStarter(server.port());
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(200ms);
    slowStarter.send("GET /late");
    std::this_thread::sleep_for(400ms);
    slowStarter.send(" HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(startsWith(slowStarter.readAll(), "HTTP/1.1 200 OK\r\n"));

    std::this_thread::sleep_for(3s - (std::chrono::steady_clock::now() - started));
    pollfd entry{silent.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 0), 1) << "closed by 3 s";
    char byte = 0;
    // poll reports a closed peer as readable too. recv then returns 0 for an orderly close,
    // whereas a 400 reply would give a byte and a reset would give -1.
    EXPECT_EQ(recv(silent.fd(), &byte, 1, MSG_DONTWAIT), 0) << "no bytes, only the close";
}

// Sends `bytes` one at a time, `gap` apart, until every byte is sent or the
// server stops taking them; returns what the server sent back.
std::string trickle(ClientSocket& client, const std::string& bytes, std::chrono::milliseconds gap) {
    for (const char byte : bytes) {
        if (!client.trySend(std::string(1, byte))) break;
        std::this_thread::sleep_for(gap);
        pollfd entry{client.fd(), POLLIN, 0};
        // Writing on to a closed connection can draw a reset, and a reset can discard the reply
        // before it is read, so sending stops as soon as something arrives.
        if (poll(&entry, 1, 0) > 0) break;  // the server answered early
    }
    return client.readAll();
}

TEST(HttpServer, TricklingClientIsRefusedAtTheReadDeadlineAndNeverHoldsAWorker) {
    auto settings = loopbackSettings();
    // With a single worker, a client that occupied it would block the other request below. The 100
    // ms gaps do not trip the 1000 ms receive timeout, so it is the 1200 ms limit on the whole
    // read that ends the request.
    settings.workerCount = 1;
    settings.receiveTimeoutMs = 1000;  // every single byte arrives well within this
    settings.requestReadDeadlineMs = 1200;
    RunningServer server(settings, echoHandler);
    // A head that trickles for 4 s, and a head complete in time whose body
    // trickles: both are cut at the deadline.
    const std::string slowHead = "GET /slow HTTP/1.1\r\nX-Padding: " + std::string(40, 'p') + "\r\n\r\n";
    const std::string slowBody = "POST /slow HTTP/1.1\r\nContent-Length: 40\r\n\r\n" + std::string(40, 'b');
    for (const std::string& request : {slowHead, slowBody}) {
        ClientSocket slow(server.port());
        const auto started = std::chrono::steady_clock::now();
        std::string reply;
        std::chrono::steady_clock::duration refusedAfter{};
        std::thread trickler([&] {
            reply = trickle(slow, request, 100ms);
            refusedAfter = std::chrono::steady_clock::now() - started;
        });
        // The only worker never waits for the trickler: another client is
        // served while the trickler is still sending.
        std::this_thread::sleep_for(200ms);
        const std::string other = exchange(server.port(), "GET /other HTTP/1.1\r\n\r\n");
        const auto otherServed = std::chrono::steady_clock::now() - started;
        // reply and refusedAfter are written by the trickler thread, so they may be read only
        // after this join.
        trickler.join();
        EXPECT_TRUE(startsWith(reply, "HTTP/1.1 400 Bad Request\r\n")) << reply;
        EXPECT_EQ(replyBody(reply), kBadRequestBody);
        EXPECT_GE(refusedAfter, 1100ms);
        EXPECT_LT(refusedAfter, 3500ms);
        EXPECT_TRUE(startsWith(other, "HTTP/1.1 200 OK\r\n")) << other;
        EXPECT_LT(otherServed, refusedAfter);
    }
}

TEST(HttpServer, ClientsResettingMidReplyLeaveTheServerServing) {
    // 4 MiB is more than socket buffers usually take at once, so the server is normally still
    // writing when the client resets.
    const std::string big(4u << 20, 'r');
    RunningServer server(loopbackSettings(), [&](const HttpRequest& request) {
        if (request.path == "/big") {
            HttpResponse reply;
            reply.body = big;
            return reply;
        }
        return echoHandler(request);
    });
    for (int i = 0; i < 100; ++i) {
        ClientSocket client(server.port());
        client.send("GET /big HTTP/1.1\r\n\r\n");
        char first[64];
        ASSERT_GT(recv(client.fd(), first, sizeof first, 0), 0) << "client " << i;
        client.reset();
    }
    const std::string reply = exchange(server.port(), "GET /after HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(startsWith(reply, "HTTP/1.1 200 OK\r\n")) << reply;
}

TEST(HttpServer, CompleteRequestBeyondBusyWorkersAndFullQueueGetsServiceUnavailableAtItsDeadline) {
    // The four held requests occupy the workers and the next 64 fill the queue. The gate holds
    // only its first four, so the queued ones run straight through once those have finished.
    Gate gate(4);
    auto settings = loopbackSettings();
    settings.requestReadDeadlineMs = 1500;
    RunningServer server(settings, [&](const HttpRequest& request) { return gate(request); });
    const std::string request = "GET /q HTTP/1.1\r\n\r\n";

    std::vector<std::unique_ptr<ClientSocket>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<ClientSocket>(server.port()));
        clients.back()->send(request);
    }
    ASSERT_TRUE(gate.waitForWaiting(4));
    for (int i = 0; i < 64; ++i) {
        clients.push_back(std::make_unique<ClientSocket>(server.port()));
        clients.back()->send(request);
    }
    // Read in full after the 64 before it, so it finds the queue full: it
    // waits in the reader until its deadline, then is told to come back.
    std::this_thread::sleep_for(200ms);
    ClientSocket late(server.port());
    late.send(request);
    const std::string busy = late.readAll(std::chrono::steady_clock::now() + 10s);
    EXPECT_EQ(busy, serializeResponse(serverBusyReply()));
    EXPECT_TRUE(startsWith(busy, "HTTP/1.1 503 Service Unavailable\r\n")) << busy;
    EXPECT_NE(busy.find("\r\nRetry-After: 1\r\n"), std::string::npos);
    EXPECT_NE(busy.find("\r\nConnection: close\r\n"), std::string::npos);

    gate.open();
    int served = 0;
    for (auto& client : clients) {
        served += startsWith(client->readAll(), "HTTP/1.1 200 OK\r\n") ? 1 : 0;
    }
    // 4 held plus 64 queued make 68. The queued requests are older than the one refused with 503
    // and still get their reply, so the read deadline no longer applies once a request is in the
    // queue.
    EXPECT_EQ(served, 68);
}

TEST(HttpServer, CompleteRequestWaitsInTheReaderForRoomInTheQueue) {
    Gate gate(1);
    auto settings = loopbackSettings();
    settings.workerCount = 1;
    settings.backlog = 1;
    RunningServer server(settings, [&](const HttpRequest& request) { return gate(request); });
    ClientSocket first(server.port());
    first.send("GET /first HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(gate.waitForWaiting(1));
    // One fills the queue, two more wait in the reader; all are served in
    // order once the worker is free.
    std::vector<std::unique_ptr<ClientSocket>> later;
    for (int i = 0; i < 3; ++i) {
        later.push_back(std::make_unique<ClientSocket>(server.port()));
        later.back()->send("GET /later" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    gate.open();
    EXPECT_TRUE(startsWith(replyBody(first.readAll()), "GET /first "));
    for (int i = 0; i < 3; ++i) {
        // Each client must get the reply to its own path, so a mix-up between waiting connections
        // would show.
        EXPECT_TRUE(startsWith(replyBody(later[i]->readAll()), "GET /later" + std::to_string(i) + " ")) << i;
    }
}

TEST(HttpServer, StopClosesWaitingAndUnfinishedRequestsAndAnswersTheOneBeingServedDespiteSigterm) {
    installStopSignalHandlers();
    // The flag outlives a single test, so it is cleared before the server starts watching it and
    // again at the end; left set, it would stop a later server that watches it at once.
    stopRequested.store(false);
    Gate gate(1);
    auto settings = loopbackSettings();
    settings.workerCount = 1;
    // The long receive timeout makes sure that the unfinished request is closed by the stop and
    // not by running out of time.
    settings.receiveTimeoutMs = 15000;
    RunningServer server(
        settings, [&](const HttpRequest& request) { return gate(request); }, &stopRequested);

    ClientSocket inFlight(server.port());
    inFlight.send("POST /slow HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody");
    ASSERT_TRUE(gate.waitForWaiting(1));  // the only worker is serving it
    ClientSocket waiting(server.port());
    waiting.send("GET /queued HTTP/1.1\r\n\r\n");
    ClientSocket unfinished(server.port());
    unfinished.send("GET /unfinished HTTP/1.1\r\n");
    std::this_thread::sleep_for(300ms);  // read, and queued

    const auto signalled = std::chrono::steady_clock::now();
    // The signal goes to the test process itself, since the server runs inside it; without the
    // handlers installed above, SIGTERM would end the process.
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_EQ(unfinished.readAll(), "");  // still being read: closed without a reply
    EXPECT_EQ(waiting.readAll(), "");     // queued: closed without a reply
    const auto tookEffect = std::chrono::steady_clock::now() - signalled;
    EXPECT_LT(tookEffect, 2000ms) << "a stop must be seen within one 250 ms wait";
    EXPECT_TRUE(stopRequested.load());

    // Opened only after the other two connections are closed, so the held request finishes while
    // the stop is already under way and must still get its full reply.
    gate.open();
    const std::string reply = inFlight.readAll();
    EXPECT_TRUE(startsWith(reply, "HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_TRUE(startsWith(replyBody(reply), "POST /slow 4 ")) << reply;
    EXPECT_TRUE(server.waitFinished(10s));
    stopRequested.store(false);
}

TEST(HttpServer, AlreadySetStopFlagStillStartsAndReturns) {
    HttpServer server(loopbackSettings(), echoHandler);
    const std::atomic<bool> stop{true};
    const auto started = std::chrono::steady_clock::now();
    // With the flag set from the start, run has to return by itself, and the port reads 0
    // afterwards because the server no longer listens.
    server.run(stop);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(server.listeningPort(), 0);
}

using test::makeTestCertificate;
using test::TestCertificate;
using test::tlsExchange;

TEST(HttpServer, TlsRefusesTls12AndServesTls13) {
    TempDir folder;
    const TestCertificate files = makeTestCertificate(folder.path(), "server");
    auto settings = loopbackSettings();
    settings.certificateFile = files.certificate.string();
    settings.privateKeyFile = files.key.string();
    const std::string big(2u << 20, 't');
    RunningServer server(settings, [&](const HttpRequest& request) {
        if (request.path == "/big") {
            HttpResponse reply;
            reply.body = big;
            return reply;
        }
        return echoHandler(request);
    });

    // This client fails in the handshake, before any HTTP is exchanged, so there is no status line
    // to compare.
    EXPECT_EQ(tlsExchange(server.port(), TLS1_2_VERSION, "GET / HTTP/1.1\r\n\r\n"), "handshake failed");

    const std::string reply = tlsExchange(server.port(), 0, "GET /secure HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(startsWith(reply, "HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_TRUE(startsWith(replyBody(reply), "GET /secure 0 127.0.0.1")) << reply;

    // A plain-text client fails the handshake and gets no bytes.
    EXPECT_EQ(exchange(server.port(), "GET / HTTP/1.1\r\n\r\n"), "");

    // Resets in the middle of a TLS reply must not take the process down.
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(tlsExchange(server.port(), 0, "GET /big HTTP/1.1\r\n\r\n", true).empty());
    }
    EXPECT_TRUE(startsWith(tlsExchange(server.port(), 0, "GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK\r\n"));
}

TEST(HttpServer, TlsHandshakeTricklingPastTheDeadlineIsDroppedWithoutBytes) {
    TempDir folder;
    const TestCertificate files = makeTestCertificate(folder.path(), "server");
    auto settings = loopbackSettings();
    settings.certificateFile = files.certificate.string();
    settings.privateKeyFile = files.key.string();
    settings.receiveTimeoutMs = 1000;
    settings.requestReadDeadlineMs = 800;
    RunningServer server(settings, echoHandler);
    // The first bytes of a TLS record header, then one byte every 100 ms.
    ClientSocket slow(server.port());
    const auto started = std::chrono::steady_clock::now();
    // Sent in full this would take over six seconds, so the 4 s bound below shows that the server
    // cut it off. An HTTP reply would need a finished handshake, hence the empty result.
    const std::string reply = trickle(slow, std::string("\x16\x03\x01\x02\x00") + std::string(60, '\x01'), 100ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(reply, "");
    EXPECT_GE(waited, 700ms);
    EXPECT_LT(waited, 4s);
    // A handshake in good time is still served.
    EXPECT_TRUE(startsWith(tlsExchange(server.port(), 0, "GET / HTTP/1.1\r\n\r\n"), "HTTP/1.1 200 OK\r\n"));
}

// Expects run to throw this exception type with exactly this message. The server is constructed
// outside the try block, so a bad setting has to be reported by run and not by the constructor. An
// exception of another type leaves the function and fails the test.
template <typename Exception>
void expectStartupFailure(const HttpServerSettings& settings, const std::string& message) {
    HttpServer server(settings, echoHandler);
    const std::atomic<bool> stop{false};
    try {
        server.run(stop);
        ADD_FAILURE() << "expected: " << message;
    } catch (const Exception& error) {
        EXPECT_EQ(std::string(error.what()), message);
        // A handler for runtime_error also catches classes derived from it, so a plain startup
        // failure is checked not to be a ConfigError. When ConfigError is the expected type, this
        // check is not compiled in.
        if constexpr (std::is_same_v<Exception, std::runtime_error>) {
            EXPECT_EQ(dynamic_cast<const ConfigError*>(&error), nullptr) << message;
        }
    }
}

TEST(HttpServer, StartupFailureMessages) {
    // A port someone else listens on.
    const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the system picks a free one, and getsockname below reads
    // back which. The test therefore needs no fixed port.
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(other, 1), 0);
    socklen_t length = sizeof address;
    getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
    auto taken = loopbackSettings();
    taken.port = ntohs(address.sin_port);
    expectStartupFailure<std::runtime_error>(
        taken, "server socket could not bind (127.0.0.1:" + std::to_string(taken.port) + ": Address already in use)");
    // The socket has to stay open until here, or the port would be free again and the server could
    // bind to it.
    close(other);

    auto named = loopbackSettings();
    named.listenHost = "localhost";
    expectStartupFailure<std::runtime_error>(named, "server.listenHost must be an IPv4 address");

    TempDir folder;
    const TestCertificate one = makeTestCertificate(folder.path(), "one");
    const TestCertificate two = makeTestCertificate(folder.path(), "two");
    const std::filesystem::path garbage = folder.path() / "garbage.pem";
    test::writeTestPem(garbage, [](FILE* f) { return std::fputs("not a certificate\n", f) >= 0 ? 1 : 0; });
    // Missing files, a key that belongs to the other certificate and files that are not PEM all
    // give the same message, which does not say which of the two files is at fault.
    const struct {
        std::filesystem::path certificate;
        std::filesystem::path key;
    } badTls[] = {
        {folder.path() / "missing.crt", one.key},
        {one.certificate, folder.path() / "missing.key"},
        {one.certificate, two.key},
        {garbage, one.key},
        {one.certificate, garbage},
    };
    for (const auto& bad : badTls) {
        auto settings = loopbackSettings();
        settings.certificateFile = bad.certificate.string();
        settings.privateKeyFile = bad.key.string();
        expectStartupFailure<ConfigError>(settings, "Invalid TLS certificate or key");
    }
}

}  // namespace
}  // namespace tarnwick::server
