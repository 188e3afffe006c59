#pragma once

// Serves the browser dashboard's static assets out of the dashboard library:
// page routes answer the single HTML page, every other path is looked up as
// stored. Replies carry fixed security and cache headers and an entity tag;
// gzip-capable clients get the stored bytes unchanged, others the inflated
// content.

#include <cstddef>
#include <string>
#include <string_view>

#include "server/http/dashboard_library.h"
#include "server/http/http_message.h"

namespace tarnwick::server {

// The page answered for "/", "/login", "/dashboard" and "/dashboard/...".
inline constexpr std::string_view kDashboardPagePath = "/index.html";
// Output offered to the decompressor per step.
inline constexpr std::size_t kDashboardInflateStepBytes = 16384;
// Largest decompressed reply body; a body of exactly this size is accepted.
inline constexpr std::size_t kDashboardMaxInflatedBytes = 33554432;
// Content-Security-Policy of every asset reply.
inline constexpr std::string_view kDashboardContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'self'; form-action 'self'; "
    "object-src 'none'";

// Answers one dashboard request. Never throws for request content:
//   method other than exactly "GET"/"HEAD"      -> 405 {"ok":false,"code":"method_not_allowed"}
//   path holding "..", "%", a backslash or NUL  -> 404 {"ok":false}
//   no such asset                               -> 404 {"ok":false,"code":"asset_not_found"}
//   stored asset cannot be inflated             -> 500 {"ok":false,"code":"dashboard_asset_unreadable"}
// Otherwise 200 (or 304 on an exactly matching If-None-Match) with the headers
// ETag, Vary, Cache-Control, Referrer-Policy, X-Frame-Options and
// Content-Security-Policy; Content-Encoding "gzip" when the client's
// Accept-Encoding contains "gzip"; for HEAD an explicit Content-Length and an
// empty body. Takes no lock; safe on several worker threads at once.
HttpResponse serveDashboardAsset(const DashboardLibrary& library, const HttpRequest& request);

// The same over a bare lookup function with the library's find signature
// (never null). Tests pass their own tables here.
HttpResponse serveDashboardAsset(DashboardFindFunction find, const HttpRequest& request);

// Inflates one stored gzip member (window bits 31) in kDashboardInflateStepBytes
// steps. Returns the content. Throws ConfigError "Cannot decode dashboard
// resource" when the decompressor cannot start, "Dashboard asset exceeds bound"
// when the content grows past kDashboardMaxInflatedBytes, and "Corrupt dashboard
// asset" when the data is not one complete gzip stream. Bytes after the end of
// the first member are ignored.
std::string inflateDashboardAsset(const unsigned char* data, std::size_t size);

}  // namespace tarnwick::server
