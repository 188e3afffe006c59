#include "server/api/api_key_routes.h"

#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "server/api/route_support.h"
#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/private_files.h"
#include "server/core/text_helpers.h"
#include "server/store/statement.h"

namespace tarnwick::server {
namespace {

enum class KeyAction { create, rotate, revoke };

constexpr std::array<std::string_view, 3> kRefusedRotationRoutes = {"adminApiKeyRotation", "adminAccountApiKeyRotation",
                                                                    "adminProjectKeyRotation"};

// The users record a new key acts for when none exists yet.
JsonObject clientUserRecord(const std::string& userId, const std::string& label) {
    JsonObject user;
    user["id"] = JsonValue(userId);
    user["userId"] = JsonValue(userId);
    user["name"] = JsonValue(label);
    user["firstName"] = JsonValue(label);
    user["lastName"] = JsonValue("");
    user["email"] = JsonValue("client-" + userId.substr(0, 12) + std::string(kClientEmailDomain));
    user["role"] = JsonValue("developer");
    user["status"] = JsonValue("active");
    return user;
}

// The key's user: its own, else the request's, else a new one. An empty
// user id would make a key that admission always refuses, so it counts as
// absent.
std::string keyUserId(const JsonValue& existing, const JsonValue& payload) {
    std::string userId = stringMember(existing, "userId", "");
    if (userId.empty()) userId = stringMember(payload, "userId", "");
    if (userId.empty()) userId = randomToken16();
    return userId;
}

HttpResponse changeKey(const RouteCall& call, KeyAction action) {
    RecordStore& store = call.store;
    std::string id = call.parameter("id");
    if (id.empty()) id = randomToken16();
    const JsonValue existing = store.getRecord(kApiKeyKind, "", id);
    if (action != KeyAction::create && existing.isNull()) return jsonError(404, kKeyNotFoundCode);

    JsonObject key = existing.asObject();
    key["id"] = JsonValue(id);

    if (action == KeyAction::revoke) {
        key["status"] = JsonValue("disabled");
        store.putRecord(kApiKeyKind, "", key, false);
        return flagReply("revoked");
    }

    const std::string secret = randomToken32();
    const std::string label =
        stringMember(call.payload(), "label", stringMember(existing, "label", std::string(kDefaultKeyLabel)));
    const std::string userId = keyUserId(existing, call.payload());
    key["label"] = JsonValue(label);
    key["userId"] = JsonValue(userId);
    key["keyHash"] = JsonValue(sha256Hex(secret));
    key["keyPrefix"] = JsonValue(secret.substr(0, kKeyPrefixLength));
    key["status"] = JsonValue("active");
    key["rotationPolicy"] = JsonValue("manual");
    key["rotationIntervalDays"] = JsonValue(0);

    // The user and the key commit together: a key that cannot be written
    // leaves no user behind.
    Transaction transaction(store.connection());
    if (store.getRecord("users", "", userId).isNull()) {
        JsonObject user = clientUserRecord(userId, label);
        store.putRecord("users", "", user, false);
    }
    JsonObject stored = key;
    store.putRecord(kApiKeyKind, "", stored, false);
    transaction.commit();

    JsonObject reply = sameValueUnder(JsonValue(secret), {"keySecret", "apiKey"});
    reply["item"] = withoutMembers(JsonValue(std::move(key)), {"keyHash"});
    return jsonOk(std::move(reply));
}

// True when data/owner.json holds `token`; false when it cannot be read.
bool identityFileHolds(const RecordStore& store, const std::string& token) {
    try {
        const std::optional<std::string> text = readPrivateFileText(store.identityPath(), kMaxIdentityFileBytes);
        return text && constantTimeEquals(stringMember(parseJson(*text), "token", ""), token);
    } catch (const std::exception&) {
        return false;
    }
}

// A new owner token: written to data/owner.json first and taken into memory
// only once the file holds it, so the token the server accepts is always the
// one the command line can read. The new token is answered only to a caller
// that presented the old one; a browser session's script never sees it (the
// command line reads it from the file).
HttpResponse rotateOwnerToken(const RouteCall& call) {
    RecordStore& store = call.store;
    const bool answerToken = call.presentedOwnerToken();
    const std::string fresh = randomToken32();
    try {
        store.saveIdentity(fresh);
    } catch (const std::exception&) {
        // The rename may have landed even though the folder sync after it
        // failed; then the file is the new identity and memory follows it.
        // Otherwise the identity file could not be written (a full disk, a
        // failed sync): a storage failure, not a bad request, whatever
        // error the private-file writer chose for it.
        if (!identityFileHolds(store, fresh)) throw std::runtime_error("Cannot write server identity");
    }
    store.replaceOwnerToken(call.hold, fresh);
    return jsonOk(JsonObject{{"apiKey", JsonValue(answerToken ? fresh : std::string())}});
}

RouteHandler keyHandler(KeyAction action) {
    return [action](const RouteCall& call) { return changeKey(call, action); };
}

}  // namespace

void registerApiKeyRoutes(ApiRouteTable& table) {
    table.add(DispatchStage::apiKeys, "adminApiKeyCreate", RouteCaller::owner, ProjectKeyGate::none,
              keyHandler(KeyAction::create));
    table.add(DispatchStage::apiKeys, "adminApiKeyRotate", RouteCaller::owner, ProjectKeyGate::none,
              keyHandler(KeyAction::rotate));
    table.add(DispatchStage::apiKeys, "adminApiKeyRevoke", RouteCaller::owner, ProjectKeyGate::none,
              keyHandler(KeyAction::revoke));
    table.add(DispatchStage::apiKeys, "adminAccountApiKeyRotate", RouteCaller::owner, ProjectKeyGate::none,
              [](const RouteCall& call) { return rotateOwnerToken(call); });
    for (std::string_view route : kRefusedRotationRoutes) {
        table.add(DispatchStage::apiKeys, std::string(route), RouteCaller::owner, ProjectKeyGate::none,
                  [](const RouteCall&) { return jsonError(400, kExplicitRotationCode); });
    }
}

}  // namespace tarnwick::server
