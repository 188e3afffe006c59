#pragma once

// The one loopback test client of the API, HTTP and end-to-end tests: a free
// port, a raw client socket to 127.0.0.1 with bounded waits, one request on a
// fresh connection, and a raw reply split into status, head and body.
// Header-only and free of the server's libraries, so every test program can
// include it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::test {

// A loopback port that was free a moment ago (another process may take it
// before the caller binds it). Throws std::runtime_error when none is found.
inline std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// A client socket connected to 127.0.0.1:port (or another loopback IPv4
// address), closed on destruction. Every receive and send waits at most
// `timeout`.
class LoopbackClient {
public:
    using Clock = std::chrono::steady_clock;

    // Connects; throws std::runtime_error when the connection is refused.
    explicit LoopbackClient(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(15))
        : LoopbackClient(port, timeout, std::nothrow) {
        if (fd_ < 0) throw std::runtime_error("loopback connect failed");
    }
    // Connects without throwing; connected() tells whether it worked.
    LoopbackClient(std::uint16_t port, std::chrono::milliseconds timeout, std::nothrow_t)
        : LoopbackClient("127.0.0.1", port, timeout, std::nothrow) {}
    // Connects to `address` (dotted IPv4, such as "127.0.0.2"); throws
    // std::runtime_error when the connection is refused.
    LoopbackClient(const char* address, std::uint16_t port,
                   std::chrono::milliseconds timeout = std::chrono::seconds(15))
        : LoopbackClient(address, port, timeout, std::nothrow) {
        if (fd_ < 0) throw std::runtime_error("loopback connect failed");
    }
    LoopbackClient(const char* address, std::uint16_t port, std::chrono::milliseconds timeout, std::nothrow_t) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        if (::inet_pton(AF_INET, address, &target.sin_addr) != 1) return;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        timeval wait{};
        wait.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        wait.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            ::close(fd);
            return;
        }
        fd_ = fd;
    }
    ~LoopbackClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Sends every byte; false when the peer stopped taking them (or the
    // send timed out).
    bool trySend(std::string_view bytes) const {
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
            if (n <= 0) return false;
            offset += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Same; throws std::runtime_error when not every byte was sent.
    void send(std::string_view bytes) const {
        if (!trySend(bytes)) throw std::runtime_error("loopback send failed");
    }

    // Everything received until the server closes, a receive fails or times
    // out, or `deadline` has passed.
    std::string readAll(Clock::time_point deadline = Clock::time_point::max()) const {
        std::string out;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return out;
            out.append(buffer, static_cast<std::size_t>(n));
            if (Clock::now() >= deadline) return out;
        }
    }

    // Closes with a reset instead of an orderly close.
    void reset() {
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// One request on a fresh connection: everything the server sent until it
// closed, within `limit` as a whole. Throws std::runtime_error when no
// connection can be made.
inline std::string exchange(std::uint16_t port, std::string_view request,
                            std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto deadline = LoopbackClient::Clock::now() + limit;
    LoopbackClient client(port, limit);
    client.trySend(request);  // a server that refuses early still answers
    return client.readAll(deadline);
}

// A raw HTTP reply split at its blank line (without one, head and body are
// empty). The status is that of the status line, 0 when there is none.
struct RawReply {
    int status = 0;
    std::string head;  // the status line and each header line, each ending in CRLF
    std::string body;

    // Whether the head holds this exact header line ("Name: value").
    bool hasHeaderLine(std::string_view line) const {
        return head.find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
    }
    // Whether the head holds a header of this exact name.
    bool hasHeaderName(std::string_view name) const {
        return head.find("\r\n" + std::string(name) + ":") != std::string::npos;
    }
    // The value of the first header whose name equals `name` without regard
    // to ASCII case, leading spaces removed; "" when none.
    std::string header(std::string_view name) const {
        const std::vector<std::string> values = headers(name, 1);
        return values.empty() ? std::string() : values.front();
    }
    // The values of every header of that name, in the order sent (repeated
    // headers such as Set-Cookie), at most `most` of them.
    std::vector<std::string> headers(std::string_view name, std::size_t most = SIZE_MAX) const {
        std::vector<std::string> values;
        std::size_t start = head.find("\r\n");
        while (start != std::string::npos && start + 2 < head.size() && values.size() < most) {
            const std::size_t begin = start + 2;
            const std::size_t end = head.find("\r\n", begin);
            const std::string_view line = std::string_view(head).substr(begin, end - begin);
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos && sameName(line.substr(0, colon), name)) {
                std::size_t value = colon + 1;
                while (value < line.size() && line[value] == ' ') ++value;
                values.emplace_back(line.substr(value));
            }
            start = end;
        }
        return values;
    }

private:
    static bool sameName(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            if (lower(a[i]) != lower(b[i])) return false;
        }
        return true;
    }
};

inline RawReply splitReply(const std::string& raw) {
    RawReply reply;
    if (raw.rfind("HTTP/1.", 0) == 0 && raw.size() >= 12) reply.status = std::atoi(raw.substr(9, 3).c_str());
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return reply;
    reply.head = raw.substr(0, end + 2);
    reply.body = raw.substr(end + 4);
    return reply;
}

}  // namespace tarnwick::test
