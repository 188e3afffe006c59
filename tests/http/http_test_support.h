#pragma once

// Loopback helpers shared by the HTTP server tests: a server running on its
// own thread on a free port, and a blocking client socket with a bounded
// read.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "server/http/http_server.h"
#include "tests/platform/test_files.h"

namespace tarnwick::server::testing {

inline HttpServerSettings loopbackSettings() {
    HttpServerSettings settings;
    settings.listenHost = "127.0.0.1";
    settings.port = 0;
    settings.workerCount = 4;
    settings.backlog = 64;
    settings.maxRequestBytes = 4194304;
    settings.receiveTimeoutMs = 5000;
    settings.sendTimeoutMs = 5000;
    return settings;
}

// Runs HttpServer::run on a thread of its own until destroyed.
class RunningServer {
public:
    RunningServer(HttpServerSettings settings, RequestHandler handler,
                  const std::atomic<bool>* externalStop = nullptr)
        : server_(std::move(settings), std::move(handler)), stopFlag_(externalStop ? externalStop : &ownStop_) {
        std::packaged_task<void()> task([this] { server_.run(*stopFlag_); });
        finished_ = task.get_future();
        thread_ = std::thread(std::move(task));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server_.listeningPort() == 0) {
            if (finished_.wait_for(std::chrono::milliseconds(5)) == std::future_status::ready ||
                std::chrono::steady_clock::now() > deadline) {
                stop();
                throw std::runtime_error("test server did not start");
            }
        }
        port_ = server_.listeningPort();
    }
    ~RunningServer() { stop(); }

    std::uint16_t port() const { return port_; }

    // Asks the server to stop (when it uses its own flag) and waits at most
    // `limit` for run to return. True when it returned.
    bool stop(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        ownStop_.store(true);
        if (!thread_.joinable()) {
            return true;
        }
        if (finished_.wait_for(limit) != std::future_status::ready) {
            return false;
        }
        thread_.join();
        return true;
    }

    // Waits for run to return by itself (external stop flag).
    bool waitFinished(std::chrono::milliseconds limit) {
        if (finished_.wait_for(limit) != std::future_status::ready) {
            return false;
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        return true;
    }

private:
    HttpServer server_;
    std::atomic<bool> ownStop_{false};
    const std::atomic<bool>* stopFlag_;
    std::future<void> finished_;
    std::thread thread_;
    std::uint16_t port_ = 0;
};

// A connected loopback client socket, closed on destruction.
class ClientSocket {
public:
    explicit ClientSocket(std::uint16_t port, int receiveTimeoutMs = 15000) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            throw std::runtime_error("client socket");
        }
        timeval timeout{receiveTimeoutMs / 1000, (receiveTimeoutMs % 1000) * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            throw std::runtime_error("client connect");
        }
    }
    ~ClientSocket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    int fd() const { return fd_; }

    void send(std::string_view bytes) const {
        std::size_t offset = 0;
        while (offset < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
            if (n <= 0) {
                throw std::runtime_error("client send");
            }
            offset += static_cast<std::size_t>(n);
        }
    }

    // Everything until the server closes (or the read fails / times out).
    std::string readAll() const {
        std::string out;
        char buffer[16384];
        for (;;) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return out;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Closes with a reset instead of an orderly close.
    void reset() {
        linger hard{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// One request on a fresh connection; the whole reply.
inline std::string exchange(std::uint16_t port, std::string_view request) {
    ClientSocket client(port);
    client.send(request);
    return client.readAll();
}

// A private temporary folder removed on destruction.
class TempDir : public test::TempFolder {
public:
    TempDir() : TempFolder("tarnwick-http") {}
};

}  // namespace tarnwick::server::testing
