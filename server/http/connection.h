#pragma once

// One connection, one request, one reply: reading and parsing a request
// within the size limit, the wire form of every reply, and the two fixed
// refusals of the server. There is no keep-alive and no pipelining.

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

// Exact bodies of the server's two refusals (JSON content type).
inline constexpr std::string_view kRequestTooLargeBody = R"({"ok":false,"error":"request_too_large"})";
inline constexpr std::string_view kBadRequestBody = R"({"ok":false,"error":"bad_request"})";
// Body sent instead of a reply whose header lines could not be written
// safely (a name or value holding CR, LF or NUL).
inline constexpr std::string_view kInvalidReplyBody = R"({"ok":false,"error":"internal_error"})";

// Reads up to `capacity` bytes into `buffer`; returns the number read, or
// zero or less at the end of the data, on failure or on time-out.
using RequestByteReader = std::function<long(char* buffer, std::size_t capacity)>;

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

// Writes `bytes` to the connection in slices of at most kSendSliceBytes,
// through `tls` when it is not null, else with send(MSG_NOSIGNAL). A write
// of zero or less ends the writing silently. Never throws.
void sendAll(int socket, SSL* tls, std::string_view bytes) noexcept;

// Serves one accepted connection: sets the receive and send time-outs,
// performs the TLS handshake when `tls` is not null (a failed handshake
// closes the connection without any bytes), reads one request within
// settings.maxRequestBytes, fills remoteAddress from the peer, calls
// `handler`, writes its reply (or the refusal for an exception the handler
// lets out: ConfigError gives 413, any other std::exception 400) and closes
// the socket. Owns `socket` and always closes it; lets no exception out.
// The handshake and the whole read of the request must end within
// settings.requestReadDeadlineMs of the start, each wait for bytes lasting
// at most settings.receiveTimeoutMs: past the deadline a handshake is
// dropped without bytes and a request gets the 400 refusal.
void serveConnection(int socket, const HttpServerSettings& settings, SSL_CTX* tls,
                     const RequestHandler& handler) noexcept;

}  // namespace tarnwick::server
