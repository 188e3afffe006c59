/*
 * Answers a dashboard request by turning its path into a table key, fetching the stored gzip bytes
 * through a lookup function and wrapping them in a reply. Method and path are checked before the
 * lookup, and the tag comparison comes before any inflating, so a client with a current copy costs
 * no decompression. The code keeps no state of its own between calls; the asset pointers belong to
 * the loaded library and their bytes are copied into the reply.
 */
#include "server/http/dashboard_responder.h"

#include <zlib.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "server/core/compression.h"
#include "server/core/config_error.h"
#include "server/http/request_helpers.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kMethodNotAllowedBody = R"({"ok":false,"code":"method_not_allowed"})";
constexpr std::string_view kRefusedPathBody = R"({"ok":false})";
constexpr std::string_view kAssetNotFoundBody = R"({"ok":false,"code":"asset_not_found"})";
constexpr std::string_view kAssetUnreadableBody = R"({"ok":false,"code":"dashboard_asset_unreadable"})";
constexpr std::string_view kImmutableCache = "public, max-age=31536000, immutable";

// The trailing slash in the prefix matters: "/dashboard/x.js" is the page, while "/dashboards"
// goes to the lookup as an ordinary asset path.
bool isPageRoute(std::string_view path) {
    return path == "/" || path == "/login" || path == "/dashboard" || path.starts_with("/dashboard/");
}

// Nothing is decoded, so an escape could only smuggle a name past the lookup.
// A page route never reaches the lookup (it is always the page), and the
// dashboard escapes ids in its own links ("/dashboard/.../ada%40harbour"),
// so there "%" is allowed; "..", backslashes and NULs are refused everywhere.
bool refusedPath(std::string_view path) {
    return path.find("..") != std::string_view::npos ||
           (path.find('%') != std::string_view::npos && !isPageRoute(path)) ||
           path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos;
}

std::string assetPathFor(const std::string& path) {
    if (isPageRoute(path)) return std::string(kDashboardPagePath);
    return path;
}

}  // namespace

std::string inflateDashboardAsset(const unsigned char* data, std::size_t size) {
    // avail_in is a uInt, so a larger size would be cut short by the cast below.
    if (size > UINT_MAX) throw ConfigError("Corrupt dashboard asset");
    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) throw ConfigError("Cannot decode dashboard resource");
    // Created only after inflateInit2 succeeded, so inflateEnd runs on every later exit, including
    // the throws.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, &inflateEnd);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);

    std::string body;
    unsigned char step[kDashboardInflateStepBytes];
    int result = Z_OK;
    do {
        stream.next_out = step;
        stream.avail_out = sizeof step;
        result = inflate(&stream, Z_NO_FLUSH);
        // Append only what this step produced: 20000 bytes of content arrive as 16384 and then
        // 3616.
        body.append(reinterpret_cast<const char*>(step), sizeof step - stream.avail_out);
        // Checked after each step, so the body passes the bound by at most one step before the
        // throw.
        if (body.size() > kDashboardMaxInflatedBytes) throw ConfigError("Dashboard asset exceeds bound");
    } while (result == Z_OK);
    // Truncated or empty input ends here too: inflate can make no progress, returns Z_BUF_ERROR
    // and leaves the loop.
    if (result != Z_STREAM_END) throw ConfigError("Corrupt dashboard asset");
    return body;
}

HttpResponse serveDashboardAsset(DashboardFindFunction find, const HttpRequest& request) {
    if (request.method != "GET" && request.method != "HEAD") {
        return jsonResponse(405, std::string(kMethodNotAllowedBody));
    }
    // Must precede the lookup, which takes a C string and would see only the part before a NUL.
    if (refusedPath(request.path)) return jsonResponse(404, std::string(kRefusedPathBody));

    const std::string assetPath = assetPathFor(request.path);
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    const char* contentType = nullptr;
    const char* digest = nullptr;
    if (find(assetPath.c_str(), &data, &size, &contentType, &digest) != 1) {
        return jsonResponse(404, std::string(kAssetNotFoundBody));
    }
    // The strings built below from contentType and digest need non-null pointers.
    if (data == nullptr || contentType == nullptr || digest == nullptr) {
        std::fputs("Dashboard asset could not be served: incomplete table row\n", stderr);
        return jsonResponse(500, std::string(kAssetUnreadableBody));
    }

    HttpResponse response;
    response.status = 200;
    response.contentType = contentType;
    const std::string etag = "\"" + std::string(digest) + "\"";
    response.headers["ETag"] = etag;
    response.headers["Vary"] = "Accept-Encoding";
    // The page is never stored, so a browser fetches it anew; other assets may be kept for
    // 31536000 seconds, which is 365 days.
    response.headers["Cache-Control"] = assetPath == kDashboardPagePath ? "no-store" : std::string(kImmutableCache);
    response.headers["Referrer-Policy"] = "no-referrer";
    response.headers["X-Frame-Options"] = "DENY";
    response.headers["Content-Security-Policy"] = std::string(kDashboardContentSecurityPolicy);

    // The quotes are part of the comparison, so an empty header value cannot match; a list of tags
    // or a W/ prefix does not match either and gets the full reply.
    if (headerValue(request, "if-none-match") == etag) {
        response.status = 304;
        response.body.clear();
        return response;
    }

    if (headerValue(request, "accept-encoding").find("gzip") != std::string::npos) {
        response.headers["Content-Encoding"] = "gzip";
        response.body.assign(reinterpret_cast<const char*>(data), size);
    } else {
        try {
            response.body = inflateDashboardAsset(data, size);
        } catch (const ConfigError& error) {
            // Only a damaged table gets here (the library file is pinned); the
            // client gets a plain server error rather than a request refusal.
            std::fprintf(stderr, "Dashboard asset could not be served: %s\n", error.what());
            // A fresh reply drops the headers gathered so far, so the error does not carry the
            // immutable cache rule.
            return jsonResponse(500, std::string(kAssetUnreadableBody));
        }
    }

    if (request.method == "HEAD") {
        // Set before the body is cleared; serializeResponse leaves out its own length when this
        // exact key is present.
        response.headers["Content-Length"] = std::to_string(response.body.size());
        response.body.clear();
    }
    return response;
}

HttpResponse serveDashboardAsset(const DashboardLibrary& library, const HttpRequest& request) {
    return serveDashboardAsset(library.findFunction(), request);
}

}  // namespace tarnwick::server
