#pragma once

// Small pure readers of an HttpRequest used by every handler: headers, the
// bearer token, cookies and named parameters from the query or the body.
// The free functions keep no state: each call parses what it needs from the
// request afresh. RequestParameters parses the query string once for a
// handler that reads several parameters. Only parseRequestBodyObject throws
// on bad input.

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "server/core/json_value.h"
#include "server/http/http_message.h"

namespace tarnwick::server {

// Byte caps applied (through collapseWhitespace) to the texts read here.
inline constexpr std::size_t kBearerTokenMaxBytes = 4096;
inline constexpr std::size_t kCookieNameMaxBytes = 128;
inline constexpr std::size_t kCookieValueMaxBytes = 4096;
inline constexpr std::size_t kForwardedAddressMaxBytes = 80;
inline constexpr std::size_t kUserAgentMaxBytes = 500;

// The value of the header whose name equals `name` without regard to ASCII
// case (request header names are stored lower-cased); empty when absent.
std::string headerValue(const HttpRequest& request, std::string_view name);

// The token of an "authorization" header of the form "Bearer <token>" (the
// word in any ASCII case, followed by one space), whitespace-collapsed and
// capped at kBearerTokenMaxBytes; empty for any other form.
std::string bearerToken(const HttpRequest& request);

// Every cookie of the "cookie" header: parts split at ';', trimmed of spaces
// and tabs; parts without '=' or with an empty name are skipped; names and
// values are whitespace-collapsed (caps above); the last occurrence of a
// name wins.
std::map<std::string, std::string> parseCookies(const HttpRequest& request);

// The value of the cookie named exactly `name` (case-sensitive); empty when
// absent.
std::string cookieValue(const HttpRequest& request, std::string_view name);

// Form-style percent decoding: '+' becomes a space; '%' followed by two
// bytes that start a hexadecimal number (strtoul base 16 rules) becomes the
// low 8 bits of that number and all three bytes are consumed; any other '%'
// is kept as is.
std::string urlDecode(std::string_view text);

// Parameters of a query text: parts split at '&' (empty parts skipped),
// name and value split at the first '=' and url-decoded; a part without '='
// has an empty value; the last occurrence of a name wins.
std::map<std::string, std::string> parseQueryString(std::string_view query);

// The query parameter `name` when the query holds it (even with an empty
// value), else stringMember(payload, name, ""), else empty.
std::string requestParameter(const HttpRequest& request, const JsonValue& payload, std::string_view name);

// The named parameters of one request under the requestParameter rule, with
// the query string parsed once, at construction. Keeps a reference to
// `payload`, which must outlive this object; the request is not referred to
// after construction. A payload that is no object has no members.
class RequestParameters {
public:
    RequestParameters(const HttpRequest& request, const JsonValue& payload);

    // requestParameter(request, payload, name).
    std::string get(std::string_view name) const;
    // The first of `names` whose value (by get) is not empty; "" when all are.
    std::string firstNonEmpty(std::initializer_list<std::string_view> names) const;
    // True when the query string names `name` (even with an empty value).
    bool inQuery(std::string_view name) const;

    const JsonValue& payload() const noexcept { return payload_; }

private:
    std::map<std::string, std::string> query_;
    const JsonValue& payload_;
};

// The first address of "x-forwarded-for", else "x-real-ip", collapsed and
// capped. Informational only: the server's own notion of the peer is always
// HttpRequest::remoteAddress.
std::string forwardedAddress(const HttpRequest& request);

// The "user-agent" header, collapsed and capped at kUserAgentMaxBytes.
std::string userAgent(const HttpRequest& request);

// The request body parsed as a JSON object: the object itself, or an empty
// object for a blank body or a non-object value. Throws the parser's
// ConfigError for malformed JSON.
JsonValue parseRequestBodyObject(const HttpRequest& request);

}  // namespace tarnwick::server
