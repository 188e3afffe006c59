/*
 * Carries out the lookups and builds the reply shapes the route handlers share. A lookup that can
 * refuse returns an optional: filled, it holds the finished error reply; empty, the handler goes
 * on, with any result in the reference parameter. Empty does not prove a match from
 * resolveRecordProject or findRecord, so their callers still test what they got. For a write,
 * bodyOverRecord lays the request over the stored members and putAndReadBack stores the body and
 * returns the stored form, which the reply builders can wrap.
 */
#include "server/api/route_support.h"

#include <algorithm>
#include <utility>

#include "server/api/credentials.h"
#include "server/core/digest.h"
#include "server/core/text_helpers.h"

namespace tarnwick::server {

RouteCall::RouteCall(RecordStore& recordStore, const StoreHold& storeHold, const HttpRequest& httpRequest,
                     const ApiRequestContext& frame)
    : store(recordStore),
      hold(storeHold),
      request(httpRequest),
      context(frame),
      parameters_(httpRequest, frame.payload) {}

std::string RouteCall::parameter(std::string_view name) const { return parameters_.get(name); }

std::string RouteCall::firstParameter(std::initializer_list<std::string_view> names) const {
    return parameters_.firstNonEmpty(names);
}

Paging RouteCall::paging(MalformedPaging malformed) const { return readPaging(parameters_, malformed); }

HttpResponse RouteCall::searchRecords(std::string_view kind, std::string_view listKey, std::string_view project) const {
    return store.searchRecords(kind, listKey, project, parameters_);
}

std::optional<HttpResponse> RouteCall::checkProjectExists(std::string_view projectId) const {
    if (projectExists(store, projectId)) return std::nullopt;
    return jsonError(404, kProjectNotFoundCode);
}

std::optional<HttpResponse> RouteCall::checkProjectExists(std::string_view projectId, JsonValue& record) const {
    // Assigned before the test, so the caller's earlier value is gone even when the 404 is
    // returned.
    record = activeProject(store, projectId);
    if (!record.isNull()) return std::nullopt;
    return jsonError(404, kProjectNotFoundCode);
}

std::optional<HttpResponse> RouteCall::resolveRecordProject(std::string_view kind, std::string_view recordId,
                                                            std::string& project) const {
    project = context.projectId;
    // A project the request names is taken without checking that it holds the record; an empty
    // recordId leaves project empty without a store read.
    if (!project.empty() || recordId.empty()) return std::nullopt;
    RecordMatch match = store.findRecordById(kind, "", recordId);
    if (match.lookup == RecordLookup::ambiguous) return jsonError(409, kProjectRequiredCode);
    if (match.lookup == RecordLookup::one) project = std::move(match.project);
    return std::nullopt;
}

std::optional<HttpResponse> RouteCall::findRecord(std::string_view kind, std::string_view recordId,
                                                  JsonValue& record) const {
    record = store.getRecord(kind, context.projectId, recordId);
    // A miss in a named project is final, so a record of another project never comes back in its
    // place. With no projectId, the read above looked under the empty project, and a hit there
    // ends the search before an id shared with another project could give the 409.
    if (!record.isNull() || !context.projectId.empty()) return std::nullopt;
    RecordMatch match = store.findRecordById(kind, "", recordId);
    if (match.lookup == RecordLookup::ambiguous) return jsonError(409, kProjectRequiredCode);
    record = std::move(match.body);
    return std::nullopt;
}

JsonObject bodyOverRecord(const JsonValue& existing, const JsonValue& payload,
                          std::initializer_list<std::string_view> skipped) {
    JsonObject body = existing.asObject();
    for (const auto& [key, value] : payload.asObject()) {
        if (std::find(skipped.begin(), skipped.end(), key) != skipped.end()) continue;
        // Replaces the whole value, nested objects included: stored {"a":{"x":1,"y":2}} under
        // payload {"a":{"x":3}} ends as {"a":{"x":3}}. A skipped key keeps its stored value.
        body.insert_or_assign(key, value);
    }
    return body;
}

void setStatusWhenAbsent(JsonObject& body) {
    if (!body.contains("status")) body.emplace("status", JsonValue("active"));
}

JsonValue putAndReadBack(RecordStore& store, std::string_view kind, std::string_view project, JsonObject body) {
    std::string id = stringMemberOf(body, "id");
    if (id.empty()) {
        // Chosen before the write because the read-back below must ask for the same id that the
        // body was stored under.
        id = randomToken16();
        body.insert_or_assign("id", JsonValue(id));
    }
    store.putRecord(kind, project, body, false);
    return store.getRecord(kind, project, id);
}

JsonObject sameValueUnder(const JsonValue& value, std::initializer_list<std::string_view> keys) {
    JsonObject members;
    for (std::string_view key : keys) members.insert_or_assign(std::string(key), value);
    return members;
}

JsonObject recordMembers(const JsonValue& record, std::string_view rowName) {
    JsonObject members = sameValueUnder(record, {"record", "item"});
    if (!rowName.empty()) members.insert_or_assign(std::string(rowName), record);
    return members;
}

HttpResponse recordReply(const JsonValue& record, std::string_view rowName) {
    return jsonOk(recordMembers(record, rowName));
}

HttpResponse recordReplyWithId(const JsonValue& record, std::string_view rowName, std::string_view id) {
    JsonObject members = recordMembers(record, rowName);
    // With rowName "task" and id "t1" the members are id "t1" plus item, record and task, each
    // holding the record.
    members.insert_or_assign("id", makeJsonString(id));
    return jsonOk(std::move(members));
}

HttpResponse listReply(std::string_view listKey, std::vector<JsonValue> items) {
    JsonObject members;
    members.insert_or_assign(std::string(listKey), makeJsonArray(std::move(items)));
    return jsonOk(std::move(members));
}

HttpResponse flagReply(std::string_view flag, JsonObject members) {
    // Set last, so a member of the same name passed in members cannot replace the true.
    members.insert_or_assign(std::string(flag), JsonValue(true));
    return jsonOk(std::move(members));
}

bool RouteCall::presentedOwnerToken() const noexcept {
    // The flag is tested first, so a caller who is not the owner never reaches the token
    // comparison. That comparison takes constant time, so its duration does not tell how much of a
    // wrong credential matched.
    return context.isOwner && constantTimeEquals(context.credential, store.ownerToken(hold));
}

JsonValue withoutMembers(const JsonValue& record, std::initializer_list<std::string_view> names) {
    JsonValue copy = record;
    if (!copy.isObject()) return copy;
    for (std::string_view name : names) {
        const auto found = copy.asObject().find(name);
        // Erases from the copy only; a name that is absent or repeated finds nothing and is passed
        // over.
        if (found != copy.asObject().end()) copy.mutableObject().erase(found);
    }
    return copy;
}

}  // namespace tarnwick::server
