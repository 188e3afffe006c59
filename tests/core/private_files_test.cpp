#include "server/core/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "server/core/config_error.h"
#include "server/platform/private_fs.h"
#include "tests/platform/test_files.h"

namespace tarnwick::server {
namespace {

namespace fs = std::filesystem;

// Chown to another uid works only with privilege, so the tests that use this one branch on the
// result.
constexpr uid_t kForeignUid = 54321;

using test::countTemporaries;
using test::modeOf;
using test::writeFile;

// A temporary folder that also clears any forced write failure a test left.
class TempFolder : public test::TempFolder {
public:
    // A destructor also runs when a test body throws, so a fault cannot leak into the next test.
    ~TempFolder() { platform::setReplaceFaultForTesting(platform::ReplaceFault::none); }
};

// The ConfigError message a call throws, or "" when it returns.
template <typename F>
std::string messageOf(F&& call) {
    // Only ConfigError is caught; another exception type leaves the helper and fails the test.
    try {
        call();
    } catch (const ConfigError& error) {
        return error.what();
    }
    return "";
}

TEST(PrivateFiles, VerifyRefusalsCarryTheirMessages) {
    TempFolder temp;
    const fs::path good = temp.path() / "good";
    writeFile(good, "ok");
    fs::create_symlink(good, temp.path() / "link");
    fs::create_directory(temp.path() / "folder");
    writeFile(temp.path() / "group", "x", 0660);
    writeFile(temp.path() / "world", "x", 0604);
    writeFile(temp.path() / "foreign", "x");
    // Handing a file to another uid needs root (as in CI); elsewhere the
    // row is checked as an ordinary private file.
    const bool foreign = ::chown((temp.path() / "foreign").c_str(), kForeignUid, kForeignUid) == 0;

    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"good", ""},
        {"missing", "Invalid private file"},
        {"link", "Invalid private file"},
        {"folder", "Invalid private file"},
        {"group", "Private file grants access to another principal"},
        {"world", "Private file grants access to another principal"},
        {"foreign", foreign ? "Private file grants access to another principal" : ""},
    };
    for (const Case& c : cases) {
        const fs::path path = temp.path() / c.name;
        // Every refusal names the file it is about.
        const std::string expected = *c.message == '\0' ? "" : std::string(c.message) + " (" + path.string() + ")";
        EXPECT_EQ(messageOf([&] { verifyPrivateFile(path); }), expected) << c.name;
        EXPECT_EQ(messageOf([&] { readPrivateFileText(path, 100); }), expected) << c.name;
    }
    EXPECT_EQ(readPrivateFileText(good, 2), "ok");
    EXPECT_EQ(readPrivateFileText(good, 1), std::nullopt);

    // Only "nothing there" reads as absent; everything else keeps its refusal.
    EXPECT_FALSE(readPrivateFileIfPresent(temp.path() / "missing", 100).present);
    EXPECT_FALSE(readPrivateFileIfPresent(temp.path() / "good" / "below", 100).present);
    EXPECT_EQ(readPrivateFileIfPresent(good, 2).text, "ok");
    EXPECT_TRUE(readPrivateFileIfPresent(good, 1).tooLarge);
    for (const char* refused : {"link", "folder", "group"}) {
        EXPECT_NE(messageOf([&] { readPrivateFileIfPresent(temp.path() / refused, 100); }), "") << refused;
    }
}

TEST(PrivateFiles, ProtectDirectoryRefusalsCarryTheirMessages) {
    TempFolder temp;
    const fs::path real = temp.path() / "real";
    fs::create_directory(real);
    fs::create_directory_symlink(real, temp.path() / "link");
    EXPECT_EQ(messageOf([&] { protectPrivateDirectory(temp.path() / "link"); }), "Refusing linked private directory");

    const fs::path foreign = temp.path() / "foreign";
    fs::create_directory(foreign);
    if (::chown(foreign.c_str(), kForeignUid, kForeignUid) == 0) {
        EXPECT_EQ(messageOf([&] { protectPrivateDirectory(foreign); }),
                  "Cannot protect private directory (" + foreign.string() + ")");
    }

    writeFile(temp.path() / "file", "x");
    EXPECT_THROW(protectPrivateDirectory(temp.path() / "file"), fs::filesystem_error);

    const fs::path deep = temp.path() / "x" / "y" / "z";
    protectPrivateDirectory(deep);
    EXPECT_EQ(modeOf(deep), 0700u);
}

TEST(PrivateFiles, WriteCreatesPrivateFileInPrivateFolder) {
    TempFolder temp;
    const fs::path target = temp.path() / "new" / "folder" / "state.json";
    writePrivateFile(target, "");
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(modeOf(target.parent_path()), 0700u);
    EXPECT_NO_THROW(verifyPrivateFile(target));

    // A folder whose mode was widened is repaired by the next write.
    ::chmod(target.parent_path().c_str(), 0755);
    writePrivateFile(target, "second");
    EXPECT_EQ(readFileText(target), "second");
    EXPECT_EQ(modeOf(target.parent_path()), 0700u);
    EXPECT_EQ(countTemporaries(target.parent_path()), 0u);
}

TEST(PrivateFiles, WriteRefusesLinkedTargetBeforeWritingAnything) {
    TempFolder temp;
    const fs::path victim = temp.path() / "victim";
    writeFile(victim, "keep");
    fs::create_symlink(victim, temp.path() / "target");
    // exists() follows links and reports a dangling one as absent, so the refusal has to come from
    // examining the link itself. Writing through it would create nowhere.
    fs::create_symlink(temp.path() / "nowhere", temp.path() / "dangling");
    for (const char* name : {"target", "dangling"}) {
        EXPECT_EQ(messageOf([&] { writePrivateFile(temp.path() / name, "new"); }), "Refusing linked private file");
    }
    EXPECT_EQ(readFileText(victim), "keep");
    EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));
    EXPECT_EQ(countTemporaries(temp.path()), 0u);
}

TEST(PrivateFiles, ForcedFailuresKeepOldContentAndLeaveNoTemporary) {
    TempFolder temp;
    const fs::path target = temp.path() / "config.json";
    writePrivateFile(target, "old");
    struct Case {
        platform::ReplaceFault fault;
        const char* message;
    };
    // A failed creation has its own message; a failure in writing, fsync or rename is reported as
    // a failed commit.
    const Case cases[] = {
        {platform::ReplaceFault::create, "Cannot create private file"},
        {platform::ReplaceFault::write, "Cannot commit private file"},
        {platform::ReplaceFault::fsync, "Cannot commit private file"},
        {platform::ReplaceFault::rename, "Cannot commit private file"},
    };
    for (const Case& c : cases) {
        platform::setReplaceFaultForTesting(c.fault);
        EXPECT_EQ(messageOf([&] { writePrivateFile(target, "new"); }), c.message);
        platform::setReplaceFaultForTesting(platform::ReplaceFault::none);
        EXPECT_EQ(readFileText(target), "old");
        EXPECT_EQ(countTemporaries(temp.path()), 0u);
    }
    // A folder in place of the target: the rename fails for real.
    fs::create_directory(temp.path() / "occupied");
    writeFile(temp.path() / "occupied" / "inside", "x");
    // rename() cannot replace a directory with a regular file; the temporary made before it must
    // still be removed.
    EXPECT_EQ(messageOf([&] { writePrivateFile(temp.path() / "occupied", "new"); }), "Cannot commit private file");
    EXPECT_EQ(countTemporaries(temp.path()), 0u);
}

TEST(PrivateFiles, ConcurrentReaderNeverSeesPartialFile) {
    TempFolder temp;
    const fs::path target = temp.path() / "state";
    // The two states differ in both length and letter, so a truncated, empty or mixed read equals
    // neither.
    const std::string small(1000, 'a');
    const std::string large(300000, 'b');
    writePrivateFile(target, small);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            // The limit equals the size of the larger text, so nullopt is never a legitimate
            // result and counts as torn. An exception here would end the whole process, as nothing
            // in the thread catches it.
            const std::optional<std::string> text = readPrivateFileText(target, large.size());
            if (!text || (*text != small && *text != large)) ++torn;
            ++reads;
        }
    });
    // Even steps write large and odd ones small, so every write changes the content; the last, i =
    // 199, restores small.
    for (int i = 0; i < 200; ++i) writePrivateFile(target, i % 2 ? small : large);
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    // Without a single read the torn count would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(countTemporaries(temp.path()), 0u);
}

TEST(PrivateFiles, TextHelpers) {
    TempFolder temp;
    EXPECT_EQ(readFileText(temp.path() / "missing"), "");
    writeFile(temp.path() / "crlf", "a\r\nb\r\n");
    EXPECT_EQ(readFileText(temp.path() / "crlf"), "a\r\nb\r\n");
    // A FIFO without a writer must not hang the reader.
    ASSERT_EQ(::mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(readFileText(temp.path() / "fifo"), "");

    EXPECT_EQ(toUtf8(fs::path("/data/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80")), "/data/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80");
    EXPECT_EQ(toUtf8(fs::path()), "");
    // 0xFF never occurs in UTF-8, 0xC3 lacks its second byte, ED A0 80 encodes the surrogate
    // U+D800, and C0 AF is an overlong slash.
    for (const char* bad : {"/a\xFF", "/\xC3", "/\xED\xA0\x80", "/\xC0\xAF"}) {
        try {
            toUtf8(fs::path(bad));
            ADD_FAILURE() << "accepted invalid UTF-8";
        } catch (const fs::filesystem_error& error) {
            EXPECT_EQ(error.code(), std::errc::illegal_byte_sequence);
        }
    }
}

}  // namespace
}  // namespace tarnwick::server
