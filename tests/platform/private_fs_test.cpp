/*
 * Runs private directories, guarded reads and atomic replacement against real files in a temporary
 * folder. Refusals come back as status values, while a plain file in a directory's place throws.
 * Parts that need a foreign owner depend on running as root and are skipped or adapted otherwise.
 * The replacement tests pass a fixed 64-character suffix, which makes the temporary's name
 * predictable, and force failures through setReplaceFaultForTesting, which they put back to none
 * afterwards.
 */
#include "server/platform/private_fs.h"

#include "tests/platform/test_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarnwick::server::platform {
namespace {

namespace fs = std::filesystem;

// A uid that owns nothing on the test machine.
constexpr uid_t kForeignUid = 54321;

using test::countTemporaries;
using test::modeOf;
using test::TempFolder;
using test::writeFile;

// Giving a file to another uid needs privilege, taken here to mean an effective uid of 0.
bool canChown() { return ::geteuid() == 0; }

TEST(PrivateDirectory, CreatesChainAndRepairsMode) {
    TempFolder temp;
    const fs::path folder = temp.path() / "a" / "b";
    EXPECT_EQ(makePrivateDirectory(folder), PrivateDirectoryStatus::ok);
    EXPECT_EQ(modeOf(folder), 0700u);

    ::chmod(folder.c_str(), 0755);
    // A folder of one's own that is too open is tightened from 0755 to 0700, not refused, and the
    // trailing slash makes no difference.
    EXPECT_EQ(makePrivateDirectory(folder.string() + "/"), PrivateDirectoryStatus::ok);
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(PrivateDirectory, RefusesLinksAndForeignOwners) {
    TempFolder temp;
    const fs::path real = temp.path() / "real";
    fs::create_directory(real);
    fs::create_directory_symlink(real, temp.path() / "link");
    EXPECT_EQ(makePrivateDirectory(temp.path() / "link"), PrivateDirectoryStatus::linked);
    // A trailing separator must not let the link through.
    EXPECT_EQ(makePrivateDirectory(temp.path() / "link/"), PrivateDirectoryStatus::linked);
    // A check that follows links would see nothing here and might create the link's target; that
    // folder must stay absent.
    fs::create_directory_symlink(temp.path() / "nowhere", temp.path() / "dangling");
    EXPECT_EQ(makePrivateDirectory(temp.path() / "dangling"), PrivateDirectoryStatus::linked);
    EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));

    // GTEST_SKIP leaves the test at once, so it stands after the link checks, which need no root.
    if (!canChown()) GTEST_SKIP() << "changing owners needs root";
    ASSERT_EQ(::chown(real.c_str(), kForeignUid, kForeignUid), 0);
    ::chmod(real.c_str(), 0755);
    // Root could change this mode, so the 0755 found afterwards shows that a foreign folder is
    // refused without being repaired.
    EXPECT_EQ(makePrivateDirectory(real), PrivateDirectoryStatus::notOwned);
    EXPECT_EQ(modeOf(real), 0755u);  // left untouched
}

TEST(PrivateDirectory, FileInTheWayIsAFileSystemError) {
    TempFolder temp;
    writeFile(temp.path() / "plain", "x");
    // Throws whether the plain file is the last part of the path or one of its parents.
    EXPECT_THROW((void)makePrivateDirectory(temp.path() / "plain"), fs::filesystem_error);
    EXPECT_THROW((void)makePrivateDirectory(temp.path() / "plain" / "sub"), fs::filesystem_error);
}

TEST(PrivateFileRead, ClassifiesEveryKindOfPath) {
    TempFolder temp;
    const fs::path good = temp.path() / "good";
    writeFile(good, "content");
    fs::create_symlink(good, temp.path() / "link");
    fs::create_directory(temp.path() / "folder");
    ::mkfifo((temp.path() / "fifo").c_str(), 0600);
    ASSERT_TRUE(test::bindSocketFile(temp.path() / "socket"));
    // One read bit for group (0640) or for others (0604) is enough to make a file not private.
    writeFile(temp.path() / "group", "x", 0640);
    writeFile(temp.path() / "others", "x", 0604);
    writeFile(temp.path() / "foreign", "x");
    // Without root the file keeps its owner, and the table below then expects ok for it.
    const bool foreign = canChown() && ::chown((temp.path() / "foreign").c_str(), kForeignUid, 0) == 0;

    struct Case {
        const char* name;
        PrivateFileStatus expected;
    };
    // "good/below" has a regular file where a folder should be, and that counts as missing, not as
    // an error.
    const Case cases[] = {
        {"good", PrivateFileStatus::ok},
        {"missing", PrivateFileStatus::missing},
        {"good/below", PrivateFileStatus::missing},
        {"link", PrivateFileStatus::notRegular},
        {"folder", PrivateFileStatus::notRegular},
        {"fifo", PrivateFileStatus::notRegular},    // must not block either
        {"socket", PrivateFileStatus::notRegular},  // its open fails with ENXIO
        {"group", PrivateFileStatus::notPrivate},
        {"others", PrivateFileStatus::notPrivate},
        {"foreign", foreign ? PrivateFileStatus::notPrivate : PrivateFileStatus::ok},
    };
    for (const Case& c : cases) {
        // The status must not depend on the third argument, and the cap of 100 is well above the
        // longest content, 7 bytes.
        EXPECT_EQ(readPrivateFile(temp.path() / c.name, 100, false).status, c.expected) << c.name;
        EXPECT_EQ(readPrivateFile(temp.path() / c.name, 100, true).status, c.expected) << c.name;
    }
}

TEST(PrivateFileRead, ReadsUpToTheCap) {
    TempFolder temp;
    const fs::path file = temp.path() / "f";
    writeFile(file, std::string(10, 'x'));
    // Ten bytes fit a cap of ten. With a cap of nine the status is still ok, but tooLarge is set
    // and no partial bytes are returned, so a caller has to look at both fields.
    PrivateFileRead exact = readPrivateFile(file, 10);
    EXPECT_FALSE(exact.tooLarge);
    EXPECT_EQ(exact.bytes, std::string(10, 'x'));
    PrivateFileRead over = readPrivateFile(file, 9);
    EXPECT_EQ(over.status, PrivateFileStatus::ok);
    EXPECT_TRUE(over.tooLarge);
    EXPECT_TRUE(over.bytes.empty());
}

TEST(AtomicReplace, WritesNewFilePrivately) {
    TempFolder temp;
    const fs::path target = temp.path() / "t.json";
    ASSERT_EQ(replaceFileAtomically(target, "one", std::string(64, 'a')), ReplaceStatus::ok);
    // The second call replaces an existing target and uses another suffix.
    ASSERT_EQ(replaceFileAtomically(target, "two!", std::string(64, 'b')), ReplaceStatus::ok);
    EXPECT_EQ(readPrivateFile(target, 100).bytes, "two!");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(countTemporaries(temp.path()), 0u);
}

TEST(AtomicReplace, ForcedFailuresLeaveTargetAndNoTemporary) {
    TempFolder temp;
    const fs::path target = temp.path() / "t.json";
    writeFile(target, "old");
    struct Case {
        ReplaceFault fault;
        ReplaceStatus status;
        const char* content;
    };
    // The order matters: every case works on the same target, and folderSync leaves "new" in it,
    // so a later case that expects "old" would fail.
    const Case cases[] = {
        {ReplaceFault::create, ReplaceStatus::cannotCreate, "old"},
        {ReplaceFault::write, ReplaceStatus::cannotCommit, "old"},
        {ReplaceFault::fsync, ReplaceStatus::cannotCommit, "old"},
        {ReplaceFault::rename, ReplaceStatus::cannotCommit, "old"},
        // The rename already happened: the new bytes are there, but the
        // caller is told durability was not confirmed.
        {ReplaceFault::folderSync, ReplaceStatus::cannotCommit, "new"},
    };
    for (const Case& c : cases) {
        setReplaceFaultForTesting(c.fault);
        EXPECT_EQ(replaceFileAtomically(target, "new", std::string(64, 'c')), c.status);
        // Reset before the checks, so that neither the next round nor a later test meets this
        // fault.
        setReplaceFaultForTesting(ReplaceFault::none);
        EXPECT_EQ(readPrivateFile(target, 100).bytes, c.content);
        EXPECT_EQ(countTemporaries(temp.path()), 0u);
    }
}

TEST(AtomicReplace, ExistingTemporaryIsNeverReused) {
    TempFolder temp;
    const fs::path target = temp.path() / "t";
    const std::string suffix(64, 'd');
    // The temporary's name is the target's file name, ".writing-" and the suffix, so this file
    // sits exactly where the writer wants to create its own.
    writeFile(temp.path() / ("t.writing-" + suffix), "planted");
    // Refusing keeps the writer from filling or renaming a file it didn't create: the target stays
    // absent and the planted bytes unchanged.
    EXPECT_EQ(replaceFileAtomically(target, "new", suffix), ReplaceStatus::cannotCreate);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(readPrivateFile(temp.path() / ("t.writing-" + suffix), 100).bytes, "planted");
}

TEST(AtomicReplace, SuccessRemovesTemporariesThatKilledWritersLeftBehind) {
    TempFolder temp;
    const fs::path target = temp.path() / "t.json";
    // One digit repeated 64 times gives a well-formed temporary name for this target.
    const auto temporary = [&](char digit) { return temp.path() / ("t.json.writing-" + std::string(64, digit)); };
    writeFile(temporary('1'), "abandoned");  // its writer was killed before the rename
    writeFile(temporary('2'), "abandoned");
    writeFile(temporary('3'), "being written");  // its writer is alive and holds the lock
    const int writer = ::open(temporary('3').c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // flock() works on a read-only descriptor too. The lock lasts until the close at the end, so
    // this temporary counts as in use throughout.
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    writeFile(temp.path() / ("other.json.writing-" + std::string(64, '4')), "another target's");
    writeFile(temp.path() / "t.json.writing-short", "not a temporary's name");
    // Has a temporary's name but is a link to the target; the sweep must leave the link alone.
    fs::create_symlink(temp.path() / "t.json", temporary('5'));

    // A failed replacement removes only its own temporary.
    setReplaceFaultForTesting(ReplaceFault::rename);
    EXPECT_EQ(replaceFileAtomically(target, "new", std::string(64, 'a')), ReplaceStatus::cannotCommit);
    setReplaceFaultForTesting(ReplaceFault::none);
    // An unlocked leftover survives the failed call, so the sweep belongs to success alone.
    EXPECT_TRUE(fs::exists(temporary('1')));

    ASSERT_EQ(replaceFileAtomically(target, "new", std::string(64, 'a')), ReplaceStatus::ok);
    EXPECT_EQ(readPrivateFile(target, 100).bytes, "new");
    // Only 1 and 2 go: right name, regular file, nobody's lock. Each entry that stays breaks one
    // of these conditions.
    EXPECT_FALSE(fs::exists(temporary('1')));
    EXPECT_FALSE(fs::exists(temporary('2')));
    EXPECT_TRUE(fs::exists(temporary('3')));
    EXPECT_TRUE(fs::exists(temp.path() / ("other.json.writing-" + std::string(64, '4'))));
    EXPECT_TRUE(fs::exists(temp.path() / "t.json.writing-short"));
    EXPECT_TRUE(fs::is_symlink(temporary('5')));
    ::close(writer);
}

}  // namespace
}  // namespace tarnwick::server::platform
