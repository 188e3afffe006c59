#include "server/platform/private_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "server/platform/descriptor.h"

namespace tarnwick::server::platform {
namespace {

std::atomic<ReplaceFault> replaceFault{ReplaceFault::none};

bool faultAt(ReplaceFault step) { return replaceFault.load(std::memory_order_relaxed) == step; }

enum class ReadOutcome { complete, tooLarge, failed };

// Reads the descriptor to its end into `bytes`, stopping as soon as more than
// maxBytes bytes have arrived (so a file that grew after fstat, or a device
// without an end, is still caught).
ReadOutcome readAll(int fd, std::size_t maxBytes, std::string& bytes) {
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ReadOutcome::failed;
        }
        if (n == 0) return ReadOutcome::complete;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > maxBytes) return ReadOutcome::tooLarge;
    }
}

bool syncFolder(const std::filesystem::path& folder) {
    Descriptor fd(openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return false;
    return ::fsync(fd.get()) == 0;
}

constexpr std::string_view kTemporaryMarker = ".writing-";
constexpr std::size_t kTemporarySuffixLength = 64;
// How often a writer creates its temporary again after a cleaner removed it
// between its creation and its lock.
constexpr int kTemporaryCreateAttempts = 8;

bool isTemporarySuffix(std::string_view text) {
    return text.size() == kTemporarySuffixLength &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Creates the temporary and takes the exclusive flock that marks it as being
// written; a temporary whose lock can be taken has no living writer. When a
// cleaner removed the new file before the lock was taken (it has no link any
// more), it is created again.
int createLockedTemporary(const std::filesystem::path& temporary) {
    for (int attempt = 0; attempt < kTemporaryCreateAttempts; ++attempt) {
        Descriptor fd(openRetrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) return -1;
        int locked;
        do {
            locked = ::flock(fd.get(), LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat st {};
        if (locked != 0 || ::fstat(fd.get(), &st) != 0) {
            fd.reset();
            (void)::unlink(temporary.c_str());
            return -1;
        }
        if (st.st_nlink > 0) return fd.release();
    }
    return -1;
}

// Removes the temporaries that earlier replacements of `target` left behind
// when their process was killed between creating and renaming them: regular
// files of this user named "<target>.writing-" and 64 hex digits whose lock
// can be taken at once. A temporary being written is locked by its writer
// and stays. Failures are ignored: a temporary that cannot be removed now is
// tried again after the next replacement.
void removeAbandonedTemporaries(const std::filesystem::path& target) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::string prefix = target.filename().string() + std::string(kTemporaryMarker);
    Descriptor directory(openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!directory.valid()) return;
    const int listed = ::fcntl(directory.get(), F_DUPFD_CLOEXEC, 0);
    if (listed < 0) return;
    DIR* entries = ::fdopendir(listed);
    if (entries == nullptr) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(prefix) || !isTemporarySuffix(name.substr(prefix.size()))) continue;
        Descriptor fd(::openat(directory.get(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        (void)::unlinkat(directory.get(), entry->d_name, 0);
    }
    ::closedir(entries);
}

}  // namespace

PrivateDirectoryStatus makePrivateDirectory(const std::filesystem::path& given) {
    // A trailing "/" would make lstat and open follow a link at the folder.
    std::string text = given.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::filesystem::path folder(text);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return PrivateDirectoryStatus::linked;
    } else {
        // Parents keep the process umask; the folder itself is created 0700.
        const std::filesystem::path parent = folder.parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::filesystem::filesystem_error("Cannot create directory", folder,
                                                    std::error_code(errno, std::generic_category()));
        }
    }
    Descriptor fd(openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP) return PrivateDirectoryStatus::linked;
        if (errno == ENOTDIR) {
            throw std::filesystem::filesystem_error("Not a directory", folder,
                                                    std::error_code(ENOTDIR, std::generic_category()));
        }
        return PrivateDirectoryStatus::cannotProtect;
    }
    if (::fstat(fd.get(), &st) != 0) return PrivateDirectoryStatus::cannotProtect;
    if (st.st_uid != ::geteuid()) return PrivateDirectoryStatus::notOwned;
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return PrivateDirectoryStatus::cannotProtect;
    }
    return PrivateDirectoryStatus::ok;
}

PrivateFileRead readPrivateFile(const std::filesystem::path& file, std::size_t maxBytes, bool readContent) {
    PrivateFileRead result;
    // O_NONBLOCK keeps a FIFO planted at the path from blocking the open.
    Descriptor fd(openRetrying(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            result.status = PrivateFileStatus::missing;
        } else if (error == ELOOP) {
            result.status = PrivateFileStatus::notRegular;
        } else {
            // Some kinds of file cannot be opened at all (a socket gives ENXIO);
            // what is there is still no regular file, whatever the error says.
            struct stat st {};
            const bool other = ::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
            result.status = other ? PrivateFileStatus::notRegular : PrivateFileStatus::unreadable;
        }
        return result;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        result.status = PrivateFileStatus::unreadable;
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.status = PrivateFileStatus::notRegular;
        return result;
    }
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        result.status = PrivateFileStatus::notPrivate;
        return result;
    }
    result.status = PrivateFileStatus::ok;
    if (!readContent) return result;

    std::string bytes;
    switch (readAll(fd.get(), maxBytes, bytes)) {
        case ReadOutcome::complete: result.bytes = std::move(bytes); break;
        case ReadOutcome::tooLarge: result.tooLarge = true; break;
        case ReadOutcome::failed: result.status = PrivateFileStatus::unreadable; break;
    }
    return result;
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    Descriptor fd(openRetrying(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    std::string bytes;
    if (readAll(fd.get(), bytes.max_size(), bytes) != ReadOutcome::complete) return std::nullopt;
    return bytes;
}

void setReplaceFaultForTesting(ReplaceFault fault) { replaceFault.store(fault, std::memory_order_relaxed); }

ReplaceStatus replaceFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                    std::string_view tempSuffix) {
    std::filesystem::path temporary = target;
    temporary += kTemporaryMarker;
    temporary += std::string(tempSuffix);

    Descriptor fd(faultAt(ReplaceFault::create) ? -1 : createLockedTemporary(temporary));
    if (!fd.valid()) return ReplaceStatus::cannotCreate;
    // A second descriptor of the same open file keeps the writer's lock until
    // the rename is done, past the checked close of the first.
    Descriptor lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));

    auto discard = [&]() {
        fd.reset();
        std::error_code error;
        std::filesystem::remove(temporary, error);
        lock.reset();
        if (error) throw std::filesystem::filesystem_error("Cannot remove temporary file", temporary, error);
        return ReplaceStatus::cannotCommit;
    };

    if (!lock.valid()) return discard();
    if (faultAt(ReplaceFault::write) || writeAllBytes(fd.get(), bytes) != 0) return discard();
    if (faultAt(ReplaceFault::fsync) || ::fsync(fd.get()) != 0) return discard();
    if (!fd.reset()) return discard();
    if (faultAt(ReplaceFault::rename) || ::rename(temporary.c_str(), target.c_str()) != 0) {
        return discard();
    }
    lock.reset();
    // The new content is in place; a folder sync failure means the rename may
    // not survive a crash, which the caller must hear about.
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    if (faultAt(ReplaceFault::folderSync) || !syncFolder(folder)) return ReplaceStatus::cannotCommit;
    removeAbandonedTemporaries(target);
    return ReplaceStatus::ok;
}

bool onReadOnlyFileSystem(const std::filesystem::path& folder) noexcept {
    struct statvfs mounted {};
    return ::statvfs(folder.c_str(), &mounted) == 0 && (mounted.f_flag & ST_RDONLY) != 0;
}

}  // namespace tarnwick::server::platform
