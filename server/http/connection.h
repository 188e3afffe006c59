#pragma once

// One connection, one request, one reply: parsing a request within the size
// limit, the wire form of every reply, the fixed refusals of the server and
// the answer a worker writes. There is no keep-alive and no pipelining.

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "server/core/local_config.h"
#include "server/http/http_message.h"

namespace tarnwick::server {

// The request handler: called once per request, concurrently from several
// workers with different requests; it must be safe for that.
using RequestHandler = std::function<HttpResponse(const HttpRequest&)>;

// Requests are read in chunks of at most this many bytes.
inline constexpr std::size_t kRequestReadChunkBytes = 4096;
// Initial capacity of the receive buffer.
inline constexpr std::size_t kReceiveBufferInitialBytes = 8192;
// One write never hands the socket layer more than this many bytes.
inline constexpr std::size_t kSendSliceBytes = 1048576;
// Most lines a request head may hold after the request line (blank and
// colon-less lines included); more is refused like any malformed head, so
// a head of many tiny lines cannot build a large header map.
inline constexpr std::size_t kMaxRequestHeaderLines = 256;

// Exact bodies of the server's refusals (JSON content type).
inline constexpr std::string_view kRequestTooLargeBody = R"({"ok":false,"error":"request_too_large"})";
inline constexpr std::string_view kBadRequestBody = R"({"ok":false,"error":"bad_request"})";
// A complete request that found no room in the worker queue before its
// deadline; sent with "Retry-After: 1".
inline constexpr std::string_view kServerBusyBody = R"({"ok":false,"error":"try_again_later"})";
// Body sent instead of a reply whose header lines could not be written
// safely (a name or value holding CR, LF or NUL).
inline constexpr std::string_view kInvalidReplyBody = R"({"ok":false,"error":"internal_error"})";

// Reads up to `capacity` bytes into `buffer`; returns the number read, or
// zero or less at the end of the data, on failure or on time-out.
using RequestByteReader = std::function<long(char* buffer, std::size_t capacity)>;

// Assembles one request from the bytes of a connection as they arrive, in
// pieces of any size; readRequest and the server's reader stage both parse
// through it, so they accept and refuse exactly the same requests.
class RequestAssembler {
public:
    explicit RequestAssembler(std::uint64_t maxRequestBytes) noexcept : maxRequestBytes_(maxRequestBytes) {}

    // Appends received bytes. Returns true once the head and the
    // content-length body have arrived (bytes beyond the body are dropped,
    // and later calls return true without looking at their bytes).
    // Throws what readRequest throws for the received bytes: ConfigError
    // "request is too large" as soon as more than maxRequestBytes have been
    // received, or when the head announces a longer body; the parse
    // failures of the head once it is complete.
    bool append(std::string_view bytes);

    // How many bytes were appended so far, and whether the head is complete.
    std::uint64_t received() const noexcept { return received_; }
    bool headComplete() const noexcept { return headLength_ != 0; }

    // The request, once append returned true (remoteAddress empty); the
    // assembler holds nothing afterwards.
    HttpRequest take();

private:
    std::uint64_t maxRequestBytes_;
    std::uint64_t received_ = 0;
    std::string buffer_;
    std::size_t searchFrom_ = 0;
    std::size_t headLength_ = 0;
    std::uint64_t contentLength_ = 0;
    bool complete_ = false;
    HttpRequest request_;
};

// Reads and parses one request from `read`, asking for at most
// kRequestReadChunkBytes per call. Header names are trimmed and
// lower-cased, values trimmed; the body holds exactly `content-length`
// bytes (extra bytes are dropped). remoteAddress is left empty.
// Throws ConfigError "request is too large" when more than
// `maxRequestBytes` bytes are received or announced; std::runtime_error
// "request could not be read", "request line is missing", "request line is
// invalid" (a version other than HTTP/1.0 and HTTP/1.1 included), "Too
// many request header lines" (over kMaxRequestHeaderLines), "Folded request
// header line" (a header line beginning with a space or a tab),
// "Duplicate request header", "Chunked requests are unsupported"
// (any transfer-encoding), "Invalid content length", "request body could
// not be read"; std::out_of_range for a length beyond 64 bits.
HttpRequest readRequest(const RequestByteReader& read, std::uint64_t maxRequestBytes);

// The refusal the server sends for a ConfigError (413) and for any other
// exception (400) while reading, parsing or handling a request.
HttpResponse requestTooLargeReply();
HttpResponse badRequestReply();
// The 503 for a complete request the workers could not take in time:
// kServerBusyBody with "Retry-After: 1" (and, like every reply,
// "Connection: close").
HttpResponse serverBusyReply();

// Pure form of request reading for tests and fuzzing: `bytes` is everything
// the client sends before it goes quiet. Returns the parsed request, or the
// refusal reply the server would send for it. Never throws except on
// allocation failure.
std::variant<HttpRequest, HttpResponse> parseRequestBytes(std::string_view bytes, std::uint64_t maxRequestBytes);

// The reason phrase of a status ("Internal Server Error" for any status
// the server does not name).
std::string_view reasonPhrase(int status);

// `text` without trailing TAB, LF, CR and space, then without leading
// space and TAB.
std::string trimHeaderValue(std::string_view text);

// True when `text` may be written into a header line: it holds no CR, LF
// or NUL byte.
bool isSafeHeaderText(std::string_view text);

// The complete reply as bytes: status line with HTTP/1.1 and the reason
// phrase, Content-Type, Content-Length (unless `headers` holds the key
// spelled exactly "Content-Length"), "Connection: close",
// "X-Content-Type-Options: nosniff", `headers` in name order,
// `extraHeaders` in sequence order, an empty line and the body.
// A reply whose content type, header names or header values are not
// isSafeHeaderText is not written: the result is a 500 reply with body
// kInvalidReplyBody instead, so a handler can never split the reply.
std::string serializeResponse(const HttpResponse& response);

// One accepted connection: its socket (non-blocking) and, with TLS, its
// session. Move-only; closing frees the session and closes the socket, with
// no TLS closing handshake and no half-close before it.
class Connection {
public:
    Connection() noexcept = default;
    Connection(int socket, SSL* tls) noexcept : socket_(socket), tls_(tls) {}
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }

    int socket() const noexcept { return socket_; }
    SSL* tls() const noexcept { return tls_; }
    void close() noexcept;
    // Frees the session but leaves the socket open: for a record whose
    // descriptor number no longer belongs to it.
    void abandon() noexcept;

private:
    int socket_ = -1;
    SSL* tls_ = nullptr;
};

// A connection whose request has fully arrived, as the reader stage hands it
// to a worker. remoteAddress is filled from the accepted peer.
struct ReadyRequest {
    Connection connection;
    HttpRequest request;
};

// Writes `bytes` to the connection in slices of at most kSendSliceBytes,
// through `tls` when it is not null, else with send(MSG_NOSIGNAL). When the
// non-blocking socket cannot take more it waits for writability, each wait
// lasting at most `sendTimeoutMs` (no bound when it is 0 or less). A failed
// write, a closed peer or a wait that times out ends the writing silently.
// Never throws.
void sendAll(int socket, SSL* tls, std::string_view bytes, std::int32_t sendTimeoutMs) noexcept;

// Writes `bytes` with one attempt that never waits (a short reply to a
// connection whose send buffer is still empty); whatever does not fit is
// dropped. Never throws.
void sendOnce(int socket, SSL* tls, std::string_view bytes) noexcept;

// Answers a request that has fully arrived: calls `handler`, writes its
// reply (or the refusal for an exception the handler lets out: ConfigError
// gives 413, any other std::exception 400; anything else closes without a
// reply) with sendAll under settings.sendTimeoutMs, and closes the
// connection. Lets no exception out.
void answerRequest(ReadyRequest& ready, const HttpServerSettings& settings, const RequestHandler& handler) noexcept;

}  // namespace tarnwick::server
