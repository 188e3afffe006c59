#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/core/json_value.h"

namespace tarnwick::server {

// Content type of every JSON reply.
inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// Header maps: one value per name, walked in byte order of the names; the
// transparent comparator allows lookups by std::string_view.
using HttpHeaderMap = std::map<std::string, std::string, std::less<>>;

// One request as read from the wire. Only connection handling writes it; handlers
// receive it by const reference.
struct HttpRequest {
    std::string remoteAddress;  // peer's IPv4 address in dotted-decimal text; "" when unknown
    std::string method;         // first word of the request line, as received
    std::string target;         // second word, as received (not decoded)
    std::string path;           // target up to its first '?'
    std::string query;          // text after the first '?', not decoded; "" when none
    std::string version;        // third word; exactly "HTTP/1.0" or "HTTP/1.1"
    HttpHeaderMap headers;      // name trimmed and lower-cased -> trimmed value
    std::string body;           // exactly content-length bytes
};

// One reply. Default: 200, JSON content type, body "{}".
struct HttpResponse {
    std::int32_t status = 200;
    std::string contentType{kJsonContentType};
    std::string body = "{}";
    // Further header lines, written in byte order of their names. A "Content-Length"
    // key (exactly this case) replaces the computed length line.
    HttpHeaderMap headers;
    // Lines written after `headers`, in order; for names that repeat (Set-Cookie).
    std::vector<std::pair<std::string, std::string>> extraHeaders;
};

// A reply with the status, the JSON content type and exactly `body` (an empty body
// stays empty), no headers.
HttpResponse jsonResponse(std::int32_t status, std::string body);

// 200 with the members plus "ok": true and "source": "sqlite" (replacing any members
// of those names), serialised canonically.
HttpResponse jsonOk(JsonObject members);

// As jsonOk, with the given status; "ok" is true only for status 200.
HttpResponse jsonOkWithStatus(JsonObject members, std::int32_t status);

// jsonOkWithStatus with the one member "code": for a status other than 200
// {"code":code,"ok":false,"source":"sqlite"}.
HttpResponse jsonCodeWithStatus(std::int32_t status, std::string_view code);

// The failure reply {"code":code,"error":code,"ok":false} with the status.
HttpResponse jsonError(std::int32_t status, std::string_view code);

}  // namespace tarnwick::server
