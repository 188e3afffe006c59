// Replays the committed context-packet fuzz seeds and minimized crashers:
// each must be refused by the decoder, or round-trip through encode and
// decode and give a packet text that is refused as an invalid packet or
// parses as an object.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "server/context/context_ingest_codec.h"
#include "server/context/context_ingest_json.h"
#include "server/core/config_error.h"
#include "server/core/json_parser.h"

namespace tarnwick::server {
namespace {

TEST(ContextIngestCorpus, SeedsDecodeCleanly) {
    const std::filesystem::path folder =
        std::filesystem::path(TARNWICK_SOURCE_DIR) / "fuzz/corpus/context_ingest";
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        const std::string packet = content.str();
        ++replayed;
        ContextIngestMessage message;
        if (!decodeContextIngest(packet, message)) continue;

        ContextIngestMessage again;
        ASSERT_TRUE(decodeContextIngest(encodeContextIngest(message), again)) << entry.path();
        ContextIngestMessage expected = message;
        auto& hashes = expected.memoryClearSessionKeyHashes;
        hashes.erase(std::remove(hashes.begin(), hashes.end(), std::string()), hashes.end());
        EXPECT_EQ(again, expected) << entry.path();

        std::string text;
        try {
            text = contextIngestJson(message);
        } catch (const ConfigError& error) {
            EXPECT_STREQ(error.what(), "Invalid context packet") << entry.path();
            EXPECT_FALSE(message.sessionMemory.empty()) << entry.path();
            continue;
        }
        const JsonValue parsed = parseJson(text);
        EXPECT_TRUE(parsed.isObject()) << entry.path();
        EXPECT_EQ(parsed.member("projectId").asString(), message.projectId) << entry.path();
    }
    EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace tarnwick::server
