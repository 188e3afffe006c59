#include "server/http/dashboard_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include <openssl/evp.h>

#include "server/core/config_error.h"
#include "server/core/digest.h"
#include "server/core/text_helpers.h"
#include "server/platform/descriptor.h"

namespace tarnwick::server {
namespace {

constexpr const char* kMissingOrInvalid = "Dashboard resource library is missing or invalid";
constexpr const char* kDigestMismatch = "Dashboard library does not match this server release";
constexpr const char* kCannotLoad = "Cannot load dashboard resource library";
constexpr const char* kAbiMismatch = "Dashboard resource ABI mismatch";

// Bytes read per call while hashing the file.
constexpr std::size_t kHashReadBytes = 1 << 16;

// SHA-256 hex of the file behind `fd`, read from its start to its end. Returns
// an empty text when the file cannot be read to its end or holds more than the
// accepted bound, which can then never equal a digest.
std::string hashDescriptor(int fd) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kHashReadBytes]);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.get(), kHashReadBytes, static_cast<off_t>(total));
        if (got < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        if (total > kDashboardLibraryMaxBytes) return {};
        if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(got)) != 1) return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
    return hexEncode(digest, length);
}

}  // namespace

DashboardLibrary::DashboardLibrary(const std::filesystem::path& folder, std::string_view fileName,
                                   std::string_view expectedDigest) {
    const std::filesystem::path path = std::filesystem::absolute(folder) / std::filesystem::path(fileName);

    // Shape: one descriptor, opened without following a final link and without
    // blocking on a special file, inspected and then hashed and loaded through
    // itself, so nothing can swap the file between the checks and the load.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR || error == ELOOP) throw ConfigError(kMissingOrInvalid);
        // The open failed for another reason: what the file is decides. A socket
        // or device of that name is not a library; a regular file that cannot be
        // opened has no bytes to match the pinned digest. Only a failure to even
        // inspect the path is reported as the file-system error itself.
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0) {
            const int inspectError = errno;
            if (inspectError == ENOENT || inspectError == ENOTDIR) throw ConfigError(kMissingOrInvalid);
            throw std::system_error(inspectError, std::generic_category(), "stat " + path.string());
        }
        if (!S_ISREG(named.st_mode) || static_cast<std::uint64_t>(named.st_size) > kDashboardLibraryMaxBytes) {
            throw ConfigError(kMissingOrInvalid);
        }
        throw ConfigError(kDigestMismatch);
    }
    const platform::Descriptor file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw std::system_error(errno, std::generic_category(), "fstat " + path.string());
    }
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kDashboardLibraryMaxBytes) {
        throw ConfigError(kMissingOrInvalid);
    }

    // Identity: the bytes behind the descriptor against the pinned digest.
    if (!constantTimeEquals(hashDescriptor(fd), expectedDigest)) throw ConfigError(kDigestMismatch);

    // Load the same open file.
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    void* module = ::dlopen(procPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw ConfigError(kCannotLoad);

    auto* abi = reinterpret_cast<DashboardAbiFunction>(::dlsym(module, kDashboardAbiSymbol));
    auto* find = reinterpret_cast<DashboardFindFunction>(::dlsym(module, kDashboardFindSymbol));
    if (abi == nullptr || find == nullptr || abi() != kDashboardAcceptedAbi) {
        ::dlclose(module);
        throw ConfigError(kAbiMismatch);
    }
    module_ = module;
    find_ = find;
}

DashboardLibrary DashboardLibrary::load(const std::filesystem::path& folder, std::string_view fileName,
                                        std::string_view expectedDigest) {
    return DashboardLibrary(folder, fileName, expectedDigest);
}

DashboardLibrary::~DashboardLibrary() {
    if (module_ != nullptr) ::dlclose(module_);
}

bool DashboardLibrary::findAsset(const std::string& path, DashboardAsset& asset) const {
    if (path.find('\0') != std::string::npos) return false;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    const char* contentType = nullptr;
    const char* digest = nullptr;
    if (find_(path.c_str(), &data, &size, &contentType, &digest) != 1) return false;
    asset.data = data;
    asset.size = size;
    asset.contentType = contentType;
    asset.digest = digest;
    return true;
}

}  // namespace tarnwick::server
