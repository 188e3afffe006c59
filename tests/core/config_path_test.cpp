/*
 * Covers the way from finding the server's configuration file to using it: choosing the file
 * beside the program or per user, reading it under privacy and size checks, then deriving the mode
 * and the server origin. Refusals come as exceptions whose exact texts are compared, so rewording
 * a message breaks these tests. The last test has a second thread replace the file during reads.
 */
#include "server/core/config_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "server/core/config_error.h"
#include "server/core/json_parser.h"
#include "server/core/private_files.h"
#include "tests/platform/test_files.h"

namespace tarnwick::server {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;
using test::TempFolder;
using test::writeFile;

// Returns the exception's text, or an empty string when nothing was thrown, so a refusal that
// fails to happen shows up as a mismatch with the expected message.
template <typename F>
std::string messageOf(F&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST(ConfigPath, PortableLayoutFirstWithBinRule) {
    TempFolder temp;
    // The per-user path is built from this variable; pointing it into the temporary folder keeps
    // the test away from the real user's files.
    ScopedEnv xdg("XDG_DATA_HOME", (temp.path() / "xdg").string());
    const fs::path perUser = temp.path() / "xdg" / "Tarnwick" / "config" / "config.json";

    // No portable file anywhere: the per-user path, which need not exist.
    EXPECT_EQ(resolveConfigPath(temp.path() / "app" / "bin" / "tarnwick-server"), perUser);
    EXPECT_FALSE(fs::exists(temp.path() / "xdg"));

    // "bin" defers to its parent.
    writeFile(temp.path() / "app" / "config" / "config.json", "{}");
    // The program need not exist, as its path alone gives the folder. From app/bin the search
    // moves up to app and finds app/config/config.json.
    EXPECT_EQ(resolveConfigPath(temp.path() / "app" / "bin" / "tarnwick-server"),
              temp.path() / "app" / "config" / "config.json");
    // "Bin" is not "bin": its own config folder is looked at, and is empty.
    EXPECT_EQ(resolveConfigPath(temp.path() / "app" / "Bin" / "tarnwick-server"), perUser);
    writeFile(temp.path() / "app" / "Bin" / "config" / "config.json", "{}");
    EXPECT_EQ(resolveConfigPath(temp.path() / "app" / "Bin" / "tarnwick-server"),
              temp.path() / "app" / "Bin" / "config" / "config.json");

    // A folder in place of the file is still returned (the private check refuses it later).
    fs::create_directories(temp.path() / "dir" / "config" / "config.json");
    EXPECT_EQ(resolveConfigPath(temp.path() / "dir" / "tarnwick-server"),
              temp.path() / "dir" / "config" / "config.json");

    // Links, dangling or not, are refused.
    fs::create_directories(temp.path() / "linked" / "config");
    // A check that follows links would take this dangling one for a missing file and go on to the
    // per-user path. The link itself has to be looked at.
    fs::create_symlink(temp.path() / "nowhere", temp.path() / "linked" / "config" / "config.json");
    EXPECT_EQ(messageOf([&] { resolveConfigPath(temp.path() / "linked" / "tarnwick-server"); }),
              "Linked native configuration refused");
    fs::create_directories(temp.path() / "linked2" / "config");
    fs::create_symlink(temp.path() / "app" / "config" / "config.json",
                       temp.path() / "linked2" / "config" / "config.json");
    EXPECT_EQ(messageOf([&] { resolveConfigPath(temp.path() / "linked2" / "tarnwick-server"); }),
              "Linked native configuration refused");
}

TEST(ConfigPath, ConfiguredMode) {
    struct Case {
        const char* document;
        const char* mode;  // or the message
    };
    // A null or empty mode counts as unset. Then a serverUrl selects client, and without one the
    // result is client_server. An explicit mode must match exactly, with no change of case or
    // trimming. Client needs a serverUrl, but its form is not checked here: x passes.
    const Case cases[] = {
        {"{}", "client_server"},
        {R"({"mode":null})", "client_server"},
        {R"({"mode":""})", "client_server"},
        {R"({"serverUrl":"https://a"})", "client"},
        {R"({"mode":"server","serverUrl":"https://a"})", "server"},
        {R"({"mode":"client_server"})", "client_server"},
        {R"({"mode":"client","serverUrl":"x"})", "client"},
        {R"({"mode":"client"})", "Client Mode requires serverUrl in the private config/config.json"},
        {R"({"mode":"client","serverUrl":null})", "Client Mode requires serverUrl in the private config/config.json"},
        {R"({"mode":"Server"})", "mode must be client, server or client_server"},
        {R"({"mode":" server"})", "mode must be client, server or client_server"},
        {R"({"mode":7})", "mode must be client, server or client_server"},
    };
    for (const Case& c : cases) {
        const JsonValue document = parseJson(c.document);
        std::string result;
        try {
            result = configuredMode(document);
        } catch (const std::runtime_error& error) {
            result = error.what();
        }
        EXPECT_EQ(result, c.mode) << c.document;
    }
}

TEST(ConfigPath, NormalizeServerOrigin) {
    const std::string origin = "serverUrl must be an origin without credentials, path, query or fragment";
    // The input is a std::string so that it can hold a NUL byte. That case gives the length 11,
    // since a plain literal would end at the NUL and leave a valid origin.
    struct Case {
        std::string input;
        std::string expected;  // result, or the message
    };
    // Trailing slashes go first, so a bare scheme loses its separator and is refused. The rest is
    // returned as typed, with its case and leading zeros. A port has one to five digits and a
    // value from 1 to 65535: 00080 passes, 000080 does not. Plain HTTP is left to one literal
    // loopback address; the name localhost is refused.
    const Case cases[] = {
        {"https://example.com", "https://example.com"},
        {"https://example.com///", "https://example.com"},
        {"https://Example.COM:443/", "https://Example.COM:443"},
        {"https://a_b-c.d:65535", "https://a_b-c.d:65535"},
        {"https://a:00080", "https://a:00080"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        {"http://127.0.0.1:47770", "http://127.0.0.1:47770"},
        {"https://[::1]:8443", "https://[::1]:8443"},
        {"https://[2001:db8::1]", "https://[2001:db8::1]"},
        {"", "Invalid server origin"},
        {"///", "Invalid server origin"},
        {"ab", "Invalid server origin"},
        {"example.com", "Invalid server origin"},
        {"HTTPS://a", "Remote server requires HTTPS"},
        {"ftp://a", "Remote server requires HTTPS"},
        {"://a", "Remote server requires HTTPS"},
        {"https://", "Invalid server origin"},
        {"https://a/path", origin},
        {"https://user@a", origin},
        {"https://a?q", origin},
        {"https://a#f", origin},
        {"https://a%20", origin},
        {"https://a\\b", origin},
        {"https://a b", origin},
        {"https://a\tb", origin},
        {"https://a\r\nb", origin},
        {std::string("https://a\0b", 11), origin},
        {"https://a\x01", origin},
        {"https://a\x7F", origin},
        {"https://[::1", "Invalid server address"},
        {"https://[]", "Invalid server address"},
        {"https://[not-an-address]", "Invalid server address"},
        {"https://[127.0.0.1]", "Invalid server address"},
        {"https://[::1]x", "Invalid server port"},
        {"https://[::1]:", "Invalid server port"},
        {"https://:443", "Only literal loopback may use HTTP"},
        {"https://a!b", "Invalid server host"},
        {"https://\xC3\xA9", "Invalid server host"},
        {"http://localhost:80", "Only literal loopback may use HTTP"},
        {"http://[::1]:80", "Only literal loopback may use HTTP"},
        {"http://127.0.0.2", "Only literal loopback may use HTTP"},
        {"https://a:", "Invalid server port"},
        {"https://a:0", "Invalid server port"},
        {"https://a:65536", "Invalid server port"},
        {"https://a:000080", "Invalid server port"},
        {"https://a:8x", "Invalid server port"},
        {"https://a:1:2", "Invalid server port"},
    };
    for (const Case& c : cases) {
        // Accepted origins are listed with their result; every message is
        // plain text without a scheme.
        if (c.expected.rfind("http", 0) == 0) {
            EXPECT_EQ(normalizeServerOrigin(c.input), c.expected) << c.input;
        } else {
            EXPECT_EQ(messageOf([&] { normalizeServerOrigin(c.input); }), c.expected) << c.input;
        }
    }
}

TEST(ConfigPath, ConfiguredServerUrl) {
    EXPECT_EQ(configuredServerUrl(parseJson(R"({"mode":"client","serverUrl":"https://h/"})")), "https://h");
    // In server mode the URL is not used, so even bogus gives an empty result and no error.
    EXPECT_EQ(configuredServerUrl(parseJson(R"({"mode":"server","serverUrl":"bogus"})")), "");
    // No mode is set, but the serverUrl makes this a client, so the URL is checked and refused.
    EXPECT_EQ(messageOf([] { configuredServerUrl(parseJson(R"({"serverUrl":"http://h"})")); }),
              "Only literal loopback may use HTTP");
}

TEST(ConfigPath, ReadNativeConfig) {
    TempFolder temp;
    const fs::path file = temp.path() / "config" / "config.json";
    // A missing file is a normal case and reads as an empty object, which gives the default mode.
    const JsonValue missing = readNativeConfig(file);
    EXPECT_TRUE(missing.isObject());
    EXPECT_TRUE(missing.asObject().empty());

    writeFile(file, R"({"product":"tarnwick","mode":"server"})");
    EXPECT_EQ(stringMember(readNativeConfig(file), "mode"), "server");

    struct Case {
        std::string text;
        mode_t mode;
        std::string message;
    };
    const std::string named = " (" + file.string() + ")";
    // A shared or malformed file is named in the message, while a wrong product or size is not.
    // Byte 29 counts from one: 2 bytes for the first line, 23 for the second, its newline, two
    // spaces, then the quote of mode where a comma was due.
    const Case cases[] = {
        {R"({"product":"other"})", 0600, "Invalid native configuration"},
        {R"(["tarnwick"])", 0600, "Invalid native configuration"},
        {"", 0600, "Invalid native configuration"},
        {R"({"product":"tarnwick"})", 0644, "Private file grants access to another principal" + named},
        {"{\n  \"product\": \"tarnwick\"\n  \"mode\": \"server\"\n}", 0600,
         "JSON object comma is invalid at byte 29" + named},
        {"{" + std::string(65536, ' ') + "}", 0600, "Native configuration is too large"},
    };
    for (const Case& c : cases) {
        writeFile(file, c.text, c.mode);
        EXPECT_EQ(messageOf([&] { readNativeConfig(file); }), c.message) << c.text.substr(0, 30);
    }
    // The opening text takes 21 bytes and the closing brace 1, so the padding brings the file to
    // exactly 65536, the largest size accepted.
    writeFile(file, "{\"product\":\"tarnwick\"" + std::string(65536 - 22, ' ') + "}");
    ASSERT_EQ(fs::file_size(file), 65536u);
    EXPECT_NO_THROW(readNativeConfig(file));
    writeFile(file, "{nope");
    EXPECT_THROW(readNativeConfig(file), ConfigError);

    fs::remove(file);
    // A dangling link must not pass for a missing file, or reading it would quietly give an empty
    // configuration.
    fs::create_symlink(temp.path() / "nowhere", file);
    EXPECT_EQ(messageOf([&] { readNativeConfig(file); }), "Invalid private file" + named);
}

// A configuration deleted and written again while the watchdog re-reads it
// must read as absent or as the file, never as a broken private file.
TEST(ConfigPath, ReadNativeConfigWhileTheFileComesAndGoes) {
    TempFolder temp;
    const fs::path file = temp.path() / "config" / "config.json";
    const std::string text = R"({"product":"tarnwick","mode":"server"})";
    writeFile(file, text);

    std::atomic<bool> done{false};
    std::thread churn([&] {
        while (!done.load()) {
            fs::remove(file);
            writePrivateFile(file, text);
        }
    });
    int failures = 0;
    std::string message;
    for (int i = 0; i < 20000; ++i) {
        try {
            const JsonValue document = readNativeConfig(file);
            // Two results are right: an empty object while the file is away, or the whole file.
            // Half-written content would fail here or throw.
            if (!document.asObject().empty() && stringMember(document, "mode") != "server") ++failures;
        } catch (const std::exception& error) {
            // Caught inside the loop because an exception leaving the test would destroy a thread
            // not yet joined, which ends the process.
            ++failures;
            message = error.what();
        }
    }
    // The flag must be set before the join, which would otherwise wait forever.
    done = true;
    churn.join();
    EXPECT_EQ(failures, 0) << message;
}

}  // namespace
}  // namespace tarnwick::server
