#include "server/core/local_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "server/core/config_error.h"
#include "server/core/private_files.h"
#include "tests/platform/test_files.h"

namespace tarnwick::server {
namespace {

namespace fs = std::filesystem;

// The folder starts without a config file, so a test chooses between the fresh-root path and
// writeConfig. No test creates config/ before writing, so writePrivateFile has to make the missing
// parent folder.
class TempRoot : public test::TempFolder {
public:
    fs::path configFile() const { return path() / "config" / "config.json"; }
    void writeConfig(const std::string& text) const { writePrivateFile(configFile(), text); }
};

using test::modeOf;

// Catches std::exception, so failures other than ConfigError also come back as text. An empty
// string means that the load succeeded.
std::string loadError(const fs::path& root) {
    try {
        loadLocalConfig(root);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST(LocalConfig, FreshRootGetsDefaultProfile) {
    TempRoot root;
    const LocalConfig config = loadLocalConfig(root.path());
    EXPECT_EQ(kDefaultProfileText.size(), 357u);
    EXPECT_EQ(readFileText(root.configFile()), kDefaultProfileText);
    EXPECT_EQ(modeOf(root.configFile()), 0600u);
    EXPECT_EQ(modeOf(root.path() / "config"), 0700u);
    EXPECT_EQ(modeOf(root.path()), 0700u);
    EXPECT_EQ(modeOf(root.path() / "data"), 0700u);

    EXPECT_EQ(config.dataRoot, root.path());
    EXPECT_EQ(config.databasePath, root.path() / "data" / "tarnwick.sqlite");
    EXPECT_EQ(config.mode, "client_server");
    EXPECT_EQ(config.serverUrl, "");
    EXPECT_EQ(config.serverToken, "");
    // An unset path must stay empty; joining it to the data root would name the root folder as a
    // certificate.
    EXPECT_TRUE(config.certificatePath.empty());
    EXPECT_TRUE(config.privateKeyPath.empty());
    EXPECT_EQ(config.storageMaximumMiB, 1024u);
    EXPECT_EQ(config.retentionDays, 90u);
    EXPECT_EQ(config.server.listenHost, "127.0.0.1");
    EXPECT_EQ(config.server.port, 47770);
    EXPECT_EQ(config.server.certificateFile, "");
    EXPECT_EQ(config.server.privateKeyFile, "");
    EXPECT_EQ(config.server.apiBasePath, "/g7c5f3b81d6e2");
    EXPECT_EQ(config.server.workerCount, 4u);
    EXPECT_EQ(config.server.backlog, 64u);
    EXPECT_EQ(config.server.maxRequestBytes, 4194304u);
    EXPECT_EQ(config.server.receiveTimeoutMs, 5000);
    EXPECT_EQ(config.server.sendTimeoutMs, 5000);

    loadLocalConfig(root.path());
    EXPECT_EQ(readFileText(root.configFile()), kDefaultProfileText);
}

TEST(LocalConfig, RelativeDataRootBecomesAbsolute) {
    TempRoot root;
    // The working directory belongs to the whole process, so it is put back on both paths, before
    // rethrowing as well as on success; otherwise later tests would run inside this folder.
    const fs::path previous = fs::current_path();
    fs::current_path(root.path());
    LocalConfig config;
    try {
        config = loadLocalConfig("nested");
    } catch (...) {
        fs::current_path(previous);
        throw;
    }
    fs::current_path(previous);
    EXPECT_TRUE(config.dataRoot.is_absolute());
    EXPECT_TRUE(fs::exists(root.path() / "nested" / "config" / "config.json"));
}

// A profile with the given members after "product" (text placed verbatim).
std::string profile(const std::string& members) {
    return std::string(R"({"product":"tarnwick")") + (members.empty() ? "" : "," + members) + "}";
}

TEST(LocalConfig, ValidationMessagesInOrder) {
    const char* port = "Invalid listener port";
    const char* product = "Configuration must be a Tarnwick profile object";
    const char* bothTls = "Both TLS certificate and key are required";
    const char* lan = "LAN listeners require TLS certificate and key";
    const char* https = "Remote serverUrl requires HTTPS";
    const char* storage = "Invalid storage bounds";
    const char* mode = "mode must be client, server or client_server";
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {R"({"product":"Tarnwick"})", product},
        {"{}", product},
        {R"(["tarnwick"])", product},
        {"", product},
        {" \n\t ", product},
        {R"({"product":"Tarnwick","listener":{"port":0}})", product},  // product first
        {profile(R"("listener":{"port":0})"), port},
        {profile(R"("listener":{"port":65536})"), port},
        {profile(R"("listener":{"port":"70000"})"), port},
        {profile(R"("listener":{"port":0},"mode":"bogus")"), port},  // port before mode
        {profile(R"("mode":"bogus","listener":{"host":"0.0.0.0"})"), mode},
        {profile(R"("mode":"client")"), "Client Mode requires serverUrl in the private config/config.json"},
        {profile(R"("mode":"client","serverUrl":"ftp://x")"), "Remote server requires HTTPS"},
        {profile(R"("mode":"client","serverUrl":"http://127.0.0.1")"), https},
        {profile(R"("mode":"client","serverUrl":"http://127.0.0.1/")"), https},
        {profile(R"("listener":{"host":"localhost"})"), lan},
        {profile(R"("listener":{"host":"0.0.0.0"})"), lan},
        {profile(R"("mode":"server","listener":{"host":"0.0.0.0"},"storage":{"maximumMiB":1})"), lan},
        {profile(R"("tls":{"certificate":"cert.pem"})"), bothTls},
        {profile(R"("tls":{"privateKey":"missing.key"})"), "Invalid private file (<root>/missing.key)"},
        {profile(R"("tls":{"certificate":"c\u0000.pem","privateKey":"k.pem"})"), "Invalid private configuration"},
        {profile(R"("storage":{"maximumMiB":15})"), storage},
        {profile(R"("storage":{"maximumMiB":1048577})"), storage},
        {profile(R"("storage":{"retentionDays":0})"), storage},
        {profile(R"("storage":{"retentionDays":3651})"), storage},
        {profile(R"("mode":"client","serverUrl":"https://h","storage":{"retentionDays":0})"), storage},
        {profile(R"("mode":"client","serverUrl":"https://h","listener":{"port":0})"), port},
        {"{\"product\":\"tarnwick\",", "JSON string is invalid at byte 22 (<root>/config/config.json)"},
        {"{\"product\":\"tarnwick\",\n  \"listener\": {\"port\": 1,}\n}",
         "JSON string is invalid at byte 48 (<root>/config/config.json)"},
        // Present but unusable: refused, never read as the defaults.
        {profile(R"("listener":"127.0.0.1:31860")"), "listener is invalid in config/config.json"},
        {profile(R"("listener":7)"), "listener is invalid in config/config.json"},
        {profile(R"("listener":[])"), "listener is invalid in config/config.json"},
        {profile(R"("listener":{"port":"abc"})"), port},
        {profile(R"("listener":{"port":""})"), port},
        {profile(R"("listener":{"port":"80 80"})"), port},
        {profile(R"("listener":{"port":"-5"})"), port},
        {profile(R"("listener":{"port":true})"), port},
        {profile(R"("listener":{"port":[8080]})"), port},
        {profile(R"("listener":{"port":1e30})"), port},
        {profile(R"("tls":"cert.pem")"), "tls is invalid in config/config.json"},
        {profile(R"("tls":false)"), "tls is invalid in config/config.json"},
        {profile(R"("storage":"big")"), storage},
        {profile(R"("storage":{"maximumMiB":"lots"})"), storage},
        {profile(R"("storage":{"maximumMiB":{}})"), storage},
        {profile(R"("storage":{"retentionDays":false})"), storage},
        {profile(R"("storage":{"retentionDays":"9O"})"), storage},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.writeConfig(c.text);
        const std::string message = loadError(root.path());
        std::string expected = c.message;
        if (const std::size_t at = expected.find("<root>"); at != std::string::npos) {
            expected.replace(at, 6, root.path().string());
        }
        EXPECT_EQ(message, expected) << c.text;
    }
}

TEST(LocalConfig, AcceptedValues) {
    struct Case {
        std::string text;
        std::function<void(const LocalConfig&)> check;
    };
    const Case cases[] = {
        // The lenient readings stay, each with one warning naming the member.
        {profile(R"("listener":{"port":"8081"})"),
         [](const LocalConfig& c) {
             EXPECT_EQ(c.server.port, 8081);
             EXPECT_EQ(c.warnings, std::vector<std::string>{
                                       "warning: listener.port in config/config.json is a string and is read as 8081"});
         }},
        {profile(R"("listener":{"port":-5})"),
         [](const LocalConfig& c) {
             EXPECT_EQ(c.server.port, 47770);
             EXPECT_EQ(c.warnings,
                       std::vector<std::string>{
                           "warning: listener.port in config/config.json is negative and counts as absent"});
         }},
        {profile(R"("listener":{"port":8080.9},"storage":{"retentionDays":"30"})"),
         [](const LocalConfig& c) {
             EXPECT_EQ(c.server.port, 8080);
             EXPECT_EQ(c.retentionDays, 30u);
             EXPECT_EQ(c.warnings,
                       (std::vector<std::string>{
                           "warning: listener.port in config/config.json is not a whole number and is read as 8080",
                           "warning: storage.retentionDays in config/config.json is a string and is read as 30"}));
         }},
        {profile(R"("listener":{"port":65535})"),
         [](const LocalConfig& c) {
             EXPECT_EQ(c.server.port, 65535);
             EXPECT_TRUE(c.warnings.empty());
         }},
        // null counts as absent, for a section and for a member; unknown members are ignored.
        {profile(R"("listener":null,"tls":null,"storage":{"maximumMiB":null},"extra":[1])"),
         [](const LocalConfig& c) {
             EXPECT_EQ(c.server.port, 47770);
             EXPECT_EQ(c.storageMaximumMiB, 1024u);
             EXPECT_TRUE(c.warnings.empty());
         }},
        {profile(R"("storage":{"maximumMiB":16,"retentionDays":1})"),
         [](const LocalConfig& c) {
             EXPECT_EQ(c.storageMaximumMiB, 16u);
             EXPECT_EQ(c.retentionDays, 1u);
         }},
        {profile(R"("storage":{"maximumMiB":1048576,"retentionDays":3650})"),
         [](const LocalConfig& c) {
             EXPECT_EQ(c.storageMaximumMiB, 1048576u);
             EXPECT_EQ(c.retentionDays, 3650u);
         }},
        {profile(R"("mode":"client","listener":{"host":"0.0.0.0"},"serverUrl":"https://remote.example/")"),
         [](const LocalConfig& c) {
             EXPECT_EQ(c.mode, "client");
             EXPECT_EQ(c.serverUrl, "https://remote.example");
             EXPECT_EQ(c.server.listenHost, "0.0.0.0");
         }},
        {profile(R"("serverUrl":"http://127.0.0.1:47770","serverToken":"s3cret")"),
         [](const LocalConfig& c) {
             EXPECT_EQ(c.mode, "client");
             EXPECT_EQ(c.serverUrl, "http://127.0.0.1:47770");
             EXPECT_EQ(c.serverToken, "s3cret");
         }},
        {profile(R"("mode":"server","serverUrl":"not checked here")"),
         [](const LocalConfig& c) { EXPECT_EQ(c.serverUrl, ""); }},
        // Client mode checks no TLS pairing and no key file.
        {profile(R"("mode":"client","serverUrl":"https://h","tls":{"certificate":"only.pem"})"),
         [](const LocalConfig& c) { EXPECT_EQ(c.certificatePath, c.dataRoot / "only.pem"); }},
    };
    for (const Case& c : cases) {
        TempRoot root;
        root.writeConfig(c.text);
        c.check(loadLocalConfig(root.path()));
    }
}

TEST(LocalConfig, TlsPathsResolveUnderDataRoot) {
    TempRoot root;
    writePrivateFile(root.path() / "tls" / "key.pem", "key");
    const fs::path absoluteCert = root.path() / "elsewhere" / "cert.pem";
    root.writeConfig(profile(R"("listener":{"host":"0.0.0.0"},"tls":{"certificate":")" + absoluteCert.string() +
                             R"(","privateKey":"tls/key.pem"})"));
    const LocalConfig config = loadLocalConfig(root.path());
    EXPECT_EQ(config.certificatePath, absoluteCert);
    EXPECT_EQ(config.privateKeyPath, root.path() / "tls" / "key.pem");
    EXPECT_EQ(config.server.certificateFile, absoluteCert.string());
    EXPECT_EQ(config.server.privateKeyFile, (root.path() / "tls" / "key.pem").string());

    // A key readable by others is refused with the private-file message.
    ::chmod((root.path() / "tls" / "key.pem").c_str(), 0644);
    EXPECT_EQ(loadError(root.path()),
              "Private file grants access to another principal (" + (root.path() / "tls" / "key.pem").string() + ")");
}

TEST(LocalConfig, SizeLimitAndPrivacyOfTheFile) {
    TempRoot root;
    const std::string head = R"({"product":"tarnwick")";
    root.writeConfig(head + std::string(65536 - head.size() - 1, ' ') + "}");
    ASSERT_EQ(fs::file_size(root.configFile()), 65536u);
    EXPECT_EQ(loadError(root.path()), "");
    root.writeConfig(head + std::string(65536 - head.size(), ' ') + "}");
    EXPECT_EQ(loadError(root.path()), "Invalid private configuration");

    root.writeConfig(kDefaultProfileText.data());
    ::chmod(root.configFile().c_str(), 0640);
    const std::string named = " (" + root.configFile().string() + ")";
    EXPECT_EQ(loadError(root.path()), "Private file grants access to another principal" + named);

    fs::remove(root.configFile());
    fs::create_directory(root.configFile());
    EXPECT_EQ(loadError(root.path()), "Invalid private file" + named);

    // A socket cannot even be opened; it is still refused as no regular file.
    fs::remove(root.configFile());
    ASSERT_TRUE(test::bindSocketFile(root.configFile()));
    EXPECT_EQ(loadError(root.path()), "Invalid private file" + named);
}

TEST(LocalConfig, TokenNeverAppearsInMessages) {
    TempRoot root;
    // The token is also given as the serverUrl, so the check that rejects the URL handles the
    // secret text and must not quote it.
    root.writeConfig(profile(R"("serverToken":"tok-SECRET-123","mode":"client","serverUrl":"tok-SECRET-123")"));
    const std::string message = loadError(root.path());
    // An empty message would mean that the load passed, and the search below would then succeed
    // without proving anything.
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::server
