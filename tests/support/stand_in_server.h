#pragma once

// A stand-in HTTP(S) server for client-side tests: the real HttpServer on a
// thread of its own, answering every request with a test's function and
// keeping a copy of each request it received. Header only; the programs
// that include it link tarnwick_http.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/http/http_test_support.h"

namespace tarnwick::test {

using server::HttpRequest;
using server::HttpResponse;
using server::HttpServerSettings;

class StandInServer {
public:
    using Answer = std::function<HttpResponse(const HttpRequest&)>;

    // Listens on 127.0.0.1 at `port` (0: any free port), with TLS when
    // certificate and key are given.
    explicit StandInServer(Answer answer, std::uint16_t port = 0, const std::string& certificate = "",
                           const std::string& key = "")
        : answer_(std::move(answer)), server_(settingsFor(port, certificate, key), [this](const HttpRequest& request) {
              {
                  std::lock_guard<std::mutex> hold(mutex_);
                  requests_.push_back(request);
              }
              return answer_(request);
          }) {}

    std::uint16_t port() const { return server_.port(); }
    std::string origin(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port());
    }

    std::vector<HttpRequest> requests() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_.size();
    }

    // Stops serving now (the destructor does too).
    void stop() { server_.stop(); }

private:
    static HttpServerSettings settingsFor(std::uint16_t port, const std::string& certificate, const std::string& key) {
        HttpServerSettings settings = server::testing::loopbackSettings();
        settings.port = port;
        settings.certificateFile = certificate;
        settings.privateKeyFile = key;
        return settings;
    }

    Answer answer_;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    server::testing::RunningServer server_;
};

// A reply with the given status, body and extra headers.
inline HttpResponse reply(std::int32_t status, std::string body,
                          std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    for (auto& [name, value] : headers) response.headers[name] = value;
    return response;
}

}  // namespace tarnwick::test
