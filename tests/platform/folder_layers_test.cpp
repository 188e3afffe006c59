// The server's folders form layers: each folder's sources include headers only
// from their own folder and from folders earlier in the build order, so a
// library never needs one linked after it. This reads the sources themselves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

// The position is the rank: core (1) may include platform (0), not the reverse. A new folder has
// to be entered here, or its includes of server folders are reported.
constexpr std::array<const char*, 8> kLayers = {"platform", "core",       "http", "store",
                                                "context",  "governance", "api",  "cli"};

int layerOf(const std::string& folder) {
    const auto found = std::find(kLayers.begin(), kLayers.end(), folder);
    return found == kLayers.end() ? -1 : static_cast<int>(found - kLayers.begin());
}

// "server/<folder>/x.h" includes of every source under server/<folder>/ that name a later folder.
std::vector<std::string> upwardIncludes(const std::filesystem::path& serverRoot) {
    // Anchored at the line start, so an include behind // does not count. The slash after the name
    // is required: "server/x.h" names no folder and is passed over.
    static const std::regex include(R"re(^\s*#\s*include\s*"server/([a-z_]+)/)re");
    std::vector<std::string> findings;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(serverRoot)) {
        if (!entry.is_regular_file()) continue;
        const auto extension = entry.path().extension();
        if (extension != ".h" && extension != ".cpp") continue;
        // The first part of the relative path, "store" for store/record_store.cpp. A source
        // directly under the root yields its own file name, which has no layer.
        const std::string folder = std::filesystem::relative(entry.path(), serverRoot).begin()->string();
        const int own = layerOf(folder);
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::smatch match;
            if (!std::regex_search(line, match, include)) continue;
            const int target = layerOf(match[1].str());
            // In store (3), an include of core (1) or store passes and one of api (6) is reported.
            // An unknown folder on either side is reported as well, so it cannot slip past the
            // check.
            if (own < 0 || target < 0 || target > own) {
                findings.push_back(std::filesystem::relative(entry.path(), serverRoot).string() + ":" +
                                   std::to_string(number) + ": " + line);
            }
        }
    }
    // Directory iteration has no fixed order; sorting keeps the report stable.
    std::sort(findings.begin(), findings.end());
    return findings;
}

}  // namespace

TEST(FolderLayers, NoServerFolderIncludesALaterOne) {
    const std::filesystem::path serverRoot = std::filesystem::path(TARNWICK_SOURCE_DIR) / "server";
    // Without this, a root holding no sources would give no findings and pass.
    ASSERT_TRUE(std::filesystem::is_directory(serverRoot / "core"));
    const auto findings = upwardIncludes(serverRoot);
    EXPECT_TRUE(findings.empty()) << [&] {
        std::string text;
        for (const auto& finding : findings) text += finding + "\n";
        return text;
    }();
}

TEST(FolderLayers, AnIncludeOfALaterFolderIsFound) {
    // The process id keeps parallel runs apart, and the removal clears what an earlier run with
    // the same id left.
    const auto root = std::filesystem::temp_directory_path() / ("tarnwick-layers-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "store");
    std::filesystem::create_directories(root / "api");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // scan.
    std::ofstream(root / "store" / "record_store.cpp") << "#include \"server/store/statement.h\"\n"
                                                       << "#include \"server/core/json_value.h\"\n"
                                                       << "  #include \"server/api/api_router.h\"\n";
    std::ofstream(root / "api" / "routes.h") << "#include \"server/store/record_store.h\"\n";
    const auto findings = upwardIncludes(root);
    // Removed before the assertions, so a failing one leaves no folder behind.
    std::filesystem::remove_all(root);
    ASSERT_EQ(findings.size(), 1u);
    // Three spaces follow the line number: one from the report and two from the source line, which
    // is kept as written.
    EXPECT_EQ(findings[0], "store/record_store.cpp:3:   #include \"server/api/api_router.h\"");
}
