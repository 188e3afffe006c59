#pragma once

// Owner-only folders and files on POSIX: the operating-system seam behind
// the private-state functions of server/core. Results are status values;
// the caller turns them into its own messages. Thread-safe except for the
// fault hook, which tests set while no other thread writes.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::server::platform {

enum class PrivateDirectoryStatus {
    ok,
    linked,         // the folder itself is a symbolic link
    notOwned,       // owned by a user other than geteuid()
    cannotProtect,  // opening it or chmod 0700 failed
};

// mkdir -p (the innermost folder created 0700), then opens the folder with
// O_NOFOLLOW, checks its owner and sets mode 0700 through the descriptor.
// Throws std::filesystem::filesystem_error when the chain cannot be created.
[[nodiscard]] PrivateDirectoryStatus makePrivateDirectory(const std::filesystem::path& folder);

enum class PrivateFileStatus {
    ok,
    missing,     // nothing at the path (or a parent is not a folder)
    notRegular,  // a link, a folder or another kind of file
    notPrivate,  // foreign owner or group/other mode bits
    unreadable,  // cannot be opened, examined or read
};

struct PrivateFileRead {
    PrivateFileStatus status = PrivateFileStatus::unreadable;
    bool tooLarge = false;  // more than maxBytes bytes; `bytes` is empty then
    std::string bytes;
};

// Opens the file once with O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_NONBLOCK, checks
// it through fstat (regular, owner geteuid(), (mode & 077) == 0) and, when
// it passes, reads the content through the same descriptor; a file holding
// more than maxBytes bytes gives tooLarge. With readContent false only the
// checks run. A path that cannot be opened but holds something other than a
// regular file (a socket) is notRegular, not unreadable.
PrivateFileRead readPrivateFile(const std::filesystem::path& file, std::size_t maxBytes, bool readContent = true);

// The whole content of a file opened with O_RDONLY|O_CLOEXEC|O_NONBLOCK (links
// followed, no checks); std::nullopt when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::filesystem::path& file);

// Whether the folder lies on a file system mounted read-only (statvfs
// ST_RDONLY). False when it cannot be examined. Never throws.
bool onReadOnlyFileSystem(const std::filesystem::path& folder) noexcept;

enum class ReplaceStatus {
    ok,
    cannotCreate,  // the temporary could not be created
    cannotCommit,  // write, fsync, rename or the folder fsync failed
};

// Where a forced failure strikes in replaceFileAtomically (tests only).
enum class ReplaceFault { none, create, write, fsync, rename, folderSync };

// Makes the next replaceFileAtomically calls fail at `fault` until reset
// with ReplaceFault::none.
void setReplaceFaultForTesting(ReplaceFault fault);

// Writes `bytes` to "<target>.writing-<tempSuffix>" created with
// O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC mode 0600, loops until all is
// written, fsyncs, renames it over the target and fsyncs the target's folder.
// The temporary is removed on every failure; when that removal fails the
// removal's std::filesystem::filesystem_error is thrown. The writer holds an
// exclusive flock on its temporary from creation to rename; after a
// successful replacement, the temporaries of `target` that a killed writer
// left behind (unlocked "<target>.writing-<64 hex>" files of this user) are
// removed.
[[nodiscard]] ReplaceStatus replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                                  std::string_view tempSuffix);

}  // namespace tarnwick::server::platform
