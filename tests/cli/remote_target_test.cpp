/*
 * Checks resolveApiTarget, which takes a finished request and a configuration file and returns the
 * request aimed at the server that file describes, or throws. One test compares every field the
 * caller had set, to tell what is rewritten from what must pass through; the other collects the
 * configurations that are refused. Both write the file anew for each case and go through
 * resolve(), which turns an exception into a value the tables can compare.
 */
#include "server/cli/remote_target.h"

#include "tests/platform/test_files.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::server {
namespace {

constexpr const char* kRoute = "/g7c5f3b81d6e2/owner/status";

class RemoteTargetTest : public ::testing::Test {
protected:
    std::filesystem::path root() const { return folder_.path(); }
    std::filesystem::path configFile() const { return folder_.path() / "config" / "config.json"; }
    // Creates the file with mode 0600 by default, because a configuration open to others is
    // refused; the refusal table passes 0644 to show it.
    void writeConfig(const std::string& text, mode_t mode = 0600) const { test::writeFile(configFile(), text, mode); }

    // The request re-aimed, or the failure's message.
    struct Outcome {
        std::optional<HttpClientRequest> request;
        std::string error;
    };
    Outcome resolve(const HttpClientRequest& request) const {
        try {
            return {resolveApiTarget(request, configFile()), ""};
        } catch (const std::exception& failure) {
            return {std::nullopt, failure.what()};
        }
    }

private:
    test::TempFolder folder_{"tarnwick-remote-target"};
};

// Stands for a request as a caller would hand it over, with each field set to a recognizable
// value. A result with /caller/ca.pem or "Bearer owner" in it therefore shows that the field was
// left alone.
HttpClientRequest ownerCall(const std::string& url) {
    HttpClientRequest request;
    request.method = "POST";
    request.url = url;
    request.body = "{}";
    request.caFile = "/caller/ca.pem";
    request.connectTimeoutSeconds = 2;
    request.timeoutSeconds = 5;
    request.headers["Authorization"] = "Bearer owner";
    request.headers["Content-Type"] = "application/json";
    return request;
}

// Builds a configuration that names the right product, followed by the given members. The text
// ends with a newline, a brace and a newline, and the size check further down counts on those
// three characters.
std::string profile(const std::string& members) {
    return "{\n  \"product\": \"tarnwick\"" + std::string(members.empty() ? "" : ",\n  ") + members + "\n}\n";
}

TEST_F(RemoteTargetTest, ReaimsByModeListenerAndTls) {
    struct Case {
        std::string name;
        std::string config;  // "" means no configuration file
        std::string url;
        std::string expectedUrl;
        std::string expectedCaFile;  // relative texts are under the data root
        std::string expectedAuthorization;
        std::string expectedApiKey;  // "" means absent
    };
    const std::string local = "http://127.0.0.1:47770";
    // The token in the file replaces Authorization only in client mode, where it is also sent as
    // the API key; in server mode the caller's header stays. A local server's own certificate
    // serves as the CA file, while client mode takes serverCaFile and ignores the certificate. A
    // relative CA path is normalized, so ca/../ca/remote.pem is expected as ca/remote.pem under
    // the root.
    const std::vector<Case> cases = {
        {"no marker, client mode", profile("\"mode\": \"client\", \"serverUrl\": \"https://remote.test\""),
         "https://127.0.0.1:1/dashboard", "https://127.0.0.1:1/dashboard", "/caller/ca.pem", "Bearer owner", ""},
        {"client mode origin and token",
         profile(
             "\"mode\": \"client\", \"serverUrl\": \"https://remote.test:8443/\", \"serverToken\": \"remote-token\""),
         local + kRoute, std::string("https://remote.test:8443") + kRoute, "", "Bearer remote-token", "remote-token"},
        {"client mode CA file under the root",
         profile(
             "\"mode\": \"client\", \"serverUrl\": \"https://remote.test\", \"serverCaFile\": \"ca/../ca/remote.pem\","
             " \"tls\": {\"certificate\": \"own.crt\"}"),
         local + kRoute, std::string("https://remote.test") + kRoute, "ca/remote.pem", "Bearer owner", ""},
        {"server mode with a relative certificate",
         profile("\"mode\": \"server\", \"listener\": {\"host\": \"127.0.0.1\", \"port\": 50000},"
                 " \"tls\": {\"certificate\": \"certs/server.crt\", \"privateKey\": \"certs/server.key\"},"
                 " \"serverToken\": \"unused\""),
         "http://elsewhere.test:9/prefix/g7c5f3b81d6e2/owner/status?x=1",
         "https://127.0.0.1:50000/g7c5f3b81d6e2/owner/status?x=1", "certs/server.crt", "Bearer owner", ""},
        {"default listener", profile(""), "http://127.0.0.1:1" + std::string(kRoute), local + kRoute, "",
         "Bearer owner", ""},
        {"absolute CA file kept", profile("\"serverCaFile\": \"/etc/tarnwick/ca.pem\""), local + kRoute, local + kRoute,
         "/etc/tarnwick/ca.pem", "Bearer owner", ""},
        {"LAN listener is reached at its address",
         profile("\"listener\": {\"host\": \"192.168.7.20\", \"port\": 47771}, \"tls\": {\"certificate\": \"/c.crt\"}"),
         local + kRoute, std::string("https://192.168.7.20:47771") + kRoute, "/c.crt", "Bearer owner", ""},
        {"wildcard listener is reached on loopback",
         profile("\"listener\": {\"host\": \"0.0.0.0\", \"port\": 47772}, \"tls\": {\"certificate\": \"/c.crt\"}"),
         local + kRoute, std::string("https://127.0.0.1:47772") + kRoute, "/c.crt", "Bearer owner", ""},
        {"IPv6 wildcard listener is reached on loopback",
         profile("\"listener\": {\"host\": \"::\", \"port\": 47773}, \"tls\": {\"certificate\": \"/c.crt\"}"),
         local + kRoute, std::string("https://127.0.0.1:47773") + kRoute, "/c.crt", "Bearer owner", ""},
        {"no configuration, loopback HTTP", "", "http://127.0.0.1:5/g7c5f3b81d6e2/x",
         "http://127.0.0.1:5/g7c5f3b81d6e2/x", "/caller/ca.pem", "Bearer owner", ""},
    };
    for (const Case& c : cases) {
        // The first round has no file to remove, and the error code overload keeps that from
        // throwing.
        std::error_code ignored;
        std::filesystem::remove(configFile(), ignored);
        // An empty text leaves the file absent, which is not the same as an empty file.
        if (!c.config.empty()) writeConfig(c.config);
        const Outcome outcome = resolve(ownerCall(c.url));
        // ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(outcome.request) << c.name << ": " << outcome.error;
        const HttpClientRequest& resolved = *outcome.request;
        EXPECT_EQ(resolved.url, c.expectedUrl) << c.name;
        std::string ca = c.expectedCaFile;
        // Relative texts cannot hold the full path in the table, since the temporary folder
        // differs from run to run.
        if (!ca.empty() && ca.front() != '/') ca = (root() / ca).string();
        EXPECT_EQ(resolved.caFile, ca) << c.name;
        EXPECT_EQ(resolved.headers.at("Authorization"), c.expectedAuthorization) << c.name;
        if (c.expectedApiKey.empty()) {
            // Counts the header instead of reading it, as at() would throw on the absence that is
            // expected here.
            EXPECT_EQ(resolved.headers.count("X-TarnWick-Api-Key"), 0u) << c.name;
        } else {
            EXPECT_EQ(resolved.headers.at("X-TarnWick-Api-Key"), c.expectedApiKey) << c.name;
        }
        // From here on come the fields that re-aiming must never touch, whatever the mode.
        EXPECT_EQ(resolved.method, "POST") << c.name;
        EXPECT_EQ(resolved.body, "{}") << c.name;
        EXPECT_EQ(resolved.headers.at("Content-Type"), "application/json") << c.name;
        EXPECT_EQ(resolved.connectTimeoutSeconds, 2) << c.name;
        EXPECT_EQ(resolved.timeoutSeconds, 5) << c.name;
    }
}

TEST_F(RemoteTargetTest, RefusesMissingForeignOrInvalidConfiguration) {
    struct Case {
        std::string name;
        std::string config;  // "" means no configuration file
        mode_t mode;
        std::string url;
        std::string error;
    };
    const std::string route = std::string("http://127.0.0.1:47770") + kRoute;
    const std::vector<Case> cases = {
        {"no configuration, loopback by name", "", 0600, std::string("http://localhost:47770") + kRoute,
         kInitializeFirstMessage},
        {"no configuration, remote", "", 0600, std::string("https://remote.test") + kRoute, kInitializeFirstMessage},
        {"another product", "{\"product\":\"other\"}", 0600, route, kInvalidSharedConfigurationMessage},
        {"an array", "[{\"product\":\"tarnwick\"}]", 0600, route, kInvalidSharedConfigurationMessage},
        {"too large", profile("\"pad\": \"" + std::string(65536, ' ') + "\""), 0600, route,
         kInvalidSharedConfigurationMessage},
        {"open to others", profile(""), 0644, route,
         "Private file grants access to another principal (" + configFile().string() + ")"},
        {"client mode without serverUrl", profile("\"mode\": \"client\""), 0600, route,
         "Client Mode requires serverUrl in the private config/config.json"},
        {"plain HTTP to a remote host", profile("\"mode\": \"client\", \"serverUrl\": \"http://remote.test\""), 0600,
         route, "Only literal loopback may use HTTP"},
        {"unknown mode", profile("\"mode\": \"both\""), 0600, route, "mode must be client, server or client_server"},
        {"not JSON", "{\"product\": ", 0600, route, "JSON value is missing at byte 12 (" + configFile().string() + ")"},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        std::filesystem::remove(configFile(), ignored);
        if (!c.config.empty()) writeConfig(c.config, c.mode);
        // The caller's URL hardly matters here: once a file exists, its contents and permissions
        // decide.
        const Outcome outcome = resolve(ownerCall(c.url));
        EXPECT_FALSE(outcome.request) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(outcome.error.starts_with("JSON")) << c.name << ": " << outcome.error;
        } else {
            EXPECT_EQ(outcome.error, c.error) << c.name;
        }
    }

    // A file of exactly 65536 bytes is still read.
    std::string exact = profile("\"pad\": \"\"");
    // Four characters before the end is the closing quote of pad, so the blanks land inside the
    // string and the JSON stays valid. Their number is worked out before the insertion, which
    // brings the text to exactly 65536 bytes.
    exact.insert(exact.size() - 4, std::string(65536 - exact.size(), ' '));
    ASSERT_EQ(exact.size(), 65536u);
    writeConfig(exact);
    // Together with the case called too large, this pins the limit as inclusive.
    EXPECT_TRUE(resolve(ownerCall(route)).request);

    // A linked configuration is refused like any linked private file.
    std::filesystem::remove(configFile());
    // The file behind the link is a valid profile, so the refusal below can only be due to the
    // link.
    test::writeFile(root() / "real.json", profile(""));
    std::filesystem::create_symlink(root() / "real.json", configFile());
    // The message names the link, which is the path that was asked for, and not real.json.
    EXPECT_EQ(resolve(ownerCall(route)).error, "Invalid private file (" + configFile().string() + ")");
}

}  // namespace
}  // namespace tarnwick::server
