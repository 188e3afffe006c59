#pragma once

// Loopback helpers shared by the HTTP server tests: a server running on its
// own thread on a free port, and the shared loopback client.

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
#include "tests/support/loopback_client.h"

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
    RunningServer(HttpServerSettings settings, RequestHandler handler, const std::atomic<bool>* externalStop = nullptr)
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

// The shared loopback client (tests/support/loopback_client.h).
using ClientSocket = test::LoopbackClient;
using test::exchange;

// A private temporary folder removed on destruction.
class TempDir : public test::TempFolder {
public:
    TempDir() : TempFolder("tarnwick-http") {}
};

}  // namespace tarnwick::server::testing
