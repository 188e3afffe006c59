#pragma once

// Binding of the dashboard resource library: the shared library beside the
// executable that carries the browser dashboard as a table of gzip assets.
// The file is opened once, hashed through that descriptor, compared with the
// digest pinned at build time, and loaded from the same descriptor, so the
// bytes checked are the bytes loaded.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick::server {

// File name of the library in the executable's folder.
inline constexpr std::string_view kDashboardLibraryFileName = "libtarnwick-dashboard.so";
// Largest accepted library file; a file of exactly this size is accepted.
inline constexpr std::uint64_t kDashboardLibraryMaxBytes = 134217728;
// The only interface version this server accepts.
inline constexpr int kDashboardAcceptedAbi = 1;

// The library's two exports, by their unmangled names.
inline constexpr const char* kDashboardAbiSymbol = "tarnwick_dashboard_abi";
inline constexpr const char* kDashboardFindSymbol = "tarnwick_dashboard_find";

// SHA-256 of the library file built with this server, 64 lower-case hex
// characters and a NUL. Defined by a unit the build generates from the final
// library file (target tarnwick_dashboard_digest, linked into the program).
extern const char dashboardLibraryDigest[65];

// Signatures of the exports. find: path in (NUL-terminated, compared exactly);
// on a hit writes data, size, content type and digest and returns 1; on a miss
// returns 0 and writes nothing. Everything written points into the library's
// static read-only data, valid while the library stays loaded.
using DashboardAbiFunction = int (*)();
using DashboardFindFunction = int (*)(const char* path, const unsigned char** data, std::size_t* size,
                                      const char** contentType, const char** digest);

// One asset as the library hands it out. The pointers are not owned: they stay
// valid while the DashboardLibrary that produced them exists.
struct DashboardAsset {
    const unsigned char* data = nullptr;  // one complete gzip member of `size` bytes
    std::size_t size = 0;
    const char* contentType = nullptr;  // sent unchanged as the reply's content type
    const char* digest = nullptr;       // SHA-256 hex of the decompressed content
};

// The loaded library with its lookup. Neither copied nor moved: every instance
// that exists holds a loaded library and a non-null lookup, released by the
// destructor. After construction it is read-only, so worker threads may look
// assets up at the same time without a lock.
class DashboardLibrary {
public:
    // Binds kDashboardLibraryFileName in `executableFolder` against the pinned
    // dashboardLibraryDigest. Throws ConfigError, first failing step wins:
    //   "Dashboard resource library is missing or invalid"  (missing, not a
    //       regular file, a symbolic link, or larger than kDashboardLibraryMaxBytes)
    //   "Dashboard library does not match this server release" (SHA-256 differs;
    //       also an empty or unreadable file)
    //   "Cannot load dashboard resource library" (the dynamic loader refused it)
    //   "Dashboard resource ABI mismatch" (an export is missing or the ABI
    //       function does not return kDashboardAcceptedAbi; unloaded first)
    // A regular file that cannot be opened counts as unreadable (digest
    // mismatch); a socket or device of that name as not a regular file. A
    // file-system error other than "not found" while inspecting the path (for
    // example a folder that cannot be searched) is raised as std::system_error.
    // Declared here, defined in its own unit so that only the program, which
    // links tarnwick_dashboard_digest, needs the pinned digest.
    static DashboardLibrary load(const std::filesystem::path& executableFolder);

    // The same steps for the file `fileName` in `folder`, checked against
    // `expectedDigest` (64 lower-case hex characters). For tests and tools.
    static DashboardLibrary load(const std::filesystem::path& folder, std::string_view fileName,
                                 std::string_view expectedDigest);

    DashboardLibrary(const DashboardLibrary&) = delete;
    DashboardLibrary& operator=(const DashboardLibrary&) = delete;
    DashboardLibrary(DashboardLibrary&&) = delete;
    DashboardLibrary& operator=(DashboardLibrary&&) = delete;

    // Unloads the library. No pointer handed out by find may be used afterwards.
    ~DashboardLibrary();

    // The library's lookup, never null. Safe to call from several threads.
    DashboardFindFunction findFunction() const noexcept { return find_; }

    // Looks up `path` exactly (case-sensitive, no normalisation). A path holding
    // a NUL byte never matches. Returns true and fills `asset` on a hit; on a
    // miss returns false and leaves `asset` unchanged.
    bool findAsset(const std::string& path, DashboardAsset& asset) const;

private:
    DashboardLibrary(const std::filesystem::path& folder, std::string_view fileName, std::string_view expectedDigest);

    void* module_ = nullptr;
    DashboardFindFunction find_ = nullptr;
};

}  // namespace tarnwick::server
