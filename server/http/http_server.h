#pragma once

// The HTTP/1.1 server: an IPv4 listener, optionally speaking TLS 1.3, whose
// accepted connections are read in full by one event loop (the reader
// stage) before a fixed pool of worker threads takes them, from a bounded
// queue of complete requests. Each connection carries exactly one request
// and one reply.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "server/core/local_config.h"
#include "server/http/connection.h"
#include "server/http/http_message.h"

namespace tarnwick::server {

// The longest single wait of the reader loop; a stop request is seen within it.
inline constexpr int kAcceptWaitMs = 250;
// Reader loops (each on its own thread, sharing the listener) when TLS is
// on; without TLS one loop reads every request.
inline constexpr std::size_t kTlsReaderLoops = 4;
// The listen() backlog (the larger of settings.backlog and the reader's cap)
// never exceeds this.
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

    // Raises the soft descriptor limit to the hard one, starts TLS (when
    // settings.certificateFile is not empty), the listener, the reader loop
    // and settings.workerCount workers, serves until it reads true from
    // `stop`, then stops in order: connections still being read (and
    // complete requests the queue had no room for) are closed without a
    // reply, queued ones too, connections being served are answered in
    // full, workers are joined, the listener and TLS are released. Never
    // writes `stop`.
    // The reader holds at most readerCapacity(descriptor limit)
    // connections; a connection silent for settings.idleConnectionLimitMs
    // is closed without bytes; a complete request waits for room in the
    // queue (settings.backlog) until settings.requestReadDeadlineMs from
    // its accept, then gets the 503 refusal.
    // Throws only during start-up, after releasing whatever it had set up:
    //   ConfigError "TLS initialization failed" (no TLS context, or TLS 1.3
    //     cannot be made the minimum version),
    //   ConfigError "Invalid TLS certificate or key",
    //   std::runtime_error "server socket could not be created",
    //   std::runtime_error "server.listenHost must be an IPv4 address",
    //   std::runtime_error "server socket could not bind",
    //   std::runtime_error "server socket could not listen",
    //   std::runtime_error "server reader could not be started",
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

    // Answers one complete request and closes its connection (see
    // answerRequest); used by the workers.
    static void handleConnection(ReadyRequest& ready, const HttpServerSettings& settings,
                                 const RequestHandler& handler) noexcept;

private:
    HttpServerSettings settings_;
    RequestHandler handler_;
    std::atomic<std::uint16_t> listeningPort_{0};
};

}  // namespace tarnwick::server
