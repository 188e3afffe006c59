#include "server/http/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "server/core/config_error.h"
#include "server/core/text_helpers.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kHeadTerminator = "\r\n\r\n";
constexpr std::size_t kPeerAddressBufferBytes = 22;

// Splits the request line into at most three words at runs of white space.
void splitRequestLine(std::string_view line, std::string& method, std::string& target, std::string& version) {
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
    for (const char c : value) {
        if (c < '0' || c > '9') {
            throw std::runtime_error("Invalid content length");
        }
    }
    for (const char c : value) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (length > (UINT64_MAX - digit) / 10) {
            throw std::out_of_range("content length out of range");
        }
        length = length * 10 + digit;
    }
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
        std::string name = trimHeaderValue(line.substr(0, colon));
        asciiLowerInPlace(name);
        if (request.headers.count(name) != 0) {
            throw std::runtime_error("Duplicate request header");
        }
        request.headers.emplace(std::move(name), trimHeaderValue(line.substr(colon + 1)));
    }
    if (first) {
        throw std::runtime_error("request line is missing");
    }
    const std::size_t question = request.target.find('?');
    if (question == std::string::npos) {
        request.path = request.target;
    } else {
        request.path = request.target.substr(0, question);
        request.query = request.target.substr(question + 1);
    }
}

void setTimeout(int socket, int option, std::int32_t milliseconds) {
    timeval value{};
    if (milliseconds > 0) {
        value.tv_sec = milliseconds / 1000;
        value.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    }
    (void)setsockopt(socket, SOL_SOCKET, option, &value, sizeof value);
}

// The waits of one connection's reading. Each wait for bytes lasts at most
// the receive time-out, and all of them together end at the read deadline,
// so neither an idle client nor one that trickles bytes holds a worker for
// longer than the deadline.
class ReadClock {
public:
    using Clock = std::chrono::steady_clock;

    ReadClock(std::int32_t receiveTimeoutMs, std::int32_t deadlineMs)
        : receiveTimeoutMs_(receiveTimeoutMs),
          bounded_(deadlineMs > 0),
          deadline_(Clock::now() + std::chrono::milliseconds(std::max<std::int32_t>(deadlineMs, 0))) {}

    bool expired() const { return bounded_ && Clock::now() >= deadline_; }

    // How long the next wait may last, in milliseconds for poll: -1 for no
    // bound, 0 once the deadline has passed.
    int nextWaitMs() const {
        int wait = receiveTimeoutMs_ > 0 ? receiveTimeoutMs_ : -1;
        if (bounded_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) return 0;
            if (wait < 0 || left < wait) wait = static_cast<int>(left);
        }
        return wait;
    }

private:
    std::int32_t receiveTimeoutMs_;
    bool bounded_;
    Clock::time_point deadline_;
};

// Waits until the socket is ready for `events`; false on time-out, at the
// deadline or on failure. A hang-up or error counts as ready: the next read
// reports it.
bool waitForSocket(int socket, short events, const ReadClock& clock) {
    for (;;) {
        const int wait = clock.nextWaitMs();
        if (wait == 0) return false;
        pollfd entry{socket, events, 0};
        const int ready = poll(&entry, 1, wait);
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// Waits for what a TLS call that did not complete asks for; false when the
// call failed for good, timed out or ran into the deadline.
bool waitForTls(int socket, SSL* tls, int result, const ReadClock& clock) {
    switch (SSL_get_error(tls, result)) {
        case SSL_ERROR_WANT_READ: return waitForSocket(socket, POLLIN, clock);
        case SSL_ERROR_WANT_WRITE: return waitForSocket(socket, POLLOUT, clock);
        default: return false;
    }
}

// One read of at most `capacity` bytes on the non-blocking socket; zero or
// less at the end of the data, on failure, on time-out or at the deadline.
long readFromConnection(int socket, SSL* tls, char* buffer, std::size_t capacity, const ReadClock& clock) {
    for (;;) {
        if (clock.expired()) return -1;
        if (tls != nullptr) {
            const int n = SSL_read(tls, buffer, static_cast<int>(capacity));
            if (n > 0) return n;
            if (!waitForTls(socket, tls, n, clock)) return -1;
            continue;
        }
        const ssize_t n = recv(socket, buffer, capacity, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitForSocket(socket, POLLIN, clock)) return -1;
    }
}

// Sets or clears O_NONBLOCK; the result is not examined (a blocking socket
// still has its receive time-out, it only loses the deadline).
void setNonBlocking(int socket, bool on) {
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0) return;
    (void)fcntl(socket, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

std::string peerAddress(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
        return {};
    }
    char text[kPeerAddressBufferBytes] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

void closeConnection(int socket, SSL* tls) {
    if (tls != nullptr) {
        SSL_free(tls);
    }
    (void)close(socket);
}

}  // namespace

HttpRequest readRequest(const RequestByteReader& read, std::uint64_t maxRequestBytes) {
    std::string buffer;
    buffer.reserve(kReceiveBufferInitialBytes);
    char chunk[kRequestReadChunkBytes];
    std::size_t headEnd = std::string::npos;
    std::size_t searchFrom = 0;
    for (;;) {
        headEnd = buffer.find(kHeadTerminator, searchFrom);
        if (headEnd != std::string::npos) {
            break;
        }
        // The terminator may straddle two chunks.
        searchFrom = buffer.size() >= kHeadTerminator.size() - 1 ? buffer.size() - (kHeadTerminator.size() - 1) : 0;
        const long n = read(chunk, sizeof chunk);
        if (n <= 0) {
            throw std::runtime_error("request could not be read");
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        if (buffer.size() > maxRequestBytes) {
            throw ConfigError("request is too large");
        }
    }
    const std::size_t headLength = headEnd + kHeadTerminator.size();

    HttpRequest request;
    parseHead(std::string_view(buffer).substr(0, headEnd + 2), request);
    if (request.headers.count("transfer-encoding") != 0) {
        throw std::runtime_error("Chunked requests are unsupported");
    }
    const auto lengthHeader = request.headers.find("content-length");
    const std::uint64_t contentLength =
        lengthHeader == request.headers.end() ? 0 : parseContentLength(lengthHeader->second, maxRequestBytes);

    request.body.assign(buffer, headLength, std::string::npos);
    buffer.clear();
    buffer.shrink_to_fit();
    while (request.body.size() < contentLength) {
        const long n = read(chunk, sizeof chunk);
        if (n <= 0) {
            throw std::runtime_error("request body could not be read");
        }
        request.body.append(chunk, static_cast<std::size_t>(n));
        if (headLength + request.body.size() > maxRequestBytes) {
            throw ConfigError("request is too large");
        }
    }
    request.body.resize(static_cast<std::size_t>(contentLength));
    return request;
}

HttpResponse requestTooLargeReply() { return jsonResponse(413, std::string(kRequestTooLargeBody)); }

HttpResponse badRequestReply() { return jsonResponse(400, std::string(kBadRequestBody)); }

std::variant<HttpRequest, HttpResponse> parseRequestBytes(std::string_view bytes, std::uint64_t maxRequestBytes) {
    std::size_t offset = 0;
    const RequestByteReader reader = [&](char* buffer, std::size_t capacity) -> long {
        const std::size_t n = std::min(capacity, bytes.size() - offset);
        std::copy_n(bytes.data() + offset, n, buffer);
        offset += n;
        return static_cast<long>(n);
    };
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
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string serializeResponse(const HttpResponse& response) {
    bool safe = isSafeHeaderText(response.contentType);
    for (const auto& [name, value] : response.headers) {
        safe = safe && isSafeHeaderText(name) && isSafeHeaderText(value);
    }
    for (const auto& [name, value] : response.extraHeaders) {
        safe = safe && isSafeHeaderText(name) && isSafeHeaderText(value);
    }
    if (!safe) {
        return serializeResponse(jsonResponse(500, std::string(kInvalidReplyBody)));
    }

    std::string out;
    out.reserve(256 + response.body.size());
    out.append("HTTP/1.1 ").append(std::to_string(response.status)).append(" ");
    out.append(reasonPhrase(response.status)).append("\r\n");
    out.append("Content-Type: ").append(response.contentType).append("\r\n");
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

void sendAll(int socket, SSL* tls, std::string_view bytes) noexcept {
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        const std::size_t slice = std::min(kSendSliceBytes, bytes.size() - offset);
        long written = 0;
        if (tls != nullptr) {
            written = SSL_write(tls, bytes.data() + offset, static_cast<int>(slice));
        } else {
            do {
                written = static_cast<long>(send(socket, bytes.data() + offset, slice, MSG_NOSIGNAL));
            } while (written < 0 && errno == EINTR);
        }
        if (written <= 0) {
            return;
        }
        offset += static_cast<std::size_t>(written);
    }
}

void serveConnection(int socket, const HttpServerSettings& settings, SSL_CTX* tls,
                     const RequestHandler& handler) noexcept {
    setTimeout(socket, SO_RCVTIMEO, settings.receiveTimeoutMs);
    setTimeout(socket, SO_SNDTIMEO, settings.sendTimeoutMs);
    // The handshake and the request are read without blocking, each wait
    // bounded by the receive time-out and all of them by the read deadline;
    // the reply is written on the blocking socket with its send time-out.
    const ReadClock clock(settings.receiveTimeoutMs, settings.requestReadDeadlineMs);
    setNonBlocking(socket, true);

    SSL* session = nullptr;
    if (tls != nullptr) {
        session = SSL_new(tls);
        if (session == nullptr) {
            closeConnection(socket, nullptr);
            return;
        }
        if (SSL_set_fd(session, socket) != 1) {
            closeConnection(socket, session);
            return;
        }
        for (;;) {
            const int accepted = SSL_accept(session);
            if (accepted == 1) break;
            if (clock.expired() || !waitForTls(socket, session, accepted, clock)) {
                closeConnection(socket, session);
                return;
            }
        }
    }

    try {
        try {
            const RequestByteReader reader = [socket, session, &clock](char* buffer, std::size_t capacity) {
                return readFromConnection(socket, session, buffer, capacity, clock);
            };
            std::string wire;
            {
                HttpRequest request = readRequest(reader, settings.maxRequestBytes);
                setNonBlocking(socket, false);
                request.remoteAddress = peerAddress(socket);
                wire = serializeResponse(handler(request));
            }
            sendAll(socket, session, wire);
        } catch (const ConfigError&) {
            setNonBlocking(socket, false);
            sendAll(socket, session, serializeResponse(requestTooLargeReply()));
        } catch (const std::exception&) {
            setNonBlocking(socket, false);
            sendAll(socket, session, serializeResponse(badRequestReply()));
        }
    } catch (...) {
        // A failure while building the refusal, or a foreign exception from
        // the handler: the connection is closed without a reply.
    }
    closeConnection(socket, session);
}

}  // namespace tarnwick::server
