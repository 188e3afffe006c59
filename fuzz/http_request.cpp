// Request reading: bytes in, an HttpRequest or the server's refusal out.
// Also feeds the parsed request through the request helpers and the reply
// writer, and checks the invariants the handlers rely on.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "server/core/json_value.h"
#include "server/http/connection.h"
#include "server/http/request_helpers.h"

using namespace tarnwick::server;

namespace {

constexpr std::uint64_t kFuzzRequestLimit = 65536;

// Unlike assert, this stays active when NDEBUG is defined, and the abort is what makes libFuzzer
// report the input as a crash.
void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto outcome = parseRequestBytes(bytes, kFuzzRequestLimit);
    if (const auto* refusal = std::get_if<HttpResponse>(&outcome)) {
        // Input that does not parse may be refused only with one of these two statuses, and the
        // refusal itself must still serialise.
        check(refusal->status == 400 || refusal->status == 413);
        check(!serializeResponse(*refusal).empty());
        return 0;
    }
    const HttpRequest& request = std::get<HttpRequest>(outcome);
    check(!request.method.empty() && !request.target.empty());
    check(request.version == "HTTP/1.0" || request.version == "HTTP/1.1");
    // The path must be the unaltered start of the target: for "/a?page=2" a path of "/a" passes,
    // while a decoded or longer one aborts.
    check(request.target.compare(0, request.path.size(), request.path) == 0);
    check(request.headers.count("transfer-encoding") == 0);
    for (const auto& [name, value] : request.headers) {
        for (const char c : name) {
            // Names must arrive in lower case, which is why the single lower-case lookup above
            // covers every spelling of the header.
            check(c < 'A' || c > 'Z');
        }
        check(value.find('\n') == std::string::npos);
    }
    check(request.body.size() <= kFuzzRequestLimit);

    (void)bearerToken(request);
    (void)parseCookies(request);
    (void)forwardedAddress(request);
    (void)userAgent(request);
    const JsonValue payload;
    (void)requestParameter(request, payload, "page");

    // Echoing request text into reply headers must never split the reply.
    HttpResponse reply;
    reply.headers["X-Echo"] = request.target;
    // The method serves as a header name here, so input text reaches both sides of the colon.
    reply.extraHeaders.emplace_back(request.method, headerValue(request, "cookie"));
    const std::string wire = serializeResponse(reply);
    const std::size_t headEnd = wire.find("\r\n\r\n");
    check(headEnd != std::string::npos);
    const std::string_view head = std::string_view(wire).substr(0, headEnd);
    std::size_t lines = 0;
    for (const char c : head) {
        lines += c == '\n' ? 1 : 0;
        check(c != '\0');
    }
    // The head stops before its final CRLF, so a status line with n header lines counts n line
    // feeds: six header lines pass, a seventh aborts.
    check(lines <= 6);
    return 0;
}
