#include "server/http/request_reader.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarnwick::server {
namespace {

using namespace std::chrono_literals;
using Clock = RequestReader::Clock;

// The reader's clock, moved on by hand: each bound is checked by the order
// of events, never by measured time.
struct ManualClock {
    Clock::time_point now = Clock::time_point() + 1000h;
    void advanceTo(std::chrono::milliseconds sinceStart) { now = start + sinceStart; }
    const Clock::time_point start = now;
};

// One socket pair: the reader takes the server end, the test writes and
// reads the client end.
struct Pair {
    int client = -1;
    int server = -1;
    Pair() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) == 0) {
            client = ends[0];
            server = ends[1];
        }
    }
    ~Pair() {
        if (client >= 0) ::close(client);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;
    void send(const std::string& bytes) const {
        ASSERT_EQ(::send(client, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    // What the server end sent so far, and whether it has closed.
    struct Seen {
        std::string bytes;
        bool closed = false;
    };
    Seen seen() const {
        Seen result;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                result.bytes.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            result.closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            return result;
        }
    }
};

struct ReaderFixture {
    HttpServerSettings settings;
    ManualClock clock;
    std::vector<ReadyRequest> taken;
    bool room = true;
    std::unique_ptr<RequestReader> reader;

    explicit ReaderFixture(std::size_t capacity = 16, std::size_t bufferBudget = kReaderBufferBudgetBytes) {
        settings.maxRequestBytes = 4096;
        settings.receiveTimeoutMs = 5000;
        settings.requestReadDeadlineMs = 30000;
        settings.idleConnectionLimitMs = 1000;
        reader = std::make_unique<RequestReader>(
            settings, nullptr, -1, capacity,
            [this](ReadyRequest& ready) {
                if (!room) return false;
                taken.push_back(std::move(ready));
                return true;
            },
            [this] { return clock.now; }, bufferBudget);
    }
    void at(std::chrono::milliseconds sinceStart) {
        clock.advanceTo(sinceStart);
        reader->runOnce(0);
    }
};

TEST(RequestReader, SilentConnectionIsClosedAtTheIdleLimitWhileAPromptOneIsServed) {
    ReaderFixture f;
    Pair prompt;
    Pair silent;
    f.reader->add(prompt.server, "127.0.0.1");
    f.reader->add(silent.server, "127.0.0.2");

    f.clock.advanceTo(200ms);
    prompt.send("GET /prompt HTTP/1.1\r\n");
    f.at(200ms);
    f.clock.advanceTo(600ms);
    prompt.send("Host: x\r\n\r\n");
    f.at(600ms);
    ASSERT_EQ(f.taken.size(), 1u);
    EXPECT_EQ(f.taken[0].request.path, "/prompt");
    EXPECT_EQ(f.taken[0].request.remoteAddress, "127.0.0.1");
    EXPECT_EQ(f.taken[0].request.headers.at("host"), "x");

    f.at(999ms);
    EXPECT_FALSE(silent.seen().closed);
    // The prompt one sent its first byte in time and is past the reader.
    f.at(1000ms);
    const Pair::Seen closed = silent.seen();
    EXPECT_TRUE(closed.closed);
    EXPECT_EQ(closed.bytes, "") << "a connection that never sent a byte gets no reply";
    f.at(3000ms);
    EXPECT_EQ(f.reader->size(), 0u);
}

TEST(RequestReader, BodiesPastTheBufferBudgetWaitInTheKernelWhileHeadsAreStillRead) {
    // Room for about one and a half bodies: the second body waits until the
    // first request has left the reader.
    ReaderFixture f(16, 3000);
    Pair first;
    Pair second;
    Pair small;
    f.reader->add(first.server, "");
    f.reader->add(second.server, "");
    f.reader->add(small.server, "");
    const std::string body(2000, 'b');
    f.room = false;
    first.send("POST /1 HTTP/1.1\r\nContent-Length: 2000\r\n\r\n" + body);
    f.at(100ms);
    ASSERT_EQ(f.reader->waiting(), 1u);
    second.send("POST /2 HTTP/1.1\r\nContent-Length: 2000\r\n\r\n" + body.substr(0, 1000));
    f.at(200ms);
    second.send(body.substr(1000));
    f.at(300ms);
    EXPECT_EQ(f.reader->held(), 1u) << "the second body is past the budget";
    EXPECT_EQ(f.reader->waiting(), 1u);
    const std::size_t buffered = f.reader->bufferedBytes();

    // A head still gets read, and a request without a body completes.
    small.send("GET /small HTTP/1.1\r\n\r\n");
    f.at(400ms);
    EXPECT_EQ(f.reader->waiting(), 2u);

    // The first leaves the reader: the second is read to its end.
    f.room = true;
    f.reader->wake();
    f.at(500ms);
    ASSERT_EQ(f.taken.size(), 3u);
    EXPECT_EQ(f.taken[0].request.path, "/1");
    EXPECT_EQ(f.taken[1].request.path, "/small");
    EXPECT_EQ(f.taken[2].request.path, "/2");
    EXPECT_EQ(f.taken[2].request.body, body);
    EXPECT_EQ(f.reader->held(), 0u);
    EXPECT_EQ(f.reader->bufferedBytes(), 0u);
    EXPECT_GT(buffered, 3000u);
    EXPECT_LT(buffered, 4000u) << "no more than one read past the budget";
}

TEST(RequestReader, ABodyHeldBackTooLongIsRefusedAtItsReceiveTimeout) {
    ReaderFixture f(16, 1000);
    f.settings.idleConnectionLimitMs = 10000;
    f.room = false;
    Pair first;
    Pair held;
    f.reader->add(first.server, "");
    f.reader->add(held.server, "");
    first.send("POST /1 HTTP/1.1\r\nContent-Length: 1500\r\n\r\n" + std::string(1500, 'a'));
    f.at(0ms);
    held.send("POST /2 HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345");
    f.at(0ms);
    held.send("67890");
    f.at(10ms);
    EXPECT_EQ(f.reader->held(), 1u);
    // Its last progress was the read at 0 ms that took its head.
    f.at(4999ms);
    EXPECT_FALSE(held.seen().closed);
    f.at(5000ms);
    const Pair::Seen refused = held.seen();
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.bytes, serializeResponse(badRequestReply()));
    EXPECT_EQ(f.reader->held(), 0u);
    EXPECT_EQ(f.reader->waiting(), 1u);
}

TEST(RequestReader, ReceiveTimeoutAndDeadlineRefuseWithBadRequestInOrder) {
    ReaderFixture f;
    f.settings.idleConnectionLimitMs = 10000;
    f.settings.receiveTimeoutMs = 1000;
    f.settings.requestReadDeadlineMs = 3000;
    Pair paused;    // sends a few bytes, then nothing
    Pair trickler;  // a byte every 500 ms, never finishing
    f.reader->add(paused.server, "");
    f.reader->add(trickler.server, "");
    paused.send("GET /");
    f.at(0ms);
    for (int tick = 1; tick <= 5; ++tick) {
        trickler.send("x");
        f.at(std::chrono::milliseconds(500 * tick));
        if (tick == 1) {
            EXPECT_FALSE(paused.seen().closed) << "within the receive time-out";
        }
        if (tick == 2) {
            const Pair::Seen seen = paused.seen();  // 1 s after its last byte
            EXPECT_TRUE(seen.closed);
            EXPECT_EQ(seen.bytes, serializeResponse(badRequestReply()));
        }
    }
    EXPECT_FALSE(trickler.seen().closed) << "every byte within the receive time-out, before the deadline";
    trickler.send("x");
    f.at(3000ms);
    const Pair::Seen cut = trickler.seen();
    EXPECT_TRUE(cut.closed);
    EXPECT_EQ(cut.bytes, serializeResponse(badRequestReply()));
    EXPECT_TRUE(f.taken.empty());
}

TEST(RequestReader, CompleteRequestsWaitForRoomInOrderThenGetServiceUnavailableAtTheDeadline) {
    ReaderFixture f;
    f.settings.requestReadDeadlineMs = 2000;
    f.room = false;
    Pair first;
    Pair second;
    Pair third;
    f.reader->add(first.server, "");
    f.at(0ms);
    f.reader->add(second.server, "");
    f.at(100ms);
    first.send("GET /1 HTTP/1.1\r\n\r\n");
    second.send("GET /2 HTTP/1.1\r\n\r\n");
    f.at(200ms);
    EXPECT_EQ(f.reader->waiting(), 2u);
    f.at(1500ms);
    EXPECT_FALSE(first.seen().closed);

    // Room again: the waiting ones go in the order they completed.
    f.room = true;
    f.reader->wake();
    f.at(1600ms);
    ASSERT_EQ(f.taken.size(), 2u);
    EXPECT_EQ(f.taken[0].request.path, "/1");
    EXPECT_EQ(f.taken[1].request.path, "/2");

    // One that finds no room until its deadline is told to come back.
    f.room = false;
    f.clock.advanceTo(1700ms);
    f.reader->add(third.server, "");
    f.at(1700ms);
    third.send("GET /3 HTTP/1.1\r\n\r\n");
    f.at(1800ms);
    f.at(3699ms);
    EXPECT_FALSE(third.seen().closed);
    f.at(3700ms);
    const Pair::Seen busy = third.seen();
    EXPECT_TRUE(busy.closed);
    EXPECT_EQ(busy.bytes, serializeResponse(serverBusyReply()));
    EXPECT_EQ(f.reader->size(), 0u);
}

TEST(RequestReader, AtTheCapTheLongestWaitingIncompleteHeadMakesRoom) {
    ReaderFixture f(3);
    f.room = false;
    Pair withHead;  // head complete, body still coming: never evicted
    Pair oldest;
    Pair younger;
    f.reader->add(withHead.server, "");
    withHead.send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n12");
    f.at(0ms);
    f.reader->add(oldest.server, "");
    f.at(10ms);
    f.reader->add(younger.server, "");
    f.at(20ms);
    oldest.send("GET / HT");  // bytes do not save it: its head is not complete

    Pair newcomer;
    f.reader->add(newcomer.server, "");
    f.at(30ms);
    const Pair::Seen evicted = oldest.seen();
    EXPECT_TRUE(evicted.closed);
    EXPECT_EQ(evicted.bytes, "");
    EXPECT_FALSE(younger.seen().closed);
    EXPECT_FALSE(withHead.seen().closed);
    EXPECT_EQ(f.reader->size(), 3u);

    // Once every held connection has its head, the newest one gives way.
    younger.send("GET /y HTTP/1.1\r\n\r\n");
    newcomer.send("GET /n HTTP/1.1\r\n\r\n");
    f.at(40ms);
    EXPECT_EQ(f.reader->waiting(), 2u);
    Pair refused;
    f.reader->add(refused.server, "");
    EXPECT_TRUE(refused.seen().closed);
    withHead.send("3456789012");
    f.room = true;
    f.at(50ms);
    ASSERT_EQ(f.taken.size(), 3u);
    EXPECT_EQ(f.taken[2].request.body, "1234567890");
}

TEST(RequestReader, RefusalsAndEndOfDataMatchTheParser) {
    ReaderFixture f;
    const struct {
        const char* why;
        std::string bytes;
        bool shutDown;
        HttpResponse expected;
    } cases[] = {
        {"head over the size limit", "GET / HTTP/1.1\r\nx: " + std::string(5000, 'a'), false, requestTooLargeReply()},
        {"announced body over the limit", "POST / HTTP/1.1\r\nContent-Length: 5000\r\n\r\n", false,
         requestTooLargeReply()},
        {"version 2.0", "GET / HTTP/2.0\r\n\r\n", false, badRequestReply()},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", false, badRequestReply()},
        {"client stops sending mid-body", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc", true, badRequestReply()},
    };
    for (const auto& c : cases) {
        Pair pair;
        f.reader->add(pair.server, "");
        pair.send(c.bytes);
        if (c.shutDown) {
            ASSERT_EQ(shutdown(pair.client, SHUT_WR), 0);
        }
        f.at(0ms);
        f.at(0ms);
        const Pair::Seen seen = pair.seen();
        EXPECT_TRUE(seen.closed) << c.why;
        EXPECT_EQ(seen.bytes, serializeResponse(c.expected)) << c.why;
    }
    EXPECT_TRUE(f.taken.empty());
    EXPECT_EQ(f.reader->size(), 0u);
}

TEST(RequestReader, ReaderCapacityFollowsTheDescriptorLimit) {
    EXPECT_EQ(readerCapacity(0), kMaxReaderConnections);
    EXPECT_EQ(readerCapacity(1 << 20), kMaxReaderConnections);
    EXPECT_EQ(readerCapacity(1024), 1024 - kReservedDescriptors);
    EXPECT_EQ(readerCapacity(kReservedDescriptors), 1u);
}

// Restores the descriptor limit of the test process on every path out.
class DescriptorLimitGuard {
public:
    DescriptorLimitGuard() {
        saved_ok_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
        lowestFree_ = dup(0);
        if (lowestFree_ >= 0) ::close(lowestFree_);
    }
    ~DescriptorLimitGuard() {
        if (saved_ok_) (void)setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorLimitGuard(const DescriptorLimitGuard&) = delete;
    DescriptorLimitGuard& operator=(const DescriptorLimitGuard&) = delete;
    // Lets the process open exactly `spare` more descriptors than it held
    // when the guard was made.
    bool allow(int spare) const {
        rlimit limit = saved_;
        limit.rlim_cur = static_cast<rlim_t>(lowestFree_ + spare);
        return saved_ok_ && lowestFree_ >= 0 && setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }

private:
    rlimit saved_{};
    bool saved_ok_ = false;
    int lowestFree_ = -1;
};

TEST(RequestReader, OutOfDescriptorsPausesTheListenerOrClosesTheLongestWaiting) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    HttpServerSettings settings;
    ManualClock clock;
    std::vector<ReadyRequest> taken;
    {
        RequestReader reader(
            settings, nullptr, listener, 16,
            [&](ReadyRequest& ready) {
                taken.push_back(std::move(ready));
                return true;
            },
            [&] { return clock.now; });
        // Three clients wait in the listener's queue.
        int clients[3];
        for (int& client : clients) {
            client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        {
            DescriptorLimitGuard guard;
            // Not one descriptor left, and nothing in the reader to close:
            // the listener is left alone for a moment instead of spinning.
            ASSERT_TRUE(guard.allow(0));
            reader.runOnce(0);
            EXPECT_FALSE(reader.watchingListener());
            EXPECT_EQ(reader.size(), 0u);
            reader.runOnce(0);
            EXPECT_FALSE(reader.watchingListener()) << "still backing off";

            // One descriptor: each connection accepted into it makes the next
            // accept fail, which closes the one that has waited longest while
            // another waits; the last one stays.
            ASSERT_TRUE(guard.allow(1));
            clock.now += std::chrono::milliseconds(kAcceptBackoffMs);
            reader.runOnce(0);
            EXPECT_TRUE(reader.watchingListener());
            EXPECT_EQ(reader.size(), 1u);
        }
        const auto closedWithoutBytes = [](int client) {
            char byte = 0;
            return recv(client, &byte, 1, MSG_DONTWAIT) == 0;
        };
        EXPECT_TRUE(closedWithoutBytes(clients[0]));
        EXPECT_TRUE(closedWithoutBytes(clients[1]));
        EXPECT_FALSE(closedWithoutBytes(clients[2]));
        // The one left is served as usual.
        const std::string request = "GET /last HTTP/1.1\r\n\r\n";
        ASSERT_EQ(send(clients[2], request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
        for (int round = 0; round < 50 && taken.empty(); ++round) reader.runOnce(100);
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].request.path, "/last");
        EXPECT_EQ(taken[0].request.remoteAddress, "127.0.0.1");
        for (const int client : clients) ::close(client);
    }
    ::close(listener);
}

}  // namespace
}  // namespace tarnwick::server
