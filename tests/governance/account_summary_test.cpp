/*
 * Checks the JSON account summary, once as exact text and otherwise by single members. A test
 * fills a fresh temporary store with a user record, an account settings record or neither, holds
 * the store for the call and reads the result. The user record is stored under the store's own
 * userId and the settings under the id "account", which is how the summary is meant to find them.
 */
#include "server/governance/account_summary.h"

#include <gtest/gtest.h>

#include "server/core/json_serializer.h"
#include "tests/support/temp_store.h"

namespace tarnwick::server {
namespace {

using testing::object;
using testing::TempStore;

TEST(AccountSummary, DefaultsWithoutRecords) {
    TempStore temp;
    RecordStore& store = temp.store();
    const JsonValue summary = accountSummary(store, StoreHold(store));

    // The expected text also fixes the member order, which is alphabetical, and shows the same
    // owner token twice, as apiKey and as token.
    const std::string expected =
        R"({"account":{"accountId":")" + store.accountId + R"(","apiKey":")" + testing::ownerTokenOf(store) +
        R"(","id":")" + store.accountId + R"(","name":"Local Tarnwick"},"ok":true,"token":")" +
        testing::ownerTokenOf(store) + R"(","user":{"accountId":")" + store.accountId +
        R"(","accountRole":"owner","displayName":"Local owner","email":"owner@localhost","id":")" + store.userId +
        R"(","name":"Local owner","role":"owner","userId":")" + store.userId + R"("}})";
    EXPECT_EQ(serializeJson(summary), expected);
}

TEST(AccountSummary, OwnerNameRules) {
    struct Case {
        const char* what;
        JsonObject user;
        std::string expectedName;
    };
    // A first name that is not null wins over "name", even when empty: "" and "Stone" join to "
    // Stone", blank included. Without a last name no blank is added, so 42 becomes just "42".
    const Case cases[] = {
        {"first and last", object({{"firstName", "Ada"}, {"lastName", "Stone"}}), "Ada Stone"},
        {"name only", object({{"name", "Grace Hopper"}}), "Grace Hopper"},
        {"empty first name wins", object({{"firstName", ""}, {"name", "Ada"}, {"lastName", "Stone"}}), " Stone"},
        {"numeric first name", object({{"firstName", 42}}), "42"},
        {"boolean first name", object({{"firstName", true}}), "true"},
        {"null first name falls back", object({{"firstName", nullptr}, {"name", "Ada"}}), "Ada"},
        {"disabled owner still used", object({{"name", "Ada"}, {"status", "disabled"}}), "Ada"},
    };
    for (const Case& c : cases) {
        TempStore temp;
        JsonObject user = c.user;
        // The id belongs to the store just created, so it cannot be part of the table above.
        user["id"] = JsonValue(temp.store().userId);
        temp.put("users", std::move(user));
        const JsonValue summary = accountSummary(temp.store(), StoreHold(temp.store()));
        EXPECT_EQ(summary.member("user").member("name").asString(), c.expectedName) << c.what;
        EXPECT_EQ(summary.member("user").member("displayName").asString(), c.expectedName) << c.what;
    }
}

TEST(AccountSummary, EmailAndAccountNameFromRecords) {
    TempStore temp;
    temp.put("users", object({{"id", JsonValue(temp.store().userId)}, {"email", "ada@example.org"}}));
    temp.put("settings", object({{"id", "account"}, {"name", ""}}));
    JsonValue summary = accountSummary(temp.store(), StoreHold(temp.store()));
    EXPECT_EQ(summary.member("user").member("email").asString(), "ada@example.org");
    // The kind is checked as well, so that an empty name that was stored is told apart from a
    // missing one; the default "Local Tarnwick" must not replace it.
    EXPECT_EQ(summary.member("account").member("name").valueKind(), JsonKind::String);
    EXPECT_EQ(summary.member("account").member("name").asString(), "");

    // Same id, so this replaces the settings record; the number comes back as text.
    temp.put("settings", object({{"id", "account"}, {"name", 7}}));
    summary = accountSummary(temp.store(), StoreHold(temp.store()));
    EXPECT_EQ(summary.member("account").member("name").asString(), "7");
}

}  // namespace
}  // namespace tarnwick::server
