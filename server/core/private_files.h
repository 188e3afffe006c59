#pragma once

// Owner-only folders and files under the data root.
//
// All functions here take no locks, keep no state and may run on any thread.
// Failures of protectPrivateDirectory, verifyPrivateFile, writePrivateFile
// and readPrivateFileText are ConfigError with fixed English messages; those
// of the file checks and "Cannot protect private directory" are followed by
// " (<path>)".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::server {

// Largest payload writePrivateFile accepts (exclusive), in bytes.
inline constexpr std::uint64_t kMaxPrivateFileBytes = std::uint64_t{1} << 32;

// Infix of the temporary file written next to a target by writePrivateFile:
// "<target>.writing-<64 lower-case hex>".
inline constexpr std::string_view kPrivateTempInfix = ".writing-";

// Creates the folder (and missing parents) and makes it owner-only (0700).
// Applied on every call, so it repairs a folder whose mode was widened.
// Throws ConfigError "Refusing linked private directory" when the folder is
// a symbolic link, "Cannot protect private directory" when it is owned by
// another user or its mode cannot be set; std::filesystem::filesystem_error
// when the folder chain cannot be created (for example a file is in the way).
void protectPrivateDirectory(const std::filesystem::path& folder);

// Returns normally when the file may be used as private state: a regular
// file (not a symbolic link), owned by the effective user, with no group or
// other mode bits. Throws ConfigError:
//   "Invalid private file"  missing, a folder, a link or another kind;
//   "Cannot verify private file permissions"  the file cannot be examined;
//   "Private file grants access to another principal"  foreign owner or
//       group/other mode bits.
// Checking and then opening by name can race; use readPrivateFileText when
// the content is wanted.
void verifyPrivateFile(const std::filesystem::path& file);

// Opens the file once (no link following), applies the checks of
// verifyPrivateFile to that open descriptor with the same messages, then
// reads through the same descriptor. Returns the whole content, or
// std::nullopt when the file holds more than maxBytes bytes (the caller
// names that failure). Throws ConfigError as verifyPrivateFile, and
// "Cannot verify private file permissions" when reading fails.
std::optional<std::string> readPrivateFileText(const std::filesystem::path& file, std::size_t maxBytes);

// What readPrivateFileIfPresent found at a path.
struct PrivateFileText {
    bool present = false;   // false: nothing was there when the file was opened
    bool tooLarge = false;  // more than maxBytes bytes; `text` is empty then
    std::string text;       // the whole content when present and not too large
};

// As readPrivateFileText, but a path where nothing exists at the moment of
// the one open (or whose folder chain ends before it) is reported as absent
// instead of "Invalid private file", so that "exists?" and "read" cannot
// race against a file being deleted. Throws ConfigError as
// readPrivateFileText for everything that is there but may not be used.
PrivateFileText readPrivateFileIfPresent(const std::filesystem::path& file, std::size_t maxBytes);

// Replaces the file atomically with exactly `bytes`: protects the parent
// folder, writes "<target>.writing-<randomToken32>" (created exclusively,
// mode 0600), syncs it, renames it over the target and syncs the folder.
// A reader sees either the old or the new content, never a partial file.
// Throws the errors of protectPrivateDirectory for the parent, ConfigError
// "Refusing linked private file" when the target is a symbolic link
// (nothing written), "Cannot create private file" when the temporary cannot
// be created, "Cannot commit private file" when writing, syncing or the
// rename fails or the payload is 4 GiB or more. The temporary is removed on
// every failure; when that removal itself fails its filesystem_error is
// thrown instead.
void writePrivateFile(const std::filesystem::path& file, std::string_view bytes);

// The per-user product folder (.../Tarnwick under the user's data folder:
// $XDG_DATA_HOME when absolute, else $HOME/.local/share, else the passwd
// home + /.local/share). Nothing is created.
// Throws ConfigError "Cannot resolve local application data".
std::filesystem::path localAppDataFolder();

// The whole file as bytes, unchanged; "" when it cannot be opened. No size
// limit, no privacy checks. Never throws for an unopenable file.
std::string readFileText(const std::filesystem::path& file);

// The status of the path itself (a final link is not followed). A path that
// does not exist, or whose folder chain ends in something other than a
// folder, gives the status the file system reports for it (not found).
// Throws std::filesystem::filesystem_error(`what`, path, error) for any
// other failure to examine it.
std::filesystem::file_status ownPathStatus(const std::filesystem::path& path, const char* what);

// The path as UTF-8 text. Throws std::filesystem::filesystem_error
// "Cannot convert character sequence" (errc::illegal_byte_sequence) when
// the path bytes are not valid UTF-8.
std::string toUtf8(const std::filesystem::path& path);

}  // namespace tarnwick::server
