#pragma once

// The one-time setup code of the first dashboard password: the proof that
// whoever sets it can read the installation owner's files. While no password
// is set the serving process keeps a fresh code in
// <dataRoot>/data/dashboard-setup.json ({"setupCode":"<64 lower-case hex>"},
// a private file); `tarnwick-server dashboard` hands it to the browser in the
// fragment of dashboard.html, and the boot sends it back only in the
// X-Tarnwick-Setup-Code header. The file is the only place the code lives:
// removing it forgets the code. The code is a secret: no reply, log line or
// error message carries it.
//
// None of these functions locks anything; the serving process calls them
// with the store's lock held (or before the store is shared).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::server {

// Where the code file lives under the data root.
inline constexpr std::string_view kDashboardSetupRelativePath = "data/dashboard-setup.json";
// The request header that carries the code (lower case, as headerValue takes it).
inline constexpr std::string_view kSetupCodeHeader = "x-tarnwick-setup-code";
// A code is randomToken32: 64 lower-case hex characters.
inline constexpr std::size_t kSetupCodeLength = 64;
// Largest code file that is read, in bytes; a larger one holds no code.
inline constexpr std::size_t kMaxSetupCodeFileBytes = 4096;

// The code of the file, or std::nullopt when there is no file or it does not
// hold exactly {"setupCode":"<64 lower-case hex>"} as its `setupCode`.
// Throws ConfigError "<private-file message>: data/dashboard-setup.json" when
// something is there that may not be used as private state (a link, another
// user's file, a file open to others).
std::optional<std::string> readDashboardSetupCode(const std::filesystem::path& dataRoot);

// Writes a fresh code (randomToken32) over the file with writePrivateFile
// and returns it. Throws ConfigError "<private-file message>:
// data/dashboard-setup.json" when the file cannot be written (the old file,
// if any, is left as it was), std::runtime_error when no random bytes come.
std::string writeNewDashboardSetupCode(const std::filesystem::path& dataRoot);

// The code of a well-formed, usable file, kept as it is so that a page
// written earlier stays valid; otherwise (no file, an ill-formed one, one
// that may not be used) a fresh one written as writeNewDashboardSetupCode.
// Throws as writeNewDashboardSetupCode.
std::string ensureDashboardSetupCode(const std::filesystem::path& dataRoot);

// Removes the file; nothing happens when there is none. Throws
// std::runtime_error "Cannot remove the dashboard setup code" when it is
// there and cannot be removed.
void removeDashboardSetupCode(const std::filesystem::path& dataRoot);

// Whether `presented` is the current code of the file (constant-time
// comparison; an empty or absent code never matches). A file that cannot be
// used counts as no code. Never throws for the file's state.
bool isCurrentDashboardSetupCode(const std::filesystem::path& dataRoot, std::string_view presented);

}  // namespace tarnwick::server
