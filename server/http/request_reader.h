#pragma once

// The reader stage of the HTTP server: one epoll loop that owns every
// accepted connection until its request has fully arrived (TLS handshake,
// head and body), so that slow, silent or half-open clients hold only a
// descriptor and a buffer, never a worker. Only complete requests leave it,
// through the sink that feeds the worker queue; refusals are written by the
// loop itself with one non-blocking send.

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "server/core/local_config.h"
#include "server/http/connection.h"

namespace tarnwick::server {

// Most connections the reader holds at once (complete requests waiting for
// room in the worker queue included).
inline constexpr std::size_t kMaxReaderConnections = 1024;
// Descriptors kept free for everything else the process opens (the
// database, its journal, logs, the workers' files) when the reader's cap is
// derived from the descriptor limit.
inline constexpr std::uint64_t kReservedDescriptors = 64;
// How long the listener is left unwatched after accept4 ran out of
// descriptors and no waiting connection could be closed to make room.
inline constexpr int kAcceptBackoffMs = 100;
// Most connections accepted, and most reads of one connection, per event:
// one busy client cannot starve the others within a round of the loop.
inline constexpr int kAcceptsPerRound = 64;
inline constexpr int kReadsPerRound = 16;
// Most events taken from epoll in one wait.
inline constexpr int kReaderEventsPerWait = 256;
// Most request bytes one reader holds at once. Every connection may send a
// body of up to maxRequestBytes, and the reader holds many more connections
// than there are workers, so without a bound a credential-free client could
// make the server buffer gigabytes. Past this figure a connection whose head
// is complete is not read further (its bytes wait in the kernel) until
// others have left the reader; its receive time-out and read deadline keep
// running. Heads are always read, so small requests still get through.
inline constexpr std::size_t kReaderBufferBudgetBytes = 64u << 20;

// The reader's cap for a process whose soft descriptor limit is
// `descriptorLimit` (0 when unknown): the smaller of kMaxReaderConnections
// and the limit less kReservedDescriptors, at least 1.
std::size_t readerCapacity(std::uint64_t descriptorLimit) noexcept;

class RequestReader {
public:
    using Clock = std::chrono::steady_clock;
    // The reader's clock; tests inject one to order events without sleeping.
    using Now = std::function<Clock::time_point()>;
    // Offered each complete request, oldest first. Takes the request (moves
    // it out) and returns true, or returns false without touching it when
    // the worker queue has no room: the request then waits in the reader
    // and is offered again after wake() or a later event, until its
    // deadline, when it is answered with the 503 refusal.
    using Sink = std::function<bool(ReadyRequest&)>;

    // `listener` is a listening non-blocking socket that the loop accepts
    // from (-1 for none: connections come only through add). `tls` (or
    // null) is the server's TLS context. Reads of the settings:
    // maxRequestBytes, receiveTimeoutMs (the longest wait for the next
    // bytes), requestReadDeadlineMs (the whole request, handshake
    // included), idleConnectionLimitMs (the first byte); a value of 0 or
    // less leaves that bound off. Throws std::runtime_error "server reader
    // could not be started" when epoll or its wake-up descriptor cannot be
    // created.
    // `bufferBudget` is the most request bytes held at once (tests make it
    // small).
    RequestReader(const HttpServerSettings& settings, SSL_CTX* tls, int listener, std::size_t capacity, Sink sink,
                  Now now = Clock::now, std::size_t bufferBudget = kReaderBufferBudgetBytes);
    // Closes every connection still held, without a reply.
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Takes over an accepted non-blocking socket with the peer's address
    // text. At the cap, the connection that has waited longest without
    // completing its head is closed (no bytes) to make room; when every
    // held connection has a complete head, the new one is closed instead.
    void add(int socket, std::string peerAddress);

    // One round of the loop: waits at most `maxWaitMs` (0: not at all) for
    // events, handles them, offers waiting complete requests to the sink
    // and handles every bound that has passed by now(). Never throws
    // except on allocation failure.
    void runOnce(int maxWaitMs);

    // Asks the loop to offer its waiting requests again. Safe from any
    // thread (the workers call it when they free room in the queue).
    void wake() noexcept;

    // Closes every connection held, without a reply (the orderly stop).
    void closeAll() noexcept;

    // How many connections are held, and how many of them hold a complete
    // request waiting for the sink.
    std::size_t size() const noexcept { return connections_.size(); }
    std::size_t waiting() const noexcept { return waiting_.size(); }
    // How many request bytes are held, and how many connections wait for
    // room under the buffer budget before they are read further.
    std::size_t bufferedBytes() const noexcept { return buffered_; }
    std::size_t held() const noexcept { return held_.size(); }
    // Whether the listener is being watched (false during an accept back-off).
    bool watchingListener() const noexcept { return listenerWatched_; }

private:
    enum class Phase { Handshake, Reading, Waiting };
    struct Pending;
    using Timers = std::multimap<Clock::time_point, Pending*>;
    using HeadOrder = std::list<Pending*>;

    struct Pending {
        Connection connection;
        int socket;  // the connection's descriptor, kept after it moved on
        std::string peerAddress;
        RequestAssembler assembler;
        Phase phase = Phase::Reading;
        Clock::time_point accepted;
        Clock::time_point lastProgress;
        bool anyByte = false;
        std::uint32_t events = 0;  // what the epoll registration asks for
        bool registered = false;   // in the epoll set (armed or not)
        bool armed = false;        // will report the next event
        HttpRequest request;       // the complete request, while Waiting
        Timers::iterator timer;
        bool hasTimer = false;
        HeadOrder::iterator headOrder;
        bool inHeadOrder = false;
        bool heldBack = false;  // waiting for room under the buffer budget

        Pending(Connection c, std::string peer, std::uint64_t maxBytes)
            : connection(std::move(c)),
              socket(connection.socket()),
              peerAddress(std::move(peer)),
              assembler(maxBytes) {}
    };

    void acceptAll();
    void handleEvent(Pending& pending);
    void continueHandshake(Pending& pending);
    void readAvailable(Pending& pending);
    void holdBack(Pending& pending, bool progressed);
    void resumeHeld();
    void completed(Pending& pending);
    void expire(Pending& pending, Clock::time_point now);
    void offerWaiting();
    void refuse(Pending& pending, const std::string& wire);
    [[nodiscard]] bool watch(Pending& pending, std::uint32_t events);
    void rearm(Pending& pending);
    void leaveHeadOrder(Pending& pending);
    void drop(Pending& pending) noexcept;
    bool evictOldest();
    bool connectionWaiting() const;
    void pauseListener(Clock::time_point now);
    void resumeListener();
    int waitBudgetMs(int maxWaitMs, Clock::time_point now) const;

    const HttpServerSettings& settings_;
    SSL_CTX* tls_;
    int listener_;
    std::size_t capacity_;
    Sink sink_;
    Now now_;
    int epoll_ = -1;
    int wakeDescriptor_ = -1;
    bool listenerWatched_ = false;
    Clock::time_point listenerResume_{};
    std::unordered_map<int, std::unique_ptr<Pending>> connections_;
    Timers timers_;
    HeadOrder headOrder_;
    std::deque<Pending*> waiting_;
    // The fixed refusals, serialised once.
    std::string badRequestWire_;
    std::string tooLargeWire_;
    std::string busyWire_;
    std::size_t bufferBudget_;
    std::size_t buffered_ = 0;
    std::deque<Pending*> held_;  // waiting for room under the buffer budget, oldest first
};

}  // namespace tarnwick::server
