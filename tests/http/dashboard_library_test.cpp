// The dashboard library binding against the real library of this build and
// against stand-in libraries built beside it, one per failure.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/core/config_error.h"
#include "server/core/digest.h"
#include "server/http/dashboard_library.h"
#include "tests/http/http_test_support.h"

namespace tarnwick::server {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const fs::path kBinFolder = fs::path(TARNWICK_BINARY_DIR) / "bin";
const fs::path kFakeFolder = fs::path(TARNWICK_BINARY_DIR) / "dashboard" / "fakes";
const fs::path kManifest = fs::path(TARNWICK_BINARY_DIR) / "dashboard" / "assets.manifest";
const fs::path kPinnedDigest = fs::path(TARNWICK_BINARY_DIR) / "dashboard" / "library.sha256";

// Binary mode matters because digests are taken over the result. A file that cannot be opened
// throws, which fails the test instead of hashing an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string fileDigest(const fs::path& path) { return sha256Hex(readFile(path)); }

std::string realDigest() { return fileDigest(kBinFolder / kDashboardLibraryFileName); }

// Turns a load attempt into text that a table of cases can compare. On success the local library
// is destroyed on return, so it does not stay loaded for the next case; exceptions other than
// ConfigError pass through.
std::string loadError(const fs::path& folder, const std::string& name, const std::string& digest) {
    try {
        DashboardLibrary library = DashboardLibrary::load(folder, name, digest);
        return "loaded";
    } catch (const ConfigError& error) {
        return error.what();
    }
}

// The bytes are widened before shifting, since a byte of 0x80 or more shifted by 24 would run into
// the sign bit of int. Bytes 01 02 00 00 give 0x0201, which is 513.
std::uint32_t littleEndian32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// One asset as the manifest records it: digest and contentBytes describe the uncompressed content,
// storedBytes the gzip member in the library.
struct ManifestRow {
    std::string path, contentType, digest;
    std::size_t contentBytes = 0, storedBytes = 0;
};

// Fields are tab-separated in the order path, content type, digest, content size, stored size. A
// missing size leaves an empty string, on which std::stoul throws, so a malformed row fails the
// test.
std::vector<ManifestRow> readManifest() {
    std::vector<ManifestRow> rows;
    std::istringstream lines(readFile(kManifest));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        ManifestRow row;
        std::string content, stored;
        std::getline(fields, row.path, '\t');
        std::getline(fields, row.contentType, '\t');
        std::getline(fields, row.digest, '\t');
        std::getline(fields, content, '\t');
        std::getline(fields, stored, '\t');
        row.contentBytes = std::stoul(content);
        row.storedBytes = std::stoul(stored);
        rows.push_back(row);
    }
    return rows;
}

// Inflates one gzip member with zlib directly; `consumed` is how many input
// bytes the member took up to the end of its deflate stream.
std::string inflateMember(const unsigned char* data, std::size_t size, std::size_t& consumed) {
    z_stream stream{};
    // Negative window bits select raw deflate without header or trailer handling, so decoding
    // stops where the trailer begins and the caller can check those bytes itself.
    EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
    // The 10-byte fixed header is checked by the caller; inflate the raw stream.
    stream.next_in = const_cast<Bytef*>(data + 10);
    // Needs a size of at least 10, otherwise the subtraction wraps around.
    stream.avail_in = static_cast<uInt>(size - 10);
    std::string out;
    int result = Z_OK;
    unsigned char buffer[16384];
    // Every pass offers an empty 16 KiB buffer and keeps the part that was filled. Input that runs
    // out early makes inflate return Z_BUF_ERROR, which ends the loop and fails the check after
    // it.
    while (result == Z_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(result, Z_STREAM_END);
    // With size 100 and 8 bytes left over this is 10 + (90 - 8) = 92, the offset of the trailer.
    consumed = 10 + (size - 10 - stream.avail_in);
    inflateEnd(&stream);
    return out;
}

TEST(DashboardLibraryTest, RealLibraryIsPinnedAndEveryManifestRowIsIntact) {
    const std::string digest = realDigest();
    std::string pinned = readFile(kPinnedDigest);
    while (!pinned.empty() && pinned.back() == '\n') pinned.pop_back();
    EXPECT_EQ(pinned, digest) << "the pinned digest is stale";

    const DashboardLibrary library = DashboardLibrary::load(kBinFolder, std::string(kDashboardLibraryFileName), digest);
    const std::vector<ManifestRow> rows = readManifest();
    ASSERT_FALSE(rows.empty());
    bool sawPage = false;
    // The header expected on each stored member. It has no optional fields, so the deflate data
    // begins at byte 10, where inflateMember starts.
    const unsigned char header[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x13};
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.path);
        sawPage = sawPage || row.path == "/index.html";
        DashboardAsset asset;
        ASSERT_TRUE(library.findAsset(row.path, asset));
        EXPECT_EQ(asset.size, row.storedBytes);
        EXPECT_STREQ(asset.contentType, row.contentType.c_str());
        EXPECT_STREQ(asset.digest, row.digest.c_str());
        // A gzip member has at least a 10-byte header and an 8-byte trailer; the pointer
        // arithmetic below depends on both.
        ASSERT_GE(asset.size, 18u);
        // Compared as strings of explicit length because the header contains zero bytes, at which
        // a C string comparison would stop.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(asset.data), 10),
                  std::string(reinterpret_cast<const char*>(header), 10));
        std::size_t consumed = 0;
        const std::string content = inflateMember(asset.data, asset.size, consumed);
        EXPECT_EQ(content.size(), row.contentBytes);
        EXPECT_EQ(sha256Hex(content), row.digest);
        // Fatal because the trailer is read next, and its eight bytes are in bounds only if that
        // many remain.
        ASSERT_EQ(consumed + 8, asset.size) << "the member must end with exactly its trailer";
        const unsigned char* trailer = asset.data + consumed;
        EXPECT_EQ(littleEndian32(trailer),
                  crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
        EXPECT_EQ(littleEndian32(trailer + 4), static_cast<std::uint32_t>(content.size()));
    }
    EXPECT_TRUE(sawPage);
}

TEST(DashboardLibraryTest, FindMatchesWholePathsExactlyAndWritesNothingOnAMiss) {
    const DashboardLibrary library =
        DashboardLibrary::load(kBinFolder, std::string(kDashboardLibraryFileName), realDigest());
    const DashboardFindFunction find = library.findFunction();
    // A miss must leave these placeholder values alone. The data pointer is compared by address,
    // so writing a different valid pointer would show too.
    const unsigned char sentinelData[1] = {0};
    for (const char* path : {"/", "index.html", "/INDEX.HTML", "/index.html?x=1", "", "/index.htm", "/index.html/"}) {
        SCOPED_TRACE(path);
        const unsigned char* data = sentinelData;
        std::size_t size = 77;
        const char* contentType = "untouched";
        const char* digest = "untouched";
        EXPECT_EQ(find(path, &data, &size, &contentType, &digest), 0);
        EXPECT_EQ(data, sentinelData);
        EXPECT_EQ(size, 77u);
        EXPECT_STREQ(contentType, "untouched");
        EXPECT_STREQ(digest, "untouched");
    }
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    const char* contentType = nullptr;
    const char* digest = nullptr;
    // One argument is null at a time while the others are valid, so size and data still being zero
    // afterwards shows that the arguments are checked before anything is written.
    EXPECT_EQ(find(nullptr, &data, &size, &contentType, &digest), 0);
    EXPECT_EQ(find("/index.html", nullptr, &size, &contentType, &digest), 0);
    EXPECT_EQ(find("/index.html", &data, nullptr, &contentType, &digest), 0);
    EXPECT_EQ(find("/index.html", &data, &size, nullptr, &digest), 0);
    EXPECT_EQ(find("/index.html", &data, &size, &contentType, nullptr), 0);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);
    ASSERT_EQ(find("/index.html", &data, &size, &contentType, &digest), 1);
    EXPECT_STREQ(contentType, "text/html; charset=utf-8");

    DashboardAsset asset;
    // The path is 13 bytes with a NUL after the eleventh. Passed on as a C string it would end
    // there and match /index.html, so findAsset must turn it away itself.
    EXPECT_FALSE(library.findAsset(std::string("/index.html\0x", 13), asset));
    EXPECT_EQ(asset.data, nullptr);
}

// Collects standard output only. If the pipe cannot be opened the result is empty, which fails the
// callers' expectations.
std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    return out;
}

TEST(DashboardLibraryTest, RealLibraryExportsTwoSymbolsAndNeedsOnlyLibc) {
    const std::string file = (kBinFolder / kDashboardLibraryFileName).string();
    // nm prints address, type and name, so the third column is the name, and its default order is
    // by name, which makes the exact text predictable.
    const std::string symbols = commandOutput("nm -D --defined-only '" + file + "' | awk '{print $3}'");
    EXPECT_EQ(symbols, "tarnwick_dashboard_abi\ntarnwick_dashboard_find\n");
    const std::string dynamic = commandOutput("readelf -d '" + file + "'");
    EXPECT_NE(dynamic.find("Library soname: [libtarnwick-dashboard.so]"), std::string::npos) << dynamic;
    std::istringstream lines(dynamic);
    std::vector<std::string> needed;
    for (std::string line; std::getline(lines, line);) {
        // Cuts from the opening bracket, leaving entries such as [libc.so.6]; comparing the whole
        // vector also rejects a second dependency.
        if (line.find("(NEEDED)") != std::string::npos) needed.push_back(line.substr(line.find('[')));
    }
    EXPECT_EQ(needed, std::vector<std::string>{"[libc.so.6]"});
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// ftruncate extends the file without writing data, so sizes around the limit cost little time or
// disk. A failed ASSERT leaves just this helper, not the calling test.
void sparseFile(const fs::path& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

TEST(DashboardLibraryTest, EachRefusalGivesItsMessage) {
    const TempDir dir;
    const fs::path genuine = kBinFolder / kDashboardLibraryFileName;
    const std::string digest = realDigest();
    // The link points at the genuine library and its case passes the matching digest, so being a
    // link is what gets it refused.
    fs::create_symlink(genuine, dir.path() / "link.so");
    fs::create_directory(dir.path() / "folder.so");
    // A socket file cannot even be opened; it is still "not a regular file".
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    const std::string socketPath = (dir.path() / "socket.so").string();
    // Strictly less leaves room for the terminating NUL, which copy does not add; the
    // zero-initialized address supplies it.
    ASSERT_LT(socketPath.size(), sizeof socketAddress.sun_path);
    socketPath.copy(socketAddress.sun_path, socketPath.size());
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress), 0);
    ::close(socketFd);
    writeFile(dir.path() / "empty.so", "");
    sparseFile(dir.path() / "over.so", kDashboardLibraryMaxBytes + 1);
    writeFile(dir.path() / "text.so", "not a shared object\n");
    fs::copy_file(genuine, dir.path() / "changed.so");
    {
        // Opening for both input and output keeps the contents, so one byte at the end is
        // overwritten and the size stays equal, leaving the digest to tell the copy apart.
        std::fstream changed(dir.path() / "changed.so", std::ios::binary | std::ios::in | std::ios::out);
        changed.seekp(-1, std::ios::end);
        changed.put('\x5a');
    }

    const std::string missing = "Dashboard resource library is missing or invalid";
    const std::string mismatch = "Dashboard library does not match this server release";
    struct Case {
        fs::path folder;
        std::string name, digest, message;
    };
    // The messages show the order of the checks: file kind and size, then digest, then loading,
    // then the interface. A case reaches a later stage only by passing the earlier ones, which is
    // why text.so and the fakes come with their own digests. A missing symbol reads the same as a
    // wrong version, and the good fake proves that the others do not fail merely for being fakes.
    const Case cases[] = {
        {dir.path(), "absent.so", digest, missing},
        {dir.path() / "no-such-folder", std::string(kDashboardLibraryFileName), digest, missing},
        {dir.path(), "link.so", digest, missing},
        {dir.path(), "folder.so", digest, missing},
        {dir.path(), "socket.so", digest, missing},
        {dir.path(), "over.so", digest, missing},
        {dir.path(), "empty.so", digest, mismatch},
        {dir.path(), "changed.so", digest, mismatch},
        {kBinFolder, std::string(kDashboardLibraryFileName), std::string(64, '0'), mismatch},
        {kBinFolder, std::string(kDashboardLibraryFileName), std::string(digest.rbegin(), digest.rend()), mismatch},
        {dir.path(), "text.so", fileDigest(dir.path() / "text.so"), "Cannot load dashboard resource library"},
        {kFakeFolder, "libfake_dashboard_abi2.so", fileDigest(kFakeFolder / "libfake_dashboard_abi2.so"),
         "Dashboard resource ABI mismatch"},
        {kFakeFolder, "libfake_dashboard_no_find.so", fileDigest(kFakeFolder / "libfake_dashboard_no_find.so"),
         "Dashboard resource ABI mismatch"},
        {kFakeFolder, "libfake_dashboard_no_abi.so", fileDigest(kFakeFolder / "libfake_dashboard_no_abi.so"),
         "Dashboard resource ABI mismatch"},
        {kFakeFolder, "libfake_dashboard_good.so", fileDigest(kFakeFolder / "libfake_dashboard_good.so"), "loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadError(c.folder, c.name, c.digest), c.message);
    }
}

TEST(DashboardLibraryTest, SizeBoundIsInclusive) {
    const TempDir dir;
    sparseFile(dir.path() / "exact.so", kDashboardLibraryMaxBytes);
    // Passes the shape check, so it fails on identity instead.
    EXPECT_EQ(loadError(dir.path(), "exact.so", realDigest()), "Dashboard library does not match this server release");
}

TEST(DashboardLibraryTest, AbiMismatchUnloadsTheLibraryBeforeRaising) {
    const fs::path fake = kFakeFolder / "libfake_dashboard_abi2.so";
    EXPECT_EQ(loadError(kFakeFolder, fake.filename().string(), fileDigest(fake)), "Dashboard resource ABI mismatch");
    // RTLD_NOLOAD returns a handle only for a library already in the process, so null means that
    // it was unloaded.
    EXPECT_EQ(::dlopen(fake.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

    const fs::path good = kFakeFolder / "libfake_dashboard_good.so";
    {
        const DashboardLibrary library =
            DashboardLibrary::load(kFakeFolder, good.filename().string(), fileDigest(good));
        // A successful probe takes a reference of its own. Without the dlclose the library would
        // stay loaded after the scope ends and the last check would fail.
        void* handle = ::dlopen(good.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(handle, nullptr) << "the probe must see a library that is loaded";
        if (handle != nullptr) ::dlclose(handle);
    }
    EXPECT_EQ(::dlopen(good.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
}  // namespace tarnwick::server
