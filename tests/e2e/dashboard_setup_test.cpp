// The first dashboard password through the real program: only a caller that
// can read the owner's setup code file (or holds the owner token) sets it,
// and the code leaves the owner's files only in the fragment of
// dashboard.html.

#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::e2e {
namespace {

// The address goes in unescaped and twice, as refresh target and as link. Tests compare the whole
// file with this text, so a changed byte anywhere in the page fails them.
std::string pageFor(const std::string& address) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
           address + "\"></head><body>Opening your private Tarnwick dashboard. <a href=\"" + address +
           "\">Continue</a></body></html>";
}

// The browser's view of the listener: its Host, an Origin of that Host.
class FirstPassword {
public:
    // Port and Host are copied here, so create this after the installation has its final port; a
    // later pickNewPort would not reach it.
    explicit FirstPassword(const Installation& installation)
        : port_(installation.port()), host_("127.0.0.1:" + std::to_string(installation.port())) {}

    // GET status with these extra header lines; the reply's body.
    std::string status(const std::string& headers = "", const std::string& query = "") {
        // Extra header lines must bring their own CRLF, because the blank line that ends the
        // request follows them directly.
        return bodyOf(exchange("GET " + kApiBase + "/dashboard/password/status" + query +
                               " HTTP/1.1\r\nHost: " + host_ + "\r\n" + headers + "\r\n"));
    }
    // POST setup as the page does, with these extra header lines; the raw reply.
    std::string setup(const std::string& headers = "", const std::string& query = "",
                      const std::string& body = "{\"password\":\"correct horse\"}") {
        // The length is taken from the body actually sent, so a case may pass any body; the
        // default one gives 28.
        return exchange("POST " + kApiBase + "/dashboard/password/setup" + query + " HTTP/1.1\r\nHost: " + host_ +
                        "\r\nOrigin: http://" + host_ + "\r\nContent-Type: application/json\r\n" + headers +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    // Holds the replies in sending order, so the test can search them all for a secret at the end.
    const std::vector<std::string>& replies() const { return replies_; }

private:
    // A missing reply is stored as an empty string and reported without stopping the test. The
    // failure message is cut at the first CR, so it shows the request line but not the headers,
    // which may carry the token or the code.
    std::string exchange(const std::string& request) {
        const std::optional<std::string> reply = httpExchange(port_, request);
        replies_.push_back(reply.value_or(""));
        EXPECT_TRUE(reply.has_value()) << request.substr(0, request.find('\r'));
        return replies_.back();
    }

    std::uint16_t port_;
    std::string host_;
    std::vector<std::string> replies_;
};

std::string codeLine(const std::string& code) { return "X-Tarnwick-Setup-Code: " + code + "\r\n"; }

// Bodies are compared as exact text, so key order and spacing count as well as the values.
const std::string kRefused = R"({"code":"setup_on_server_machine","ok":false})";
const std::string kNotAllowed = R"({"ok":true,"passwordSet":false,"setupAllowed":false})";
const std::string kAllowed = R"({"ok":true,"passwordSet":false,"setupAllowed":true})";

// The steps share one installation and depend on their order: the refusals need a state without a
// password, the accepted setup removes the code file, and the reset brings a new code.
TEST(DashboardSetupCode, OnlyTheOwnersCodeSetsTheFirstPasswordAndItIsShownNowhere) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    // Keeps the result of every run, because the last part searches all their outputs for both
    // codes.
    std::vector<RunResult> runs;
    runs.push_back(installation.run({"start"}, 60s));
    ASSERT_EQ(runs.back().exitCode, 0) << runs.back().err;

    const std::filesystem::path file = installation.root() / "data" / "dashboard-setup.json";
    const std::string code = dashboardSetupCodeOf(installation);
    // Fatal, because dashboardSetupCodeOf returns an empty string when the file is missing, and an
    // empty string is found in any text, which would spoil the searches below.
    ASSERT_EQ(code.size(), 64u);
    EXPECT_EQ(code.find_first_not_of("0123456789abcdef"), std::string::npos);
    // modeOf does not follow links, so a link in place of the file would show its own mode and not
    // 0600.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);

    const std::string origin = "http://127.0.0.1:" + std::to_string(installation.port());
    runs.push_back(installation.run({"dashboard"}));
    ASSERT_EQ(runs.back().exitCode, 0) << runs.back().err;
    // The code stands after the '#'. Browsers keep a fragment to themselves, so opening the page
    // does not put the code into a request line.
    EXPECT_EQ(readFile(installation.root() / "dashboard.html"), pageFor(origin + "/dashboard#setup=" + code));

    FirstPassword browser(installation);
    const std::string owner = "Authorization: Bearer " + ownerTokenOf(installation) + "\r\n";
    EXPECT_EQ(browser.status(), kNotAllowed);
    EXPECT_EQ(browser.status(codeLine(code)), kAllowed);
    EXPECT_EQ(browser.status(owner), kAllowed);

    struct Case {
        const char* what;
        std::string headers;
        std::string query;
        std::string body;
    };
    const std::string password = "{\"password\":\"correct horse\"}";
    // The wrong code has the right length, and the short one is a true prefix, so comparing just
    // the first 32 characters would let it through. The last two cases carry the real code, but
    // outside the header.
    const std::vector<Case> refused = {
        {"no code", "", "", password},
        {"a wrong code", codeLine(std::string(64, '0')), "", password},
        {"a code of another length", codeLine(code.substr(0, 32)), "", password},
        {"the code in the query string", "", "?setupCode=" + code, password},
        {"the code in the body", "", "", "{\"password\":\"correct horse\",\"setupCode\":\"" + code + "\"}"},
    };
    for (const Case& c : refused) {
        const std::string reply = browser.setup(c.headers, c.query, c.body);
        EXPECT_EQ(statusOf(reply), 403) << c.what;
        EXPECT_EQ(bodyOf(reply), kRefused) << c.what;
        // Asked with the owner token, which was allowed before the loop; the same answer now shows
        // that the refusal left the state unchanged.
        EXPECT_EQ(browser.status(owner), kAllowed) << c.what << ": no password was set";
    }

    // The same code still has to work after five refusals, so a failed try must not use it up.
    const std::string done = browser.setup(codeLine(code));
    ASSERT_EQ(statusOf(done), 200) << done;
    EXPECT_NE(done.find("Set-Cookie: tarnwick_session="), std::string::npos);
    EXPECT_NE(done.find("Set-Cookie: tarnwick_csrf="), std::string::npos);
    // With the file gone the old code is worthless too, which the next status call checks.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(browser.status(codeLine(code)), R"({"ok":true,"passwordSet":true,"setupAllowed":false})");

    runs.push_back(installation.run({"dashboard"}));
    ASSERT_EQ(runs.back().exitCode, 0) << runs.back().err;
    EXPECT_EQ(readFile(installation.root() / "dashboard.html"), pageFor(origin + "/dashboard"));

    // After a reset the next owner needs the next code.
    runs.push_back(installation.run({"password-reset"}));
    ASSERT_EQ(runs.back().exitCode, 0) << runs.back().err;
    const std::string next = dashboardSetupCodeOf(installation);
    ASSERT_EQ(next.size(), 64u);
    // A reset that kept the old code would let anyone who had seen it choose the next password.
    EXPECT_NE(next, code);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(browser.status(codeLine(code)), kNotAllowed);
    EXPECT_EQ(bodyOf(browser.setup(codeLine(code))), kRefused);
    EXPECT_EQ(browser.status(codeLine(next)), kAllowed);

    // Stopping comes before the search, so the output of this run is searched as well.
    runs.push_back(installation.run({"stop"}));
    EXPECT_EQ(runs.back().exitCode, 0) << runs.back().err;

    // The code appears in no reply, no output, no log and no stored state.
    for (const std::string& secret : {code, next}) {
        for (const std::string& reply : browser.replies()) EXPECT_EQ(reply.find(secret), std::string::npos) << reply;
        for (const RunResult& run : runs) {
            EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
            EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
        }
        for (const char* folder : {"data", "logs"}) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(installation.root() / folder)) {
                // The code file is the one place where the current code may stand. Everything else
                // is read as raw bytes, the database included.
                if (!entry.is_regular_file() || entry.path() == file) continue;
                EXPECT_EQ(readFile(entry.path()).find(secret), std::string::npos) << entry.path();
            }
        }
    }
    // Without these two files the search above could pass by having had nothing to read.
    EXPECT_TRUE(std::filesystem::exists(installation.root() / "logs" / "server.log"));
    EXPECT_TRUE(std::filesystem::exists(installation.root() / "data" / "tarnwick.sqlite"));
}

TEST(DashboardSetupCode, ServiceThatCannotWriteTheCodeDoesNotStart) {
    REQUIRE_DASHBOARD_LIBRARY();
    Installation installation;
    std::filesystem::create_directories(installation.root() / "data");
    // The link's target does not exist. A write that followed the link would create
    // elsewhere.json, which is checked below.
    std::filesystem::create_symlink(installation.root() / "elsewhere.json",
                                    installation.root() / "data" / "dashboard-setup.json");
    // If the service did start, run would kill it after 60 seconds and report 137 instead of 1.
    const RunResult service = installation.run({"service"}, 60s);
    EXPECT_EQ(service.exitCode, 1);
    EXPECT_EQ(service.out, "");
    EXPECT_EQ(service.err, kFailurePrefix + "Refusing linked private file: data/dashboard-setup.json\n");
    EXPECT_FALSE(std::filesystem::exists(installation.root() / "elsewhere.json"));
    EXPECT_FALSE(portAccepts(installation.port()));
}

}  // namespace
}  // namespace tarnwick::e2e
