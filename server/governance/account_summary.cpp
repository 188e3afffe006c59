/*
 * Builds the owner's identity object from the store's own ids and token plus two stored records,
 * whose texts fall back to defaults so that the reply keeps the same members whatever the records
 * hold.
 */
#include "server/governance/account_summary.h"

#include <string>
#include <utility>

namespace tarnwick::server {
namespace {

// firstName wins over name whenever it reads as text, also when empty.
std::string ownerFullName(const JsonValue& user) {
    const std::string lastName = stringMember(user, "lastName", "");
    // The separating space belongs to the suffix, so an empty last name leaves no trailing blank.
    const std::string suffix = lastName.empty() ? std::string() : " " + lastName;
    // Serves as the fallback for firstName: with only lastName "Byron" stored, the result is
    // "Local owner Byron".
    const std::string baseName = stringMember(user, "name", std::string(kDefaultOwnerName));
    return stringMember(user, "firstName", baseName) + suffix;
}

}  // namespace

JsonValue accountSummary(RecordStore& store, const StoreHold& hold) {
    const JsonValue user = store.getRecord("users", "", store.userId);
    const JsonValue settings = store.getRecord("settings", "", "account");

    JsonObject account;
    account["id"] = JsonValue(store.accountId);
    account["accountId"] = JsonValue(store.accountId);
    account["name"] = JsonValue(stringMember(settings, "name", std::string(kDefaultAccountName)));
    account["apiKey"] = JsonValue(store.ownerToken(hold));

    JsonObject owner;
    owner["id"] = JsonValue(store.userId);
    owner["userId"] = JsonValue(store.userId);
    owner["accountId"] = JsonValue(store.accountId);
    const std::string fullName = ownerFullName(user);
    owner["name"] = JsonValue(fullName);
    owner["displayName"] = JsonValue(fullName);
    owner["email"] = JsonValue(stringMember(user, "email", std::string(kOwnerPlaceholderEmail)));
    // Both roles are fixed here; a role stored in the users record has no effect.
    owner["role"] = JsonValue("owner");
    owner["accountRole"] = JsonValue("owner");

    JsonObject summary;
    summary["ok"] = JsonValue(true);
    summary["token"] = JsonValue(store.ownerToken(hold));
    // The moves hand over the nested objects, so account and owner must be complete by now and not
    // be read afterwards.
    summary["account"] = JsonValue(std::move(account));
    summary["user"] = JsonValue(std::move(owner));
    return JsonValue(std::move(summary));
}

}  // namespace tarnwick::server
