#pragma once

// The HTTP/1.1 server: an IPv4 listener, optionally speaking TLS 1.3, with a
// fixed pool of worker threads fed by a bounded queue of accepted
// connections. Each connection carries exactly one request and one reply.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "server/core/local_config.h"
#include "server/http/connection.h"
#include "server/http/http_message.h"

namespace tarnwick::server {

// The longest single wait of the accept loop; a stop request is seen within it.
inline constexpr int kAcceptWaitMs = 250;
// The listen() backlog never exceeds this, whatever settings.backlog says.
inline constexpr std::uint64_t kMaxListenBacklog = 4096;

// The process-wide stop flag of the serving process. Set (never cleared)
// by the SIGINT/SIGTERM handlers, by the owner stop route and by the mode
// watchdog; HttpServer::run returns once it reads true. It is lock-free
// and constant-initialised, so a signal handler may set it.
extern std::atomic<bool> stopRequested;
static_assert(std::atomic<bool>::is_always_lock_free);

// Sets stopRequested. Async-signal-safe.
void requestServerStop() noexcept;

// Installs SIGINT and SIGTERM handlers that only call requestServerStop,
// and ignores SIGPIPE. Throws std::runtime_error when sigaction fails.
void installStopSignalHandlers();

class HttpServer {
public:
    // Stores the settings and the handler; nothing else happens until run.
    HttpServer(HttpServerSettings settings, RequestHandler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Starts TLS (when settings.certificateFile is not empty), the listener
    // and settings.workerCount workers, serves until it reads true from
    // `stop`, then stops in order: waiting connections are closed without a
    // reply, connections being served are answered in full, workers are
    // joined, the listener and TLS are released. Never writes `stop`.
    // Throws only during start-up, after releasing whatever it had set up:
    //   ConfigError "TLS initialization failed" (no TLS context, or TLS 1.3
    //     cannot be made the minimum version),
    //   ConfigError "Invalid TLS certificate or key",
    //   std::runtime_error "server socket could not be created",
    //   std::runtime_error "server.listenHost must be an IPv4 address",
    //   std::runtime_error "server socket could not bind",
    //   std::runtime_error "server socket could not listen",
    //   std::runtime_error "server worker could not be started" (the
    //     workers already started are stopped and joined first).
    // SIGPIPE is set to ignored when it still has its default action, and
    // the workers run with SIGINT, SIGTERM and SIGPIPE blocked. One call at
    // a time per object.
    void run(const std::atomic<bool>& stop);

    // The port the listener is bound to while run is serving (useful when
    // settings.port is 0); 0 before start-up completes and after run ends.
    // Safe to call from any thread.
    std::uint16_t listeningPort() const noexcept;

    // Serves one accepted connection (see serveConnection); used by the workers.
    static void handleConnection(int socket, const HttpServerSettings& settings, SSL_CTX* tls,
                                 const RequestHandler& handler) noexcept;

private:
    HttpServerSettings settings_;
    RequestHandler handler_;
    std::atomic<std::uint16_t> listeningPort_{0};
};

}  // namespace tarnwick::server
