#pragma once

// Shared fixtures of the API tests: a record store on a temporary data root,
// request building, record seeding and a minimal loopback HTTP client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/json_value.h"
#include "server/core/local_config.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"
#include "tests/platform/test_files.h"

namespace tarnwick::server::testing {

inline LocalConfig temporaryConfig(const std::filesystem::path& root) {
    LocalConfig config;
    config.dataRoot = root;
    config.databasePath = root / "data" / "tarnwick.sqlite";
    return config;
}

// A record store on its own temporary data root, removed again at the end.
class TempStore {
public:
    explicit TempStore(bool tls = false) : config_(temporaryConfig(root_)) {
        if (tls) {
            config_.certificatePath = root_ / "server.crt";
            config_.server.certificateFile = config_.certificatePath.string();
        }
        LocalConfig copy = config_;
        store_ = std::make_unique<RecordStore>(std::move(copy));
    }
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    RecordStore& store() { return *store_; }
    LocalConfig& config() { return config_; }
    const std::filesystem::path& root() const { return root_; }

    void put(std::string_view kind, JsonObject body, std::string_view project = "") {
        store_->putRecord(kind, project, body, false);
    }

    // A browser session of `token` that ends `secondsFromNow` from now.
    void putSession(const std::string& token, long long secondsFromNow) {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        JsonObject body;
        body["id"] = JsonValue(sha256Hex(token));
        body["expires"] = JsonValue(std::to_string(now + secondsFromNow));
        put("browserSessions", std::move(body));
    }

    // An API key record for `secret` belonging to `userId` (empty: none).
    void putApiKey(const std::string& id, const std::string& secret, const std::string& userId,
                   const std::string& status = "active") {
        JsonObject body;
        body["id"] = JsonValue(id);
        body["keyHash"] = JsonValue(sha256Hex(secret));
        if (!userId.empty()) body["userId"] = JsonValue(userId);
        body["status"] = JsonValue(status);
        put("apiKeys", std::move(body));
    }

private:
    test::TempFolder folder_{"tarnwick-api-test"};
    const std::filesystem::path root_ = folder_.path();
    LocalConfig config_;
    std::unique_ptr<RecordStore> store_;
};

inline JsonObject object(std::initializer_list<std::pair<std::string_view, JsonValue>> members) {
    return makeJsonObjectFromList(members);
}

inline HttpRequest makeRequest(std::string method, std::string path,
                               std::initializer_list<std::pair<std::string, std::string>> headers = {},
                               std::string body = {}) {
    HttpRequest request;
    request.method = std::move(method);
    request.target = std::move(path);
    const std::size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    request.version = "HTTP/1.1";
    for (const auto& [name, value] : headers) request.headers[name] = value;
    request.body = std::move(body);
    return request;
}

inline JsonValue bodyOf(const HttpResponse& reply) { return parseJson(reply.body); }

// A loopback port that was free a moment ago.
inline std::uint16_t freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

struct WireReply {
    int status = 0;
    std::string head;  // status line and header lines, CRLF-separated
    std::string body;

    bool hasHeaderLine(std::string_view line) const {
        return head.find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
    }
    bool hasHeaderName(std::string_view name) const {
        return head.find("\r\n" + std::string(name) + ":") != std::string::npos;
    }
};

// Sends `bytes` to 127.0.0.1:port and reads until the server closes.
inline WireReply sendRaw(std::uint16_t port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    WireReply reply;
    const std::size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos) return reply;
    reply.head = received.substr(0, end + 2);
    reply.body = received.substr(end + 4);
    if (reply.head.size() > 12) reply.status = std::atoi(reply.head.substr(9, 3).c_str());
    return reply;
}

}  // namespace tarnwick::server::testing
