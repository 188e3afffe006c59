/*
 * Performs one HTTP exchange through libcurl and reports failures in the response's `error`
 * instead of throwing them. sendHttpRequest resolves the target into a working copy; exchange then
 * normalises the method, encodes the body, sets the options, runs the transfer and decodes the
 * reply. While the transfer runs, two callbacks fill the response body and a header map, so both
 * must outlive it. Brotli is the one compression handled, in both directions.
 */
#include "server/cli/http_client.h"

#include "server/cli/remote_target.h"
#include "server/core/compression.h"
#include "server/core/text_helpers.h"

#include <curl/curl.h>

#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwick::server {
namespace {

using HeaderMap = std::map<std::string, std::string>;

// These deleters let exchange return early at any point without leaking the handle or the header
// list.
struct EasyHandleDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// Global initialisation must come before the first handle and is not thread-safe in every libcurl
// build, so call_once guards it.
void initCurlOnce() {
    static std::once_flag once;
    // A failed global initialisation shows as a handle that cannot be created.
    std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_ALL); });
}

// Besides stray blanks, this removes the CR LF that libcurl leaves at the end of each header line.
std::string trimToString(std::string_view text) {
    while (!text.empty() && isAsciiSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// A header value split at ",": each piece trimmed, lower-cased, cut at its
// first ";" and trimmed again; empty pieces dropped.
std::vector<std::string> codingList(std::string_view value) {
    // For example, " BR;q=1, , identity" gives "br" and "identity". On the last piece `comma` is
    // npos, so substr takes the whole rest and the loop ends after it.
    std::vector<std::string> pieces;
    for (;;) {
        const std::size_t comma = value.find(',');
        std::string piece = trimToString(value.substr(0, comma));
        asciiLowerInPlace(piece);
        piece = trimToString(std::string_view(piece).substr(0, piece.find(';')));
        if (!piece.empty()) pieces.push_back(std::move(piece));
        if (comma == std::string_view::npos) return pieces;
        value.remove_prefix(comma + 1);
    }
}

bool hasCoding(const std::vector<std::string>& codings, std::string_view name) {
    for (const std::string& coding : codings) {
        if (coding == name) return true;
    }
    return false;
}

// An empty list counts as identity too, so a missing or blank header means the body is not
// encoded.
bool isIdentityEncoding(std::string_view value) {
    for (const std::string& coding : codingList(value)) {
        if (coding != "identity") return false;
    }
    return true;
}

bool equalsIgnoringCase(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (asciiLower(left[i]) != asciiLower(right[i])) return false;
    }
    return true;
}

// Applies the caller's Content-Encoding to the body. Returns false, with
// `error` set, when the request must not be sent.
bool encodeRequestBody(const std::string& method, HeaderMap& headers, std::string& body, std::string& error) {
    std::string value;
    // The map's keys are case-sensitive but header names are not, so a scan replaces find; the
    // first match in key order is used.
    for (const auto& [name, headerValue] : headers) {
        if (equalsIgnoringCase(name, "Content-Encoding")) {
            value = headerValue;
            break;
        }
    }
    const std::vector<std::string> codings = codingList(value);
    // This comes before the look at method and body, so an unsupported coding such as "gzip" is
    // refused even on a GET without a body.
    for (const std::string& coding : codings) {
        if (coding != "identity" && coding != "br") {
            error = kUnsupportedRequestEncodingError;
            return false;
        }
    }
    const bool compressible = method == "POST" || method == "PUT" || method == "PATCH";
    // One "br" among the codings is enough: "identity, br" compresses the body once and is sent as
    // "br".
    if (!compressible || body.empty() || isIdentityEncoding(value) || !hasCoding(codings, "br")) return true;

    std::string compressed;
    if (!brotliCompress(body, compressed) || compressed.empty()) {
        error = kRequestCompressionError;
        return false;
    }
    body = std::move(compressed);
    headers["Content-Encoding"] = "br";
    return true;
}

// The bound on received bytes is passed for the decoded size as well, so a small compressed reply
// cannot grow without limit.
bool brotliDecodeBody(const std::string& input, std::string& output) {
    return brotliDecompress(input, kMaxResponseBodyBytes, output);
}

// libcurl write callback: appends to the body, refusing to grow it past the
// bound (returning less than given ends the transfer with a write error).
std::size_t appendResponseBody(char* data, std::size_t size, std::size_t count, void* target) noexcept {
    if (target == nullptr) return 0;
    const std::size_t n = size * count;
    std::string& body = *static_cast<std::string*>(target);
    // The first test keeps the subtraction from wrapping, and subtracting avoids an overflowing
    // sum. If the bound were 100 with 90 bytes held, 10 more would be accepted and 11 refused.
    if (n > kMaxResponseBodyBytes || body.size() > kMaxResponseBodyBytes - n) return 0;
    // An exception must not pass through libcurl's C code, so a failed allocation becomes a short
    // count, which ends the transfer.
    try {
        body.append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

// libcurl header callback: one line at a time, "name: value" into the map
// (name lower-cased); lines without ":" or with an empty part are skipped.
std::size_t collectResponseHeader(char* data, std::size_t size, std::size_t count, void* target) noexcept {
    if (target == nullptr) return 0;
    const std::size_t n = size * count;
    if (n == 0) return 0;
    const std::string_view line(data, n);
    const std::size_t colon = line.find(':');
    // The status line and the blank line that closes the headers normally end up here; returning
    // the full count tells libcurl to go on.
    if (colon == std::string_view::npos) return n;
    try {
        std::string name = trimToString(line.substr(0, colon));
        asciiLowerInPlace(name);
        std::string value = trimToString(line.substr(colon + 1));
        // When a header name is repeated, the last value replaces the earlier ones.
        if (!name.empty() && !value.empty()) (*static_cast<HeaderMap*>(target))[std::move(name)] = std::move(value);
    } catch (...) {
        return 0;
    }
    return n;
}

// The comparison is case-sensitive, so exchange upper-cases the method before calling this.
bool isAllowedMethod(std::string_view method) {
    return method == "GET" || method == "PUT" || method == "POST" || method == "PATCH" || method == "DELETE";
}

// Takes the URL by value so that lower-casing it leaves the caller's spelling alone.
bool hasHttpScheme(std::string url) {
    asciiLowerInPlace(url);
    return url.starts_with("http://") || url.starts_with("https://");
}

// Sets the options in order; the first refusal ends the setup with its code.
class OptionSetter {
public:
    explicit OptionSetter(CURL* handle) : handle_(handle) {}
    // curl_easy_setopt is variadic and converts nothing, so Value must be exactly the type libcurl
    // reads for the option: long for plain numbers, curl_off_t for the _LARGE ones. The L suffixes
    // and casts at the calls exist for this.
    template <typename Value>
    OptionSetter& set(CURLoption option, Value value) {
        if (result_ == CURLE_OK) result_ = curl_easy_setopt(handle_, option, value);
        return *this;
    }
    CURLcode result() const { return result_; }

private:
    CURL* handle_;
    CURLcode result_ = CURLE_OK;
};

// Changes `request` as it goes (method, headers and body), so it has to be given a copy. Every
// early return before the transfer leaves `ok` untouched and puts the reason in `error`.
void exchange(HttpClientRequest& request, HttpClientResponse& response) {
    if (request.method.empty()) request.method = request.body.empty() ? "GET" : "POST";
    for (char& c : request.method) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (!isAllowedMethod(request.method) || !hasHttpScheme(request.url)) {
        response.error = kInvalidRequestError;
        return;
    }

    initCurlOnce();
    const EasyHandle handle(curl_easy_init());
    if (!handle) {
        response.error = kClientUnavailableError;
        return;
    }

    // Removes the header under every spelling before setting it once, so that the server is
    // offered only the coding that can be decoded below.
    for (auto entry = request.headers.begin(); entry != request.headers.end();) {
        entry = equalsIgnoringCase(entry->first, "Accept-Encoding") ? request.headers.erase(entry) : std::next(entry);
    }
    request.headers["Accept-Encoding"] = "br";
    if (!encodeRequestBody(request.method, request.headers, request.body, response.error)) return;

    HeaderList headerList;
    for (const auto& [name, value] : request.headers) {
        // To libcurl, a line with nothing after the colon is an instruction to drop its own header
        // of that name, so empty values are not passed on.
        if (name.empty() || value.empty()) continue;
        const std::string line = name + ": " + value;
        // Appending returns the list's head; on failure the list is unchanged.
        curl_slist* head = curl_slist_append(headerList.get(), line.c_str());
        if (head == nullptr) {
            response.error = kClientUnavailableError;
            return;
        }
        // Later appends return the same head; resetting the pointer to it again would free the
        // list still in use.
        if (!headerList) headerList.reset(head);
    }

    HeaderMap responseHeaders;
    OptionSetter options(handle.get());
    // The empty proxy string turns proxies off, including those named in environment variables.
    // The value 2 demands that the certificate matches the host name.
    options.set(CURLOPT_PROXY, "").set(CURLOPT_SSL_VERIFYPEER, 1L).set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty()) {
        options.set(CURLOPT_CAINFO, request.caFile.c_str());
    } else {
        // Only meaningful where the platform has a native store; elsewhere
        // libcurl's default bundle serves.
        options.set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
    // The header list is not copied by libcurl and must live until the transfer ends.
    // CURLOPT_TIMEOUT limits the whole exchange, connecting included. Redirects are not followed,
    // so a 3xx reply reaches the caller as it is, and NOSIGNAL keeps timeouts from raising signals
    // in a threaded program.
    options.set(CURLOPT_URL, request.url.c_str())
        .set(CURLOPT_CUSTOMREQUEST, request.method.c_str())
        .set(CURLOPT_HTTPHEADER, headerList.get())
        .set(CURLOPT_WRITEFUNCTION, &appendResponseBody)
        .set(CURLOPT_WRITEDATA, static_cast<void*>(&response.body))
        .set(CURLOPT_HEADERFUNCTION, &collectResponseHeader)
        .set(CURLOPT_HEADERDATA, static_cast<void*>(&responseHeaders))
        .set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connectTimeoutSeconds))
        .set(CURLOPT_TIMEOUT, static_cast<long>(request.timeoutSeconds))
        .set(CURLOPT_NOSIGNAL, 1L)
        .set(CURLOPT_FOLLOWLOCATION, 0L)
        .set(CURLOPT_USERAGENT, kClientUserAgent.data());
    if (!request.body.empty()) {
        // CURLOPT_POSTFIELDS keeps only the pointer, so the body must not change before the
        // transfer is over. The explicit size allows zero bytes in it, which compressed data can
        // contain. This option would make the request a POST; CURLOPT_CUSTOMREQUEST keeps the
        // chosen method.
        options.set(CURLOPT_POSTFIELDS, request.body.data())
            .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    if (options.result() != CURLE_OK) {
        response.error = curl_easy_strerror(options.result());
        return;
    }

    const CURLcode result = curl_easy_perform(handle.get());
    // `ok` says that the transfer completed, not that the server agreed: a 404 reply has `ok` true
    // and status 404.
    response.ok = result == CURLE_OK;
    if (!response.ok) response.error = curl_easy_strerror(result);

    // Read even after a failed transfer, so a reply that broke off midway still shows its status
    // and content type.
    long status = 0;
    if (curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
        response.status = static_cast<std::int32_t>(status);
    }
    const char* contentType = nullptr;
    if (curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType != nullptr) {
        response.contentType = contentType;
    }
    if (!response.ok) return;

    // The lower-case key matches because collectResponseHeader lower-cases names. libcurl was not
    // asked to decode anything itself, so the body is still as it was sent.
    const auto encoding = responseHeaders.find("content-encoding");
    if (encoding == responseHeaders.end() || isIdentityEncoding(encoding->second)) return;
    if (!hasCoding(codingList(encoding->second), "br")) {
        response.ok = false;
        response.error = kUnsupportedResponseEncodingError;
        return;
    }
    // Decoding goes into a separate string, so after a failure the body still holds the encoded
    // bytes, with `ok` false.
    std::string decoded;
    if (!brotliDecodeBody(response.body, decoded)) {
        response.ok = false;
        response.error = kResponseDecodeError;
        return;
    }
    response.body = std::move(decoded);
}

}  // namespace

HttpClientResponse sendHttpRequest(const HttpClientRequest& request) {
    HttpClientResponse response;
    try {
        HttpClientRequest working;
        // The inner handler keeps the message of a target that cannot be resolved; anything thrown
        // later gets the general error below.
        try {
            working = resolveApiTarget(request);
        } catch (const std::exception& failure) {
            response.error = failure.what();
            return response;
        }
        exchange(working, response);
    } catch (...) {
        // Starts from a fresh response so that a body or status filled in before the exception is
        // not returned with the error.
        response = HttpClientResponse{};
        response.error = kClientUnavailableError;
    }
    return response;
}

}  // namespace tarnwick::server
