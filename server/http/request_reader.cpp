#include "server/http/request_reader.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "server/core/config_error.h"

namespace tarnwick::server {
namespace {

constexpr std::uint32_t kReadable = EPOLLIN;
constexpr std::uint32_t kWritable = EPOLLOUT;

std::string peerText(const sockaddr_in& address, socklen_t length) {
    if (length < sizeof address || address.sin_family != AF_INET) {
        return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

// Bytes the TLS layer has taken from the socket so far.
bool tlsReceivedAny(SSL* tls) {
    BIO* const input = SSL_get_rbio(tls);
    return input != nullptr && BIO_number_read(input) > 0;
}

}  // namespace

std::size_t readerCapacity(std::uint64_t descriptorLimit) noexcept {
    if (descriptorLimit == 0) {
        return kMaxReaderConnections;
    }
    if (descriptorLimit <= kReservedDescriptors + 1) {
        return 1;
    }
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(kMaxReaderConnections, descriptorLimit - kReservedDescriptors));
}

RequestReader::RequestReader(const HttpServerSettings& settings, SSL_CTX* tls, int listener, std::size_t capacity,
                             Sink sink, Now now, std::size_t bufferBudget)
    : settings_(settings),
      tls_(tls),
      listener_(listener),
      capacity_(std::max<std::size_t>(capacity, 1)),
      sink_(std::move(sink)),
      now_(std::move(now)),
      badRequestWire_(serializeResponse(badRequestReply())),
      tooLargeWire_(serializeResponse(requestTooLargeReply())),
      busyWire_(serializeResponse(serverBusyReply())),
      bufferBudget_(bufferBudget) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    wakeDescriptor_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    wakeEvent.data.fd = wakeDescriptor_;
    bool ready =
        epoll_ >= 0 && wakeDescriptor_ >= 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, wakeDescriptor_, &wakeEvent) == 0;
    if (ready && listener_ >= 0) {
        resumeListener();
        ready = listenerWatched_;
    }
    if (!ready) {
        if (wakeDescriptor_ >= 0) (void)::close(wakeDescriptor_);
        if (epoll_ >= 0) (void)::close(epoll_);
        throw std::runtime_error("server reader could not be started");
    }
}

RequestReader::~RequestReader() {
    closeAll();
    (void)::close(wakeDescriptor_);
    (void)::close(epoll_);
}

void RequestReader::add(int socket, std::string peerAddress) {
    if (connections_.size() >= capacity_ && !evictOldest()) {
        // Every connection held has its head: the newest one gives way.
        (void)::close(socket);
        return;
    }
    SSL* session = nullptr;
    if (tls_ != nullptr) {
        session = SSL_new(tls_);
        if (session == nullptr || SSL_set_fd(session, socket) != 1) {
            if (session != nullptr) SSL_free(session);
            ERR_clear_error();
            (void)::close(socket);
            return;
        }
        SSL_set_accept_state(session);
    }
    auto owned =
        std::make_unique<Pending>(Connection(socket, session), std::move(peerAddress), settings_.maxRequestBytes);
    Pending& pending = *owned;
    pending.accepted = pending.lastProgress = now_();
    pending.phase = session != nullptr ? Phase::Handshake : Phase::Reading;
    const auto [slot, inserted] = connections_.try_emplace(socket, std::move(owned));
    if (!inserted) {
        // A descriptor still on record cannot be accepted again; the record
        // is stale (its number now belongs to the new connection, which must
        // not be closed with it).
        slot->second->connection.abandon();
        drop(*slot->second);
        connections_.emplace(socket, std::move(owned));
    }
    pending.headOrder = headOrder_.insert(headOrder_.end(), &pending);
    pending.inHeadOrder = true;
    // The first bytes often arrive with the connection: try them at once,
    // and register with epoll only when the socket has nothing yet.
    if (pending.phase == Phase::Handshake) {
        continueHandshake(pending);
    } else {
        readAvailable(pending);
    }
}

void RequestReader::runOnce(int maxWaitMs) {
    const Clock::time_point started = now_();
    if (!listenerWatched_ && listener_ >= 0 && started >= listenerResume_) {
        resumeListener();
    }
    epoll_event events[kReaderEventsPerWait];
    const int count = epoll_wait(epoll_, events, kReaderEventsPerWait, waitBudgetMs(maxWaitMs, started));
    for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == listener_) {
            acceptAll();
        } else if (fd == wakeDescriptor_) {
            std::uint64_t ignored = 0;
            while (::read(wakeDescriptor_, &ignored, sizeof ignored) > 0) {
            }
        } else {
            // A record closed earlier in this round has no entry any more; a
            // stale event for a descriptor number reused since then only
            // leads to a read that finds nothing.
            const auto found = connections_.find(fd);
            if (found != connections_.end()) {
                handleEvent(*found->second);
            }
        }
    }
    offerWaiting();
    const Clock::time_point now = now_();
    if (!listenerWatched_ && listener_ >= 0 && now >= listenerResume_) {
        resumeListener();
    }
    while (!timers_.empty() && timers_.begin()->first <= now) {
        expire(*timers_.begin()->second, now);
    }
    resumeHeld();
}

void RequestReader::wake() noexcept {
    const std::uint64_t one = 1;
    (void)!::write(wakeDescriptor_, &one, sizeof one);
}

void RequestReader::closeAll() noexcept {
    waiting_.clear();
    held_.clear();
    buffered_ = 0;
    timers_.clear();
    headOrder_.clear();
    connections_.clear();
}

int RequestReader::waitBudgetMs(int maxWaitMs, Clock::time_point now) const {
    auto budget = std::chrono::milliseconds(std::max(maxWaitMs, 0));
    const auto limitBy = [&](Clock::time_point due) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now);
        budget = std::clamp(left, std::chrono::milliseconds(0), budget);
    };
    if (!timers_.empty()) limitBy(timers_.begin()->first);
    if (!listenerWatched_ && listener_ >= 0) limitBy(listenerResume_);
    return static_cast<int>(budget.count());
}

void RequestReader::acceptAll() {
    for (int i = 0; i < kAcceptsPerRound; ++i) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        const int socket =
            accept4(listener_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket >= 0) {
            add(socket, peerText(address, length));
            continue;
        }
        switch (errno) {
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
            case ENETDOWN:
            case ENOPROTOOPT:
            case EHOSTDOWN:
            case ENONET:
            case EHOSTUNREACH:
            case ENETUNREACH:
                // That connection is gone; the next may be fine.
                continue;
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                // Out of descriptors. The kernel reports it before it looks at
                // the listener's queue, so first make sure someone is waiting;
                // then make room by closing the connection that has waited
                // longest for its head, or, with none to close, leave the
                // listener alone for a moment instead of spinning.
                if (!connectionWaiting()) return;
                if (evictOldest()) continue;
                pauseListener(now_());
                return;
            default: return;  // EAGAIN: nothing more to accept
        }
    }
}

void RequestReader::handleEvent(Pending& pending) {
    pending.armed = false;  // a one-shot registration fires once
    switch (pending.phase) {
        case Phase::Handshake: continueHandshake(pending); break;
        case Phase::Reading: readAvailable(pending); break;
        case Phase::Waiting: break;  // no longer registered
    }
}

void RequestReader::continueHandshake(Pending& pending) {
    SSL* const session = pending.connection.tls();
    ERR_clear_error();
    const int result = SSL_accept(session);
    if (!pending.anyByte && tlsReceivedAny(session)) {
        pending.anyByte = true;
    }
    if (result == 1) {
        pending.phase = Phase::Reading;
        pending.lastProgress = now_();
        // Request bytes may have come with the last handshake flight.
        readAvailable(pending);
        return;
    }
    const int error = SSL_get_error(session, result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        pending.lastProgress = now_();
        if (!watch(pending, error == SSL_ERROR_WANT_READ ? kReadable : kWritable)) {
            drop(pending);
            return;
        }
        rearm(pending);
        return;
    }
    // A failed handshake: closed without any bytes.
    drop(pending);
}

void RequestReader::readAvailable(Pending& pending) {
    SSL* const session = pending.connection.tls();
    char chunk[kRequestReadChunkBytes];
    bool progressed = false;
    std::uint32_t wanted = kReadable;
    for (int round = 0; round < kReadsPerRound; ++round) {
        if (buffered_ >= bufferBudget_ && pending.assembler.headComplete()) {
            holdBack(pending, progressed);
            return;
        }
        long n = 0;
        if (session != nullptr) {
            ERR_clear_error();
            n = SSL_read(session, chunk, static_cast<int>(sizeof chunk));
            if (n <= 0) {
                const int error = SSL_get_error(session, static_cast<int>(n));
                ERR_clear_error();
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    wanted = error == SSL_ERROR_WANT_READ ? kReadable : kWritable;
                    break;
                }
                n = 0;  // the end of the data, or a failure: as the end
            }
        } else {
            const ssize_t got = recv(pending.socket, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            n = got < 0 ? 0 : static_cast<long>(got);
        }
        if (n == 0) {
            // The client stopped sending before its request was complete.
            refuse(pending, badRequestWire_);
            return;
        }
        progressed = true;
        pending.anyByte = true;
        buffered_ += static_cast<std::size_t>(n);
        try {
            const bool complete = pending.assembler.append(std::string_view(chunk, static_cast<std::size_t>(n)));
            if (pending.assembler.headComplete()) leaveHeadOrder(pending);
            if (complete) {
                completed(pending);
                return;
            }
        } catch (const ConfigError&) {
            refuse(pending, tooLargeWire_);
            return;
        } catch (const std::exception&) {
            refuse(pending, badRequestWire_);
            return;
        }
    }
    // Nothing more for now, or the round's share read and bytes may remain.
    if (!watch(pending, wanted)) {
        // Still reading, and epoll could not take the socket.
        drop(pending);
        return;
    }
    if (progressed) pending.lastProgress = now_();
    rearm(pending);
}

void RequestReader::holdBack(Pending& pending, bool progressed) {
    // Not watched meanwhile: its next bytes stay in the kernel's buffer.
    // Its timers stay, so a connection held back too long still ends.
    if (progressed) pending.lastProgress = now_();
    rearm(pending);
    if (!pending.heldBack) {
        pending.heldBack = true;
        held_.push_back(&pending);
    }
}

void RequestReader::resumeHeld() {
    while (!held_.empty() && buffered_ < bufferBudget_) {
        Pending& pending = *held_.front();
        held_.pop_front();
        pending.heldBack = false;
        readAvailable(pending);
    }
}

void RequestReader::completed(Pending& pending) {
    pending.request = pending.assembler.take();
    pending.request.remoteAddress = pending.peerAddress;
    leaveHeadOrder(pending);
    // Its registration fired and disarmed itself (one-shot), or it never had
    // one: it sees no more events, so the worker that takes it over owns its
    // socket alone. Only a registration still armed must go.
    if (pending.armed) {
        (void)epoll_ctl(epoll_, EPOLL_CTL_DEL, pending.socket, nullptr);
        pending.armed = false;
    }
    pending.phase = Phase::Waiting;
    rearm(pending);
    waiting_.push_back(&pending);
    offerWaiting();
}

void RequestReader::offerWaiting() {
    while (!waiting_.empty()) {
        Pending& pending = *waiting_.front();
        ReadyRequest ready{std::move(pending.connection), std::move(pending.request)};
        if (!sink_(ready)) {
            pending.connection = std::move(ready.connection);
            pending.request = std::move(ready.request);
            return;
        }
        waiting_.pop_front();
        drop(pending);  // its connection has moved on: nothing is closed
    }
}

void RequestReader::expire(Pending& pending, Clock::time_point now) {
    if (pending.phase == Phase::Waiting) {
        refuse(pending, busyWire_);
        return;
    }
    const bool silent = !pending.anyByte && settings_.idleConnectionLimitMs > 0 &&
                        now >= pending.accepted + std::chrono::milliseconds(settings_.idleConnectionLimitMs);
    if (silent || pending.phase == Phase::Handshake) {
        // Never completed a request: closed without any bytes.
        drop(pending);
        return;
    }
    // A receive time-out or the read deadline: the 400 refusal.
    refuse(pending, badRequestWire_);
}

void RequestReader::refuse(Pending& pending, const std::string& wire) {
    sendOnce(pending.socket, pending.connection.tls(), wire);
    ERR_clear_error();
    drop(pending);
}

bool RequestReader::watch(Pending& pending, std::uint32_t events) {
    if (pending.armed && pending.events == events) return true;
    // One-shot: each registration fires once and is armed again only when
    // the reader wants more, so a connection it has finished with (and
    // handed to a worker) never wakes the loop again.
    epoll_event event{};
    event.events = events | EPOLLONESHOT;
    event.data.fd = pending.socket;
    const int operation = pending.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(epoll_, operation, pending.socket, &event) != 0) return false;
    pending.registered = true;
    pending.armed = true;
    pending.events = events;
    return true;
}

void RequestReader::rearm(Pending& pending) {
    if (pending.hasTimer) {
        timers_.erase(pending.timer);
        pending.hasTimer = false;
    }
    Clock::time_point due = Clock::time_point::max();
    const auto consider = [&](Clock::time_point from, std::int32_t limitMs) {
        if (limitMs > 0) due = std::min(due, from + std::chrono::milliseconds(limitMs));
    };
    consider(pending.accepted, settings_.requestReadDeadlineMs);
    if (pending.phase != Phase::Waiting) {
        if (!pending.anyByte) consider(pending.accepted, settings_.idleConnectionLimitMs);
        consider(pending.lastProgress, settings_.receiveTimeoutMs);
    }
    if (due != Clock::time_point::max()) {
        pending.timer = timers_.emplace(due, &pending);
        pending.hasTimer = true;
    }
}

void RequestReader::leaveHeadOrder(Pending& pending) {
    if (pending.inHeadOrder) {
        headOrder_.erase(pending.headOrder);
        pending.inHeadOrder = false;
    }
}

void RequestReader::drop(Pending& pending) noexcept {
    if (pending.hasTimer) timers_.erase(pending.timer);
    leaveHeadOrder(pending);
    if (pending.phase == Phase::Waiting) {
        const auto found = std::find(waiting_.begin(), waiting_.end(), &pending);
        if (found != waiting_.end()) waiting_.erase(found);
    }
    if (pending.heldBack) {
        const auto found = std::find(held_.begin(), held_.end(), &pending);
        if (found != held_.end()) held_.erase(found);
    }
    // The assembler counts every byte it was given, the bytes of a request
    // already taken out included.
    buffered_ -= std::min<std::size_t>(buffered_, pending.assembler.received());
    // Closing the descriptor (when the connection is still here) also takes
    // it out of the epoll set.
    connections_.erase(pending.socket);
}

bool RequestReader::connectionWaiting() const {
    pollfd entry{listener_, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

bool RequestReader::evictOldest() {
    if (headOrder_.empty()) return false;
    drop(*headOrder_.front());
    return true;
}

void RequestReader::pauseListener(Clock::time_point now) {
    (void)epoll_ctl(epoll_, EPOLL_CTL_DEL, listener_, nullptr);
    listenerWatched_ = false;
    listenerResume_ = now + std::chrono::milliseconds(kAcceptBackoffMs);
}

void RequestReader::resumeListener() {
    // Several readers may share one listener: each new connection wakes
    // only one of them.
    epoll_event event{};
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.fd = listener_;
    listenerWatched_ = epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event) == 0;
    if (!listenerWatched_) listenerResume_ = now_() + std::chrono::milliseconds(kAcceptBackoffMs);
}

}  // namespace tarnwick::server
