#include "server/governance/project_records.h"

#include <gtest/gtest.h>

#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"

namespace tarnwick::server {
namespace {

TEST(ProjectRecordForReply, DropsKeyAndHashKeepsPrefix) {
    const JsonValue stored = parseJson(
        R"({"id":"p1","name":"Demo","projectKey":"tw_secret","projectKeyHash":"abc","projectKeyPrefix":"tw_0123456789abc"})");
    EXPECT_EQ(serializeJson(projectRecordForReply(stored)),
              R"({"id":"p1","name":"Demo","projectKeyPrefix":"tw_0123456789abc"})");
}

TEST(ProjectRecordForReply, NonObjectUnchanged) {
    EXPECT_TRUE(projectRecordForReply(JsonValue()).isNull());
}

}  // namespace
}  // namespace tarnwick::server
