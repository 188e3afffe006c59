/*
 * Turns the bytes of a connection into one request and one reply back into bytes. RequestAssembler
 * buffers pieces until the head is complete, parses it with parseHead and then waits for the
 * announced body; readRequest feeds it from a reader function, and parseRequestBytes runs the same
 * path over bytes in memory. Refusals travel as exceptions whose type picks the status.
 * answerRequest joins the handler, serializeResponse and sendAll, then closes the connection.
 */
#include "server/http/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

#include "server/core/config_error.h"
#include "server/core/text_helpers.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kHeadTerminator = "\r\n\r\n";

// Splits the request line into at most three words at runs of white space.
void splitRequestLine(std::string_view line, std::string& method, std::string& target, std::string& version) {
    // A word missing from the line leaves its string as it was, which is how parseHead notices an
    // empty method or target.
    std::string* words[3] = {&method, &target, &version};
    std::size_t index = 0;
    std::size_t i = 0;
    while (index < 3) {
        while (i < line.size() && isAsciiSpace(line[i])) {
            ++i;
        }
        if (i >= line.size()) {
            break;
        }
        const std::size_t start = i;
        while (i < line.size() && !isAsciiSpace(line[i])) {
            ++i;
        }
        words[index++]->assign(line.substr(start, i - start));
    }
}

std::uint64_t parseContentLength(const std::string& value, std::uint64_t maxRequestBytes) {
    if (value.empty()) {
        return 0;
    }
    std::uint64_t length = 0;
    // The characters are checked in a pass of their own, so a stray one is reported as invalid
    // even when the digits before it would already overflow.
    for (const char c : value) {
        if (c < '0' || c > '9') {
            throw std::runtime_error("Invalid content length");
        }
    }
    for (const char c : value) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned overflow would wrap silently. With length
        // 1844674407370955161 a next digit of 5 still fits and gives UINT64_MAX, while 6 throws.
        if (length > (UINT64_MAX - digit) / 10) {
            throw std::out_of_range("content length out of range");
        }
        length = length * 10 + digit;
    }
    // Looks at the announced body alone; append bounds head and body together by what really
    // arrives.
    if (length > maxRequestBytes) {
        throw ConfigError("request is too large");
    }
    return length;
}

// Parses the head text (the head without its final CR LF) into `request`.
void parseHead(std::string_view headText, HttpRequest& request) {
    std::size_t position = 0;
    bool first = true;
    std::size_t headerLines = 0;
    while (position < headText.size()) {
        // Lines are cut at LF and keep their CR, so a blank line shows up as a lone CR and
        // trimHeaderValue has to remove it from values.
        const std::size_t newline = headText.find('\n', position);
        const std::size_t end = newline == std::string_view::npos ? headText.size() : newline;
        const std::string_view line = headText.substr(position, end - position);
        position = newline == std::string_view::npos ? headText.size() : newline + 1;
        if (first) {
            first = false;
            splitRequestLine(line, request.method, request.target, request.version);
            // Only the two versions this server speaks: a request of another
            // version would be answered in a form its client does not expect.
            if (request.method.empty() || request.target.empty() ||
                (request.version != "HTTP/1.0" && request.version != "HTTP/1.1")) {
                throw std::runtime_error("request line is invalid");
            }
            continue;
        }
        if (++headerLines > kMaxRequestHeaderLines) {
            throw std::runtime_error("Too many request header lines");
        }
        if (line.empty() || line == "\r") {
            continue;
        }
        // A continuation line (obsolete line folding) is refused rather than
        // read as a header of its own or glued to the previous one: proxies
        // in front of the server disagree on its meaning.
        if (line.front() == ' ' || line.front() == '\t') {
            throw std::runtime_error("Folded request header line");
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        // Trimmed and lower-cased before the lookup, so "Host" and "HOST" count as the same
        // header. append relies on the lower case when it looks for "content-length". Refusing a
        // repeat means two differing lengths can never compete over where the body ends.
        std::string name = trimHeaderValue(line.substr(0, colon));
        asciiLowerInPlace(name);
        if (request.headers.count(name) != 0) {
            throw std::runtime_error("Duplicate request header");
        }
        // Only the first colon splits, so "Host: a:80" keeps the value "a:80".
        request.headers.emplace(std::move(name), trimHeaderValue(line.substr(colon + 1)));
    }
    if (first) {
        throw std::runtime_error("request line is missing");
    }
    // Split at the first question mark: "/a?b?c" gives the path "/a" and the query "b?c". The
    // target itself stays whole.
    const std::size_t question = request.target.find('?');
    if (question == std::string::npos) {
        request.path = request.target;
    } else {
        request.path = request.target.substr(0, question);
        request.query = request.target.substr(question + 1);
    }
}

// Waits until the socket is ready for `events`, at most `timeoutMs` (no
// bound when 0 or less); false on time-out or failure. A hang-up or an
// error counts as ready: the next write reports it.
bool waitForSocket(int socket, short events, std::int32_t timeoutMs) {
    for (;;) {
        pollfd entry{socket, events, 0};
        // poll takes a negative timeout as no bound; a 0 passed through would return at once
        // instead of waiting.
        const int ready = poll(&entry, 1, timeoutMs > 0 ? timeoutMs : -1);
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace

bool RequestAssembler::append(std::string_view bytes) {
    if (complete_) {
        return true;
    }
    if (buffer_.capacity() < kReceiveBufferInitialBytes) {
        buffer_.reserve(kReceiveBufferInitialBytes);
    }
    buffer_.append(bytes);
    // Counts every byte, head included. With a limit of 100, a 60-byte head announcing 50 body
    // bytes passes the announced check but throws once more than 100 bytes have come in.
    received_ += bytes.size();
    if (received_ > maxRequestBytes_) {
        throw ConfigError("request is too large");
    }
    // headLength_ doubles as the state: it is 0 until the head is parsed and at least 4
    // afterwards, so the parse runs once however many pieces follow.
    if (headLength_ == 0) {
        // Bytes already searched are not scanned again. After 100 bytes without a match the next
        // search starts at 97, keeping the last three.
        const std::size_t headEnd = buffer_.find(kHeadTerminator, searchFrom_);
        if (headEnd == std::string::npos) {
            // The terminator may straddle two pieces.
            searchFrom_ =
                buffer_.size() >= kHeadTerminator.size() - 1 ? buffer_.size() - (kHeadTerminator.size() - 1) : 0;
            return false;
        }
        // The two extra bytes are the CR LF of the last head line. parseHead copies what it keeps
        // into request_, so the view may go stale when the buffer grows or is freed.
        parseHead(std::string_view(buffer_).substr(0, headEnd + 2), request_);
        // The body's end is known from content-length alone, so any other framing has to be
        // refused before the length is read.
        if (request_.headers.count("transfer-encoding") != 0) {
            throw std::runtime_error("Chunked requests are unsupported");
        }
        const auto lengthHeader = request_.headers.find("content-length");
        contentLength_ =
            lengthHeader == request_.headers.end() ? 0 : parseContentLength(lengthHeader->second, maxRequestBytes_);
        headLength_ = headEnd + kHeadTerminator.size();
    }
    if (buffer_.size() - headLength_ < contentLength_) {
        return false;
    }
    // The check above proves these bytes are in the buffer, so the cast cannot cut the length
    // short.
    request_.body.assign(buffer_, headLength_, static_cast<std::size_t>(contentLength_));
    // Swapping with an empty string gives the memory back, where clear would keep the capacity
    // beside the copied body.
    std::string().swap(buffer_);
    complete_ = true;
    return true;
}

// Moves the request out, so it is good for one call; complete_ stays true.
HttpRequest RequestAssembler::take() { return std::move(request_); }

HttpRequest readRequest(const RequestByteReader& read, std::uint64_t maxRequestBytes) {
    RequestAssembler assembler(maxRequestBytes);
    char chunk[kRequestReadChunkBytes];
    for (;;) {
        const long n = read(chunk, sizeof chunk);
        if (n <= 0) {
            // End of data, failure and time-out look alike here; the message tells only how far
            // the request had come.
            throw std::runtime_error(assembler.headComplete() ? "request body could not be read"
                                                              : "request could not be read");
        }
        if (assembler.append(std::string_view(chunk, static_cast<std::size_t>(n)))) {
            return assembler.take();
        }
    }
}

HttpResponse requestTooLargeReply() { return jsonResponse(413, std::string(kRequestTooLargeBody)); }

HttpResponse badRequestReply() { return jsonResponse(400, std::string(kBadRequestBody)); }

HttpResponse serverBusyReply() {
    HttpResponse reply = jsonResponse(503, std::string(kServerBusyBody));
    reply.headers["Retry-After"] = "1";
    return reply;
}

std::variant<HttpRequest, HttpResponse> parseRequestBytes(std::string_view bytes, std::uint64_t maxRequestBytes) {
    std::size_t offset = 0;
    const RequestByteReader reader = [&](char* buffer, std::size_t capacity) -> long {
        // Becomes 0 once the bytes are used up, which readRequest takes as the end of the data, so
        // a body shorter than announced ends in the 400 reply.
        const std::size_t n = std::min(capacity, bytes.size() - offset);
        std::copy_n(bytes.data() + offset, n, buffer);
        offset += n;
        return static_cast<long>(n);
    };
    // ConfigError has to be matched before std::exception, or an oversized request would get 400
    // instead of 413. A content length beyond 64 bits throws std::out_of_range and so gets 400.
    try {
        return readRequest(reader, maxRequestBytes);
    } catch (const ConfigError&) {
        return requestTooLargeReply();
    } catch (const std::exception&) {
        return badRequestReply();
    }
}

std::string_view reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Payload Too Large";
        case 423: return "Locked";
        case 429: return "Too Many Requests";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        // Status 500 has no case of its own and takes its phrase from here.
        default: return "Internal Server Error";
    }
}

std::string trimHeaderValue(std::string_view text) {
    while (!text.empty() && (text.back() == '\t' || text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return std::string(text);
}

bool isSafeHeaderText(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set; without it the literal would be read as
    // ending before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string serializeResponse(const HttpResponse& response) {
    // All header text is checked before any output is built, so a bad value in the last header
    // still replaces the whole reply.
    bool safe = isSafeHeaderText(response.contentType);
    for (const auto& [name, value] : response.headers) {
        safe = safe && isSafeHeaderText(name) && isSafeHeaderText(value);
    }
    for (const auto& [name, value] : response.extraHeaders) {
        safe = safe && isSafeHeaderText(name) && isSafeHeaderText(value);
    }
    if (!safe) {
        // The recursion ends after one step as long as jsonResponse sets only header text that
        // passes the check.
        return serializeResponse(jsonResponse(500, std::string(kInvalidReplyBody)));
    }

    std::string out;
    out.reserve(256 + response.body.size());
    out.append("HTTP/1.1 ").append(std::to_string(response.status)).append(" ");
    out.append(reasonPhrase(response.status)).append("\r\n");
    out.append("Content-Type: ").append(response.contentType).append("\r\n");
    // The loop over `headers` below writes such an entry itself, so adding the length here as well
    // would send it twice.
    if (response.headers.count("Content-Length") == 0) {
        out.append("Content-Length: ").append(std::to_string(response.body.size())).append("\r\n");
    }
    out.append("Connection: close\r\n");
    out.append("X-Content-Type-Options: nosniff\r\n");
    for (const auto& [name, value] : response.headers) {
        out.append(name).append(": ").append(value).append("\r\n");
    }
    for (const auto& [name, value] : response.extraHeaders) {
        out.append(name).append(": ").append(value).append("\r\n");
    }
    out.append("\r\n");
    out.append(response.body);
    return out;
}

Connection::Connection(Connection&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)), tls_(std::exchange(other.tls_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // What this object held is released before the new pair is taken over. Without the self
        // check, assigning a connection to itself would close it.
        close();
        socket_ = std::exchange(other.socket_, -1);
        tls_ = std::exchange(other.tls_, nullptr);
    }
    return *this;
}

void Connection::close() noexcept {
    // The session goes before the socket it runs on. Both members are reset, so a second call,
    // such as the destructor's after answerRequest, does nothing.
    if (tls_ != nullptr) {
        SSL_free(tls_);
        tls_ = nullptr;
    }
    if (socket_ >= 0) {
        (void)::close(socket_);
        socket_ = -1;
    }
}

void Connection::abandon() noexcept {
    // Forgetting the descriptor first makes close skip it and free just the session.
    socket_ = -1;
    close();
}

void sendAll(int socket, SSL* tls, std::string_view bytes, std::int32_t sendTimeoutMs) noexcept {
    // Moves only by the bytes really taken. A reply of 2500000 bytes goes out as 1048576, 1048576
    // and 402848 when each slice is taken whole.
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        // A TLS write that could not complete is repeated with the same
        // slice, as OpenSSL requires.
        const std::size_t slice = std::min(kSendSliceBytes, bytes.size() - offset);
        long written = 0;
        short waitFor = POLLOUT;
        if (tls != nullptr) {
            const int n = SSL_write(tls, bytes.data() + offset, static_cast<int>(slice));
            if (n > 0) {
                written = n;
            } else {
                const int error = SSL_get_error(tls, n);
                // TLS may have to receive from the peer before it can write on. Waiting for
                // writability would then return at once and the loop would spin.
                if (error == SSL_ERROR_WANT_READ) {
                    waitFor = POLLIN;
                } else if (error != SSL_ERROR_WANT_WRITE) {
                    return;
                }
            }
        } else {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; the default
            // SIGPIPE would end the process.
            const ssize_t n = send(socket, bytes.data() + offset, slice, MSG_NOSIGNAL);
            if (n > 0) {
                written = static_cast<long>(n);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                return;
            } else if (errno == EINTR) {
                // An interrupted send is tried again without waiting, while a full send buffer
                // falls through with `written` 0 and reaches the wait below.
                continue;
            }
        }
        if (written > 0) {
            offset += static_cast<std::size_t>(written);
        } else if (!waitForSocket(socket, waitFor, sendTimeoutMs)) {
            return;
        }
    }
}

void sendOnce(int socket, SSL* tls, std::string_view bytes) noexcept {
    if (tls != nullptr) {
        (void)SSL_write(tls, bytes.data(), static_cast<int>(std::min(bytes.size(), kSendSliceBytes)));
        return;
    }
    ssize_t n = 0;
    do {
        // MSG_DONTWAIT keeps the call from blocking whatever mode the socket is in. An interrupted
        // call has sent nothing, so repeating it cannot send bytes twice.
        n = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
}

void answerRequest(ReadyRequest& ready, const HttpServerSettings& settings, const RequestHandler& handler) noexcept {
    const int socket = ready.connection.socket();
    SSL* const tls = ready.connection.tls();
    try {
        try {
            // The whole reply is built before the first byte is sent, and sendAll lets no
            // exception out, so a refusal never follows part of a reply.
            std::string wire = serializeResponse(handler(ready.request));
            // Frees the request, body included, before a send that may wait long on a slow client.
            ready.request = HttpRequest{};
            sendAll(socket, tls, wire, settings.sendTimeoutMs);
        } catch (const ConfigError&) {
            sendAll(socket, tls, serializeResponse(requestTooLargeReply()), settings.sendTimeoutMs);
        } catch (const std::exception&) {
            sendAll(socket, tls, serializeResponse(badRequestReply()), settings.sendTimeoutMs);
        }
    } catch (...) {
        // A failure while building the refusal, or a foreign exception from
        // the handler: the connection is closed without a reply.
    }
    // Reached on every path, since the try blocks let nothing out; `socket` and `tls` are borrowed
    // from the connection and end here.
    ready.connection.close();
}

}  // namespace tarnwick::server
