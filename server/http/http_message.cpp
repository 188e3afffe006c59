/*
 * Builds replies whose body is serialised JSON. The builders that report a result go through
 * jsonOkWithStatus, which stamps its two fixed members, while jsonError assembles its own set
 * without "source". Both paths end in jsonResponse.
 */
#include "server/http/http_message.h"

#include "server/core/json_serializer.h"

namespace tarnwick::server {

HttpResponse jsonResponse(std::int32_t status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

HttpResponse jsonOk(JsonObject members) { return jsonOkWithStatus(std::move(members), 200); }

HttpResponse jsonOkWithStatus(JsonObject members, std::int32_t status) {
    // Written after the caller's members, so these values win over theirs. The test is equality
    // with 200, so a 201 reply carries false.
    members["ok"] = JsonValue(status == 200);
    members["source"] = JsonValue("sqlite");
    return jsonResponse(status, serializeJson(JsonValue(std::move(members))));
}

HttpResponse jsonCodeWithStatus(std::int32_t status, std::string_view code) {
    JsonObject members;
    members["code"] = makeJsonString(code);
    return jsonOkWithStatus(std::move(members), status);
}

HttpResponse jsonError(std::int32_t status, std::string_view code) {
    JsonObject members;
    members.try_emplace("code", code);
    members.try_emplace("error", code);
    members.try_emplace("ok", false);
    return jsonResponse(status, serializeJson(JsonValue(std::move(members))));
}

}  // namespace tarnwick::server
