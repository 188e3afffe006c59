#pragma once

// The program's one HTTP(S) client: a single exchange per call over libcurl,
// brotli as the only content coding both ways, certificate checks always on,
// no proxy, no redirects, bounded bodies. Requests addressed to the API are
// re-aimed at the installation's configured target before they leave
// (resolveApiTarget).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tarnwick::server {

// The most a response body may hold, as received and after decoding.
inline constexpr std::size_t kMaxResponseBodyBytes = std::size_t{64} * 1024 * 1024;

// Sent with every request.
inline constexpr std::string_view kClientUserAgent = "Tarnwick/2.0.1";

// The `error` texts this client sets itself (libcurl's own result texts and
// the messages of resolveApiTarget appear as they are).
inline constexpr std::string_view kInvalidRequestError = "invalid request";
inline constexpr std::string_view kClientUnavailableError = "http client unavailable";
inline constexpr std::string_view kUnsupportedRequestEncodingError = "unsupported request content encoding";
inline constexpr std::string_view kRequestCompressionError = "brotli request compression failed";
inline constexpr std::string_view kUnsupportedResponseEncodingError = "unsupported response content encoding";
inline constexpr std::string_view kResponseDecodeError = "brotli response decode failed";

struct HttpClientRequest {
    // Case is ignored; empty means "GET" without a body, "POST" with one.
    std::string method = "GET";
    // Absolute "http://" or "https://" URL.
    std::string url;
    // Request headers, one entry per exact name; entries whose name or value
    // is empty are not sent.
    std::map<std::string, std::string> headers;
    std::string body;
    // PEM file of trusted CA certificates (UTF-8 path); empty: libcurl's
    // default trust store.
    std::string caFile;
    std::int32_t connectTimeoutSeconds = 5;
    std::int32_t timeoutSeconds = 60;
    // Set by a caller that aimed the request and chose its credential by a
    // configuration it loaded: that configuration's mode. Such a request is
    // sent only when re-aiming finds the configuration file in the same mode
    // and aiming at the origin the URL already has (resolveApiTarget); empty:
    // re-aimed by whatever the file says.
    std::string aimedForMode;
};

struct HttpClientResponse {
    // The exchange completed and the body was decoded; says nothing about
    // the HTTP status (a 404 is ok).
    bool ok = false;
    // The HTTP status; 0 when none was received.
    std::int32_t status = 0;
    std::string contentType;
    // The body after content decoding.
    std::string body;
    // Empty on success, else why the exchange failed. Never holds a header,
    // a token or a body.
    std::string error;
};

// Performs one exchange for a copy of `request`. Never throws: every failure
// is reported in the response (`ok` false and `error`). Refused before
// anything is sent: a request whose re-aiming fails (its message), a method
// other than GET, PUT, POST, PATCH or DELETE or a URL that is not http(s)
// ("invalid request"), a Content-Encoding naming anything but identity and br
// ("unsupported request content encoding"). POST, PUT and PATCH bodies with
// Content-Encoding br are compressed. A reply coded other than br or
// identity, or br that does not decode within kMaxResponseBodyBytes, gives
// `ok` false with the status kept. Safe to call from several threads.
HttpClientResponse sendHttpRequest(const HttpClientRequest& request);

}  // namespace tarnwick::server
