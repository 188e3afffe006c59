// The operations that need no running server, through the real program.

#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::e2e {
namespace {

// Goes to standard error with exit code 2 for an unknown operation. It is a shorter text than the
// one for help, which goes to standard output with exit code 0.
const std::string kUsage =
    "Usage: tarnwick-server init|start|connect|dashboard|status|stop|service|licenses\n"
    "Settings: private config/config.json; default scope is the current OS user.\n";

TEST(ProgramEntry, VersionAndPathsPrintExactBytes) {
    Installation installation;
    const RunResult version = installation.run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "tarnwick-server 2.0.1\n");
    EXPECT_EQ(version.err, "");

    // With a configuration beside the program, both paths lie under the installation root. The
    // reported dataRoot is that root itself, not its data folder.
    const std::string root = installation.root().string();
    const RunResult paths = installation.run({"paths"});
    EXPECT_EQ(paths.exitCode, 0);
    EXPECT_EQ(paths.out, "{\"runtimeVersion\":\"2.0.1\",\"dataRoot\":\"" + root + "\",\"configFile\":\"" + root +
                             "/config/config.json\"}\n");
    EXPECT_EQ(paths.err, "");
}

TEST(ProgramEntry, HelpTextOnBothSpellings) {
    Installation installation;
    // Both spellings must give the same bytes, so a change to the operation list or the default
    // listener has to be repeated here.
    for (const char* name : {"--help", "help"}) {
        const RunResult help = installation.run({name});
        EXPECT_EQ(help.exitCode, 0) << name;
        EXPECT_EQ(help.out,
                  "Tarnwick native SQLite backend.\n"
                  "Operations: mode, mode-client, mode-server, mode-client-server, init, start, connect, "
                  "dashboard, password-reset, status, stop, service, paths, licenses.\n"
                  "Settings: private config/config.json. Default listener: 127.0.0.1:47770.\n"
                  "Remote clients use serverUrl/serverToken/serverCaFile; LAN listeners require TLS.\n")
            << name;
    }
}

TEST(ProgramEntry, SecondArgumentIsRefusedBeforeAnythingElse) {
    Installation installation;
    // The number of arguments decides, not their content: an empty second argument is refused too,
    // and "--version" prints nothing once another follows it. The first list names its type
    // because the plain braces after it cannot be used to deduce one.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"status", "x"}, {"--version", "--help"}, {"paths", ""}}) {
        const RunResult run = installation.run(arguments);
        EXPECT_EQ(run.exitCode, 1) << arguments[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "Tarnwick local server: Runtime settings belong in config/config.json\n");
    }
}

TEST(ProgramEntry, UnknownOperationLoadsTheConfigurationFirst) {
    Installation installation;
    // Operation names are case-sensitive, so the capital letter is enough to make this one
    // unknown.
    const RunResult unknown = installation.run({"Status"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, kUsage);
    // Loading protects the data folder even for a name it does not know.
    EXPECT_EQ(modeOf(installation.root() / "data"), 0700u);

    // A configuration open to others fails the load, so the same name exits 1.
    ASSERT_EQ(::chmod(installation.configFile().c_str(), 0644), 0);
    const RunResult refused = installation.run({"Status"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    // The wording after the prefix is left open. What counts is that the load error takes the
    // place of the usage text and fills exactly one line.
    EXPECT_TRUE(refused.err.starts_with("Tarnwick local server: ")) << refused.err;
    EXPECT_EQ(refused.err.find("Usage:"), std::string::npos);
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
}

TEST(ProgramEntry, OperationsWithoutConfigurationCreateNothing) {
    // No portable configuration: the program looks at the per-user root under
    // the test's HOME, which must stay untouched.
    Installation installation(/*withConfig=*/false);
    // The listing is taken before the first run and compared after each one, so a file left behind
    // is reported with the operation that made it.
    const std::vector<std::string> before = installation.listing();
    for (const char* name : {"paths", "--help", "help", "--version", "licenses"}) {
        const RunResult run = installation.run({name});
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
        EXPECT_EQ(installation.listing(), before) << name;
    }
    // Without a portable configuration the root moves to the Tarnwick folder under HOME, and paths
    // names it although it has not been created.
    const std::string root = (installation.home() / "Tarnwick").string();
    EXPECT_EQ(installation.run({"paths"}).out, "{\"runtimeVersion\":\"2.0.1\",\"dataRoot\":\"" + root +
                                                   "\",\"configFile\":\"" + root + "/config/config.json\"}\n");
}

TEST(ProgramEntry, InitCreatesConfigurationAndPrivateDataFolder) {
    // From nothing: the per-user root gets the default profile and data/.
    Installation installation(/*withConfig=*/false);
    const RunResult init = installation.run({"init"});
    EXPECT_EQ(init.exitCode, 0) << init.err;
    EXPECT_EQ(init.out, "{\"configured\":true}\n");
    const std::filesystem::path root = installation.home() / "Tarnwick";
    // The folders are 0700 and the file 0600, the permissions under which a later load accepts the
    // configuration.
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root / "data"), 0700u);
    EXPECT_EQ(modeOf(root / "config" / "config.json"), 0600u);
    // Pins the length of the default profile, so an edit that makes it longer or shorter has to
    // update this number.
    EXPECT_EQ(std::filesystem::file_size(root / "config" / "config.json"), 357u);

    // In the portable layout the existing configuration is used as it is.
    Installation portable;
    // Compared after init to show that an existing file is neither reformatted nor replaced by the
    // default profile; init only adds the protected data folder.
    const std::string configBefore = readFile(portable.configFile());
    EXPECT_EQ(portable.run({"init"}).out, "{\"configured\":true}\n");
    EXPECT_EQ(modeOf(portable.root() / "data"), 0700u);
    EXPECT_EQ(readFile(portable.configFile()), configBefore);
}

TEST(ProgramEntry, PrepareCreatesPrivateFolders) {
    Installation installation(/*withConfig=*/false);
    const RunResult prepare = installation.run({"prepare"});
    EXPECT_EQ(prepare.exitCode, 0) << prepare.err;
    const std::filesystem::path root = installation.home() / "Tarnwick";
    // Prepare prints what paths prints. The second run cannot be the source of the folders checked
    // below, because paths creates nothing.
    EXPECT_EQ(prepare.out, installation.run({"paths"}).out);
    for (const auto& folder : {root, root / "bin", root / "config"}) {
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    // This is where prepare differs from init, which writes a default configuration as well.
    EXPECT_FALSE(std::filesystem::exists(root / "config" / "config.json"));
}

TEST(ProgramEntry, LicensesStartWithTheProductNoticeAndRuledSections) {
    Installation installation(/*withConfig=*/false);
    const RunResult run = installation.run({"licenses"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string& text = run.out;
    EXPECT_TRUE(text.starts_with("Tarnwick local server 2.0.1")) << text.substr(0, 200);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');

    // Each section: a line of exactly 70 "=", an empty line, then the name and version.
    const std::string rule(70, '=');
    std::vector<std::string> titles;
    std::size_t at = 0;
    // The leading newline ties the rule to the start of a line. A longer run of "=" matches too,
    // because its first 70 characters are the same, so the length of the line is measured next.
    while ((at = text.find("\n" + rule, at)) != std::string::npos) {
        const std::size_t lineStart = at + 1;
        const std::size_t lineEnd = text.find('\n', lineStart);
        ASSERT_NE(lineEnd, std::string::npos);
        if (lineEnd - lineStart != 70) {  // a longer run of "=" inside a licence text
            // Going on from the newline and not past it lets a rule on the very next line still
            // match. A line of 80 signs, for example, is skipped as a whole.
            at = lineEnd;
            continue;
        }
        // The first newline ends the rule and the second is the empty line. If they were missing,
        // the title would be cut from the wrong place.
        ASSERT_EQ(text.compare(lineEnd, 2, "\n\n"), 0) << "no empty line after a rule";
        const std::size_t titleEnd = text.find('\n', lineEnd + 2);
        // The title starts two characters after the end of the rule, so with lineEnd at 170 and
        // titleEnd at 184 it is the 12 characters from 172 on.
        titles.push_back(text.substr(lineEnd + 2, titleEnd - lineEnd - 2));
        EXPECT_FALSE(titles.back().empty());
        at = titleEnd;
    }
    // The trailing space makes sure the full name is followed by something, normally the version.
    // The last entry has none, so whatever follows it is accepted.
    for (const char* component : {"OpenSSL ", "libcurl ", "Brotli ", "zlib ", "SQLite ", "GCC runtime"}) {
        EXPECT_TRUE(std::any_of(titles.begin(), titles.end(), [&](const std::string& title) {
            return title.starts_with(component);
        })) << component;
    }
}

TEST(ProgramEntry, FailedResultWriteEndsWithExitOne) {
    Installation installation;
    // A full device.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // The version line is a few bytes long, so the program has to check even a single short write,
    // or the flush after it, before it may exit with 0.
    const RunResult noSpace = installation.run({"--version"}, 60s, full);
    ::close(full);
    EXPECT_EQ(noSpace.exitCode, 1);
    EXPECT_EQ(noSpace.err, "Tarnwick local server: Cannot write standard output: No space left on device\n");

    // A reader that went away: EPIPE, not a silent death by SIGPIPE.
    int pipeFds[2];
    // The reading end is closed before the program starts, so its first write already finds no
    // reader and the result does not depend on timing.
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ::close(pipeFds[0]);
    const RunResult brokenPipe = installation.run({"paths"}, 60s, pipeFds[1]);
    ::close(pipeFds[1]);
    EXPECT_EQ(brokenPipe.exitCode, 1);
    EXPECT_EQ(brokenPipe.err, "Tarnwick local server: Cannot write standard output: Broken pipe\n");
}

}  // namespace
}  // namespace tarnwick::e2e
