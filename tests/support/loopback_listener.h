#pragma once

// A listening TCP socket of this process on a free port, for tests that need
// something to listen (the owner of a port, a port known to be taken). Header
// only, no test framework; needs server/platform only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "server/platform/descriptor.h"

namespace tarnwick::test {

class LoopbackListener {
public:
    // Listens on the IPv4 address `host` (127.0.0.1 unless named) at a port
    // the system picks. Throws std::runtime_error when it cannot.
    explicit LoopbackListener(const char* host = "127.0.0.1")
        : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t size = sizeof address;
        if (!socket_.valid() || ::inet_pton(AF_INET, host, &address.sin_addr) != 1 ||
            ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(socket_.get(), 4) != 0 ||
            ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error(std::string("no listener on ") + host + ": " + std::strerror(errno));
        }
        port_ = ntohs(address.sin_port);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int get() const { return socket_.get(); }
    // The port it listens on (kept after close()).
    std::uint16_t port() const { return port_; }
    // Stops listening now.
    void close() { socket_.reset(); }

private:
    server::platform::Descriptor socket_;
    std::uint16_t port_ = 0;
};

}  // namespace tarnwick::test
