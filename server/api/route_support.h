#pragma once

// What every route handler uses instead of rebuilding it: the per-request
// view a handler is called with (RouteCall: the store, the request, the
// frame's context and the request's parameters, the query string parsed
// once), the parameter and paging readers, the project tests, and builders
// for the reply shapes the routes repeat. The error codes are in
// server/http/error_codes.h, included here.
//
// Everything here runs inside the router's hold of the store's lock.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/api/route_table.h"
#include "server/core/json_value.h"
#include "server/http/error_codes.h"
#include "server/http/http_message.h"
#include "server/http/request_helpers.h"
#include "server/store/paging.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// One dispatched request as its handler sees it. Refers to the store, the
// request and the context (it copies none of them), which outlive it: the
// router builds it after the frame and drops it with the reply. Not copied.
class RouteCall {
public:
    RouteCall(RecordStore& store, const StoreHold& hold, const HttpRequest& request, const ApiRequestContext& context);
    RouteCall(const RouteCall&) = delete;
    RouteCall& operator=(const RouteCall&) = delete;

    RecordStore& store;
    const StoreHold& hold;             // the frame's hold of the store's lock
    const HttpRequest& request;        // the front's working copy (decoded body)
    const ApiRequestContext& context;  // what the frame established

    // Shorthands for the context.
    const std::string& route() const noexcept { return context.route; }
    const JsonValue& payload() const noexcept { return context.payload; }  // merged
    const std::string& projectId() const noexcept { return context.projectId; }
    bool isOwner() const noexcept { return context.isOwner; }
    // Whether the request's own credential is the owner token. Only then may
    // a reply carry the owner token: a caller admitted as the owner by its
    // browser session (whatever other credential it also sends) never
    // receives it, so page script cannot read it.
    bool presentedOwnerToken() const noexcept;
    const std::string& userId() const noexcept { return context.userId; }

    // The request parameter `name`: the query parameter when the query names
    // it (even empty), else the merged payload's member as text, else "".
    std::string parameter(std::string_view name) const;
    // The first of `names` whose parameter is not empty ("`id`, else
    // `recordId`"); "" when all are empty.
    std::string firstParameter(std::initializer_list<std::string_view> names) const;
    const RequestParameters& parameters() const noexcept { return parameters_; }

    // `page` and `pageSize` under the one paging rule (server/store/paging.h):
    // defaults 1 and 50, 0 taken as 1, at most 1000000 and 100. `malformed`
    // says whether a text without a number takes the default or raises
    // ConfigError "Invalid pagination" (400 invalid_request at the front).
    Paging paging(MalformedPaging malformed) const;

    // RecordStore::searchRecords for `kind` in `project` (every project when
    // empty) with this request's paging and search parameters.
    HttpResponse searchRecords(std::string_view kind, std::string_view listKey, std::string_view project) const;

    // The project test of the routes that need a project: the 404
    // project_not_found reply when projectExists fails for `projectId`
    // (empty, unknown or inactive); nothing when it exists. Reads the store.
    [[nodiscard]] std::optional<HttpResponse> checkProjectExists(std::string_view projectId) const;
    // The same test for a handler that goes on with the project's record:
    // sets `record` to it (read once) when the project exists.
    [[nodiscard]] std::optional<HttpResponse> checkProjectExists(std::string_view projectId, JsonValue& record) const;

    // The project of a record the request names: the request's projectId
    // when not empty; else, for a non-empty `recordId`, the project of the
    // one `kind` record with that id in any project (none: stays ""). Sets
    // `project` and returns nothing, or returns the 409 project_required
    // reply when the id is used in two projects (whatever their statuses).
    // Reads at most two rows.
    [[nodiscard]] std::optional<HttpResponse> resolveRecordProject(std::string_view kind, std::string_view recordId,
                                                                   std::string& project) const;

    // A record by id in the request's project; when there is none there and
    // the request names no project, the one `kind` record with that id in
    // any project. Sets `record` (null when none) and returns nothing, or
    // returns the 409 project_required reply when, searched across projects,
    // the id is used in two. The record's status is not looked at.
    [[nodiscard]] std::optional<HttpResponse> findRecord(std::string_view kind, std::string_view recordId,
                                                         JsonValue& record) const;

private:
    RequestParameters parameters_;
};

// Composing a stored record from a request. The routes that create or change
// a record start from its stored members, lay the caller's members over them
// and write the whole body back.

// A copy of the members of `existing` (none when it is no object, so a
// missing record starts empty) with a copy of every member of `payload`
// laid over them, in key order, except the members named in `skipped`.
JsonObject bodyOverRecord(const JsonValue& existing, const JsonValue& payload,
                          std::initializer_list<std::string_view> skipped);

// Sets `status` to "active" when `body` has no `status` member; a status that
// is present stays, whatever its value (the empty text too).
void setStatusWhenAbsent(JsonObject& body);

// Writes `body` as the record (kind, project, its `id` as text; a new
// randomToken16 when that is empty) with
// RecordStore::putRecord (an upsert) and returns the record read back, with
// the store's stamps. Throws what putRecord and getRecord throw (ConfigError
// "Record exceeds limit" before anything is written).
JsonValue putAndReadBack(RecordStore& store, std::string_view kind, std::string_view project, JsonObject body);

// Reply builders. Every success goes through jsonOk (status 200, "ok" true,
// "source" "sqlite", members in key order); refusals through
// jsonError(status, k...Code).

// Members holding a copy of `value` under each of `keys`.
JsonObject sameValueUnder(const JsonValue& value, std::initializer_list<std::string_view> keys);

// The members of a one-record reply: `record` and `item`, and `rowName`
// (the row's name, "task", "decision", ...) when not empty, each the record.
JsonObject recordMembers(const JsonValue& record, std::string_view rowName = {});
// jsonOk(recordMembers(record, rowName)).
HttpResponse recordReply(const JsonValue& record, std::string_view rowName = {});
// The same with `id` as well (the record routes' create and update).
HttpResponse recordReplyWithId(const JsonValue& record, std::string_view rowName, std::string_view id);

// jsonOk with the one member `listKey` holding `items` as an array.
HttpResponse listReply(std::string_view listKey, std::vector<JsonValue> items);

// jsonOk with `flag` true and the other `members` ({"deleted":true},
// {"updated":true,"status":...}).
HttpResponse flagReply(std::string_view flag, JsonObject members = {});

// A copy of `record` without the top-level members `names` (the stored
// `keyHash` of an API key, for instance); a value that is no object is
// copied as it is.
JsonValue withoutMembers(const JsonValue& record, std::initializer_list<std::string_view> names);

}  // namespace tarnwick::server
