/*
 * Reads headers, tokens, cookies and parameters out of a parsed HttpRequest. Header readers go
 * through headerValue, and most then pass the text to collapseWhitespace with a byte cap. Cookies
 * and query strings are each split in one pass over a shrinking view and gathered into a map.
 * RequestParameters keeps the query map beside a reference to the body's JSON and looks in the
 * query first; requestParameter is a one-shot use of it.
 */
#include "server/http/request_helpers.h"

#include <cstdlib>

#include "server/core/json_parser.h"
#include "server/core/text_helpers.h"

namespace tarnwick::server {
namespace {

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the caller's text, so that text must outlive the result. Text made up of
// blanks gives an empty view.
std::string_view trimSpacesAndTabs(std::string_view text) {
    while (!text.empty() && isSpaceOrTab(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpaceOrTab(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string headerValue(const HttpRequest& request, std::string_view name) {
    std::string key(name);
    asciiLowerInPlace(key);
    const auto found = request.headers.find(key);
    return found == request.headers.end() ? std::string() : found->second;
}

std::string bearerToken(const HttpRequest& request) {
    const std::string value = headerValue(request, "authorization");
    static constexpr std::string_view kPrefix = "bearer ";
    // Guards the indexing below. A bare "Bearer" has 6 bytes against the prefix's 7, so it yields
    // no token.
    if (value.size() < kPrefix.size()) {
        return {};
    }
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        if (asciiLower(value[i]) != kPrefix[i]) {
            return {};
        }
    }
    // For "Bearer abc" the prefix takes 7 bytes and "abc" remains.
    return collapseWhitespace(std::string_view(value).substr(kPrefix.size()), kBearerTokenMaxBytes);
}

std::map<std::string, std::string> parseCookies(const HttpRequest& request) {
    std::map<std::string, std::string> cookies;
    const std::string header = headerValue(request, "cookie");
    std::string_view rest = header;
    for (;;) {
        const std::size_t semicolon = rest.find(';');
        // On the last part semicolon is npos, and substr then takes all that is left.
        std::string_view part = trimSpacesAndTabs(rest.substr(0, semicolon));
        if (!part.empty()) {
            const std::size_t equals = part.find('=');
            // Only the first '=' separates, so "a=b=c" gives the name "a" and the value "b=c".
            // Position 0 would mean an empty name.
            if (equals != std::string_view::npos && equals != 0) {
                std::string name = collapseWhitespace(part.substr(0, equals), kCookieNameMaxBytes);
                if (!name.empty()) {
                    cookies[std::move(name)] = collapseWhitespace(part.substr(equals + 1), kCookieValueMaxBytes);
                }
            }
        }
        if (semicolon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(semicolon + 1);
    }
    return cookies;
}

// Parses the whole header on each call, so a caller that needs several cookies does less work with
// parseCookies. The name is compared with the collapsed and capped cookie name.
std::string cookieValue(const HttpRequest& request, std::string_view name) {
    const auto cookies = parseCookies(request);
    const auto found = cookies.find(std::string(name));
    return found == cookies.end() ? std::string() : found->second;
}

std::string urlDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size()) {
            // Two bytes follow: parse them the way strtoul(..., 16) would,
            // which accepts leading white space and a sign and stops at the
            // first non-digit; a result needs at least one digit.
            const char pair[3] = {text[i + 1], text[i + 2], '\0'};
            char* end = nullptr;
            // "%41" gives 0x41, the letter A. "%4G" stops at the G and gives the byte 4, with the
            // G consumed too. "%-1" wraps to the largest unsigned long, which the mask below cuts
            // to 0xFF.
            const unsigned long number = std::strtoul(pair, &end, 16);
            if (end != pair) {
                out.push_back(static_cast<char>(number & 0xFFu));
                // Skips the two bytes just read; the loop's own increment steps past the '%'.
                i += 2;
            } else {
                out.push_back('%');
            }
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Splitting comes before decoding, so an encoded separator stays inside its value: "a=x%26y" gives
// "a" the value "x&y". Unlike in parseCookies, an empty name is kept, so "=5" stores "5" under "".
std::map<std::string, std::string> parseQueryString(std::string_view query) {
    std::map<std::string, std::string> parameters;
    std::string_view rest = query;
    for (;;) {
        const std::size_t amp = rest.find('&');
        const std::string_view part = rest.substr(0, amp);
        if (!part.empty()) {
            const std::size_t equals = part.find('=');
            if (equals == std::string_view::npos) {
                parameters[urlDecode(part)] = std::string();
            } else {
                parameters[urlDecode(part.substr(0, equals))] = urlDecode(part.substr(equals + 1));
            }
        }
        if (amp == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(amp + 1);
    }
    return parameters;
}

// Parses the whole query for this one lookup; with several names, build one RequestParameters
// instead.
std::string requestParameter(const HttpRequest& request, const JsonValue& payload, std::string_view name) {
    return RequestParameters(request, payload).get(name);
}

RequestParameters::RequestParameters(const HttpRequest& request, const JsonValue& payload)
    : query_(parseQueryString(request.query)), payload_(payload) {}

std::string RequestParameters::get(std::string_view name) const {
    const auto found = query_.find(std::string(name));
    if (found != query_.end()) {
        return found->second;
    }
    return stringMember(payload_, name, std::string());
}

// Each name follows get's rule, so an empty query value hides the body's member of that name. With
// the query "a=" and a body holding "a":"x", asking for a then b skips "x" and goes on to b.
std::string RequestParameters::firstNonEmpty(std::initializer_list<std::string_view> names) const {
    for (std::string_view name : names) {
        std::string value = get(name);
        if (!value.empty()) {
            return value;
        }
    }
    return std::string();
}

bool RequestParameters::inQuery(std::string_view name) const { return query_.find(std::string(name)) != query_.end(); }

std::string forwardedAddress(const HttpRequest& request) {
    const std::string forwarded = headerValue(request, "x-forwarded-for");
    if (!forwarded.empty()) {
        // With a single address there is no comma, find returns npos and the whole value is used.
        // x-real-ip is consulted only when x-forwarded-for is absent or empty.
        return collapseWhitespace(std::string_view(forwarded).substr(0, forwarded.find(',')),
                                  kForwardedAddressMaxBytes);
    }
    return collapseWhitespace(headerValue(request, "x-real-ip"), kForwardedAddressMaxBytes);
}

std::string userAgent(const HttpRequest& request) {
    return collapseWhitespace(headerValue(request, "user-agent"), kUserAgentMaxBytes);
}

JsonValue parseRequestBodyObject(const HttpRequest& request) { return parseJsonObjectOrEmpty(request.body); }

}  // namespace tarnwick::server
