#include "server/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "server/core/config_error.h"
#include "server/http/request_reader.h"
#include "server/platform/descriptor.h"
#include "server/platform/startup.h"

namespace tarnwick::server {

std::atomic<bool> stopRequested{false};

void requestServerStop() noexcept { stopRequested.store(true); }

namespace {

extern "C" void onStopSignal(int) { requestServerStop(); }

// Replaces just the default action, which would end the process when a reply is written to a peer
// that has gone; a handler or ignore setting chosen earlier stays. SA_SIGINFO is tested as well
// because such a handler is stored in sa_sigaction, so sa_handler alone would not reveal it.
void ignoreSigpipeIfDefault() {
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        (current.sa_flags & SA_SIGINFO) == 0) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        (void)sigaction(SIGPIPE, &ignore, nullptr);
    }
}

// A passphrase-protected key must fail at start-up, not wait for a prompt
// on a terminal the background server does not have.
extern "C" int refusePassphrase(char*, int, int, void*) { return 0; }

struct SslContextFree {
    void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
};
using SslContextPtr = std::unique_ptr<SSL_CTX, SslContextFree>;

SslContextPtr createTlsContext(const HttpServerSettings& settings) {
    SslContextPtr context(SSL_CTX_new(TLS_server_method()));
    if (!context) {
        // OpenSSL keeps its error queue per thread. Emptying it before each throw keeps old
        // entries from being taken for the result of a later TLS call on this thread.
        ERR_clear_error();
        throw ConfigError("TLS initialization failed");
    }
    if (SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION) != 1) {
        ERR_clear_error();
        throw ConfigError("TLS initialization failed");
    }
    // Must come before the key is loaded, because loading is what calls the callback. Its result
    // of 0 makes an encrypted key fail to load.
    SSL_CTX_set_default_passwd_cb(context.get(), refusePassphrase);
    // The checks stop at the first failure. The last one compares the two loaded files, so a valid
    // key that belongs to another certificate is refused here and not at the first handshake.
    if (SSL_CTX_use_certificate_chain_file(context.get(), settings.certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), settings.privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context.get()) != 1) {
        ERR_clear_error();
        throw ConfigError("Invalid TLS certificate or key");
    }
    return context;
}

// How long a worker that has answered a request looks for the next one
// before it sleeps.
constexpr int kWorkerLookAheadMicros = 50;

// The complete requests waiting for a worker, at most `limit` of them.
struct RequestQueue {
    std::uint64_t limit = 0;
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<ReadyRequest> requests;
    // requests.size(), readable without the mutex by a worker looking for
    // work before it sleeps.
    std::atomic<std::size_t> queued{0};
    bool stopping = false;
    // A request found the queue full since a worker last took one: the
    // reader holds it and waits for word that there is room.
    bool refused = false;
};

using Readers = std::vector<std::unique_ptr<RequestReader>>;

// Runs the reader loops after the first on threads of their own until `stop`
// or the pool's own flag is set; joined by stopAndJoin or the destructor.
class ReaderThreads {
public:
    ReaderThreads() = default;
    ~ReaderThreads() { stopAndJoin(); }
    ReaderThreads(const ReaderThreads&) = delete;
    ReaderThreads& operator=(const ReaderThreads&) = delete;

    void start(const Readers& readers, const std::atomic<bool>& stop) {
        for (std::size_t i = 1; i < readers.size(); ++i) {
            RequestReader* reader = readers[i].get();
            threads_.emplace_back([this, reader, &stop] {
                while (!stop.load() && !stopping_.load()) reader->runOnce(kAcceptWaitMs);
            });
        }
    }

    void stopAndJoin() noexcept {
        stopping_.store(true);
        for (std::thread& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
        threads_.clear();
    }

private:
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

// Owns the worker threads. Stopping closes the queued connections without
// a reply, lets the workers finish the ones they are serving and joins
// them; the destructor does it when nobody did, so no thread is ever left
// joinable.
class WorkerPool {
public:
    explicit WorkerPool(RequestQueue& queue) : queue_(queue) {}
    ~WorkerPool() { stopAndJoin(); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void start(std::uint64_t count, const HttpServerSettings& settings, const RequestHandler& handler,
               const Readers& readers) {
        threads_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1024)));
        for (std::uint64_t i = 0; i < count; ++i) {
            threads_.emplace_back([this, &settings, &handler, &readers] { work(settings, handler, readers); });
        }
    }

    void stopAndJoin() noexcept {
        std::deque<ReadyRequest> waiting;
        {
            std::lock_guard<std::mutex> lock(queue_.mutex);
            waiting.swap(queue_.requests);
            queue_.queued.store(0, std::memory_order_relaxed);
            queue_.stopping = true;
        }
        waiting.clear();  // closes each one without a reply
        queue_.ready.notify_all();
        for (std::thread& thread : threads_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
        threads_.clear();
    }

private:
    void work(const HttpServerSettings& settings, const RequestHandler& handler, const Readers& readers) {
        for (;;) {
            ReadyRequest ready;
            bool roomFreed = false;
            {
                std::unique_lock<std::mutex> lock(queue_.mutex);
                queue_.ready.wait(lock, [this] { return queue_.stopping || !queue_.requests.empty(); });
                if (queue_.requests.empty()) {
                    return;
                }
                ready = std::move(queue_.requests.front());
                queue_.requests.pop_front();
                queue_.queued.store(queue_.requests.size(), std::memory_order_relaxed);
                roomFreed = std::exchange(queue_.refused, false);
            }
            if (roomFreed) {
                for (const auto& reader : readers) reader->wake();
            }
            HttpServer::handleConnection(ready, settings, handler);
            ERR_clear_error();
            awaitBriefly();
        }
    }

    // Under load the next request usually arrives within microseconds of
    // the last reply: looking for it a moment before sleeping on the
    // condition variable saves the two context switches of a sleep and a
    // wake-up. Bounded by kWorkerLookAheadMicros, so an idle server idles.
    void awaitBriefly() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kWorkerLookAheadMicros);
        while (queue_.queued.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
    }

    RequestQueue& queue_;
    std::vector<std::thread> threads_;
};

// Blocks the stop signals (and SIGPIPE) on the calling thread while alive,
// so threads started meanwhile inherit the mask: a signal never interrupts
// a worker's blocking receive, it goes to the thread that polls the flag.
class WorkerSignalMask {
public:
    WorkerSignalMask() {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGPIPE);
        // Records whether previous_ holds a real mask; after a failed call the destructor must not
        // install the zeroed one.
        restore_ = pthread_sigmask(SIG_BLOCK, &blocked, &previous_) == 0;
    }
    ~WorkerSignalMask() {
        if (restore_) {
            (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        }
    }
    WorkerSignalMask(const WorkerSignalMask&) = delete;
    WorkerSignalMask& operator=(const WorkerSignalMask&) = delete;

private:
    sigset_t previous_{};
    bool restore_ = false;
};

// Puts a complete request on the queue; false, leaving it untouched, when
// the queue is full or stopping.
bool enqueue(RequestQueue& queue, ReadyRequest& ready) {
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.stopping || queue.requests.size() >= queue.limit) {
            queue.refused = true;
            return false;
        }
        queue.requests.push_back(std::move(ready));
        queue.queued.store(queue.requests.size(), std::memory_order_relaxed);
    }
    queue.ready.notify_one();
    return true;
}

}  // namespace

void installStopSignalHandlers() {
    struct sigaction stopAction {};
    stopAction.sa_handler = onStopSignal;
    sigemptyset(&stopAction.sa_mask);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // The calls run in order and stop at the first failure; handlers installed before it stay in
    // place.
    if (sigaction(SIGINT, &stopAction, nullptr) != 0 || sigaction(SIGTERM, &stopAction, nullptr) != 0 ||
        sigaction(SIGPIPE, &ignore, nullptr) != 0) {
        throw std::runtime_error("signal handlers could not be installed");
    }
}

HttpServer::HttpServer(HttpServerSettings settings, RequestHandler handler)
    : settings_(std::move(settings)), handler_(std::move(handler)) {}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::listeningPort() const noexcept { return listeningPort_.load(); }

void HttpServer::handleConnection(ReadyRequest& ready, const HttpServerSettings& settings,
                                  const RequestHandler& handler) noexcept {
    answerRequest(ready, settings, handler);
}

void HttpServer::run(const std::atomic<bool>& stop) {
    ignoreSigpipeIfDefault();
    const std::size_t capacity = readerCapacity(platform::raiseOpenFileLimit());

    SslContextPtr tls;
    if (!settings_.certificateFile.empty()) {
        tls = createTlsContext(settings_);
    }

    const platform::Descriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) {
        throw std::runtime_error("server socket could not be created");
    }
    const int reuse = 1;
    (void)setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(settings_.port);
    if (inet_pton(AF_INET, settings_.listenHost.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("server.listenHost must be an IPv4 address");
    }
    if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        throw std::runtime_error("server socket could not bind (" + settings_.listenHost + ":" +
                                 std::to_string(settings_.port) + ": " + std::strerror(error) + ")");
    }
    // The reader takes connections off the listener at once and holds up to
    // its cap, so the kernel's queue of connections not yet accepted need
    // not be as short as the queue of complete requests: a short one drops
    // the handshakes of a burst of clients, who then wait a second or more
    // to try again.
    const int listenBacklog =
        static_cast<int>(std::min(std::max<std::uint64_t>(settings_.backlog, capacity), kMaxListenBacklog));
    if (listen(listener.get(), listenBacklog) != 0) {
        throw std::runtime_error("server socket could not listen");
    }

    RequestQueue queue;
    queue.limit = settings_.backlog;
    // TLS handshakes cost far more than reading a request: with TLS on,
    // a few loops share the listener and the reader's cap.
    const std::size_t loops = tls ? kTlsReaderLoops : 1;
    Readers readers;
    for (std::size_t i = 0; i < loops; ++i) {
        readers.push_back(
            std::make_unique<RequestReader>(settings_, tls.get(), listener.get(), capacity / loops,
                                            [&queue](ReadyRequest& ready) { return enqueue(queue, ready); }));
    }
    WorkerPool workers(queue);
    ReaderThreads readerThreads;
    {
        WorkerSignalMask mask;
        try {
            workers.start(settings_.workerCount, settings_, handler_, readers);
        } catch (const std::exception&) {
            workers.stopAndJoin();
            throw std::runtime_error("server worker could not be started");
        }
        try {
            readerThreads.start(readers, stop);
        } catch (const std::exception&) {
            readerThreads.stopAndJoin();
            workers.stopAndJoin();
            throw std::runtime_error("server reader could not be started");
        }
    }

    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    if (getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) {
        listeningPort_.store(ntohs(bound.sin_port));
    }

    while (!stop.load()) {
        readers.front()->runOnce(kAcceptWaitMs);
    }

    // Connections still being read, and complete requests the queue had no
    // room for, are closed without a reply; then the queued ones, while the
    // requests being served are answered in full.
    readerThreads.stopAndJoin();
    for (const auto& reader : readers) reader->closeAll();
    workers.stopAndJoin();
    listeningPort_.store(0);
}

}  // namespace tarnwick::server
