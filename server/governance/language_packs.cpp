#include "server/governance/language_packs.h"

#include <algorithm>
#include <string>
#include <utility>

#include "server/core/json_parser.h"
#include "server/core/text_helpers.h"
#include "server/governance/project_records.h"
#include "server/http/error_codes.h"
#include "server/http/request_helpers.h"

namespace tarnwick::server {
namespace {

constexpr std::string_view kLanguagePacksMember = "languagePacks";

// The pack whose name equals `name` byte for byte, or nullptr (also for an
// empty name).
const JsonValue* findPack(std::string_view name) {
    if (name.empty()) return nullptr;
    for (const JsonValue& pack : languagePackCatalogue().asArray()) {
        if (pack.member("name").asString() == name) return &pack;
    }
    return nullptr;
}

// A project's active packs: its record's `languagePacks` when that is an
// array (elements of any kind, as stored), else none.
const JsonArray& activePacks(const JsonValue& project) { return project.member(kLanguagePacksMember).asArray(); }

bool listsPack(const JsonArray& active, std::string_view name) {
    return std::any_of(active.begin(), active.end(),
                       [&](const JsonValue& element) { return element.isString() && element.asString() == name; });
}

JsonValue listEntry(const JsonValue& pack) {
    const JsonValue& name = pack.member("name");
    JsonObject entry;
    entry["id"] = name;
    entry["languagePackId"] = name;
    entry["key"] = name;
    entry["name"] = name;
    entry["description"] = pack.member("description");
    entry["version"] = pack.member("version");
    entry["status"] = JsonValue("active");
    entry["extensions"] = pack.member("detect").member("extensions");
    entry["parser"] = pack.member("parser");
    return JsonValue(std::move(entry));
}

// One page holding every matching pack: `active` is null for the catalogue
// list, else the project's active packs that the list is limited to.
HttpResponse listReply(const JsonArray* active, const RequestParameters& parameters) {
    const std::string search = collapseWhitespaceLower(parameters.get("search"), kLanguagePackSearchMaxBytes);
    JsonArray items;
    for (const JsonValue& pack : languagePackCatalogue().asArray()) {
        const std::string& name = pack.member("name").asString();
        if (!search.empty() && name.find(search) == std::string::npos) continue;
        if (active != nullptr && !listsPack(*active, name)) continue;
        items.push_back(listEntry(pack));
    }
    const std::size_t count = items.size();
    JsonObject members;
    members["items"] = JsonValue(items);
    members["packs"] = JsonValue(items);
    members["languagePacks"] = JsonValue(std::move(items));
    members["total"] = JsonValue(count);
    members["pageSize"] = JsonValue(count);
    members["page"] = JsonValue(1);
    members["totalPages"] = JsonValue(1);
    return jsonOkWithStatus(std::move(members), 200);
}

HttpResponse packReply(const RequestParameters& parameters) {
    const JsonValue* pack = findPack(parameters.get("id"));
    if (pack == nullptr) return jsonCodeWithStatus(404, kLanguagePackNotFoundCode);
    JsonObject members;
    members["item"] = *pack;
    members["languagePack"] = *pack;
    return jsonOkWithStatus(std::move(members), 200);
}

// Create and delete: every element equal to the pack's name is removed,
// the others keep their order; a create then appends the name, so a pack is
// listed at most once and a repeated create moves it to the end. The whole
// record is written back, also when the list did not change.
HttpResponse changeReply(RecordStore& store, bool create, std::string_view projectId,
                         const RequestParameters& parameters) {
    JsonValue project = readProjectRecord(store, projectId);
    if (project.isNull()) return jsonCodeWithStatus(404, kProjectNotFoundCode);

    const std::string packName = parameters.firstNonEmpty({"languagePackId", "packId", "id"});
    if (findPack(packName) == nullptr) return jsonCodeWithStatus(404, kLanguagePackNotFoundCode);

    JsonArray packs;
    for (const JsonValue& element : activePacks(project)) {
        if (!(element.isString() && element.asString() == packName)) packs.push_back(element);
    }
    if (create) packs.emplace_back(packName);

    JsonObject body = std::move(project.mutableObject());
    body["id"] = JsonValue(projectId);  // written back to the row it was read from
    body[std::string(kLanguagePacksMember)] = JsonValue(packs);
    store.putRecord(kProjectRecordKind, "", body, false);

    JsonObject members;
    members[std::string(kLanguagePacksMember)] = JsonValue(std::move(packs));
    return jsonOkWithStatus(std::move(members), 200);
}

}  // namespace

// A function-local static gives the one-time parse its guarantees: C++
// initialises it once even with concurrent first callers, an initialiser
// that throws leaves it uninitialised for the next call, and it is
// destroyed at exit.
const JsonValue& languagePackCatalogue() {
    static const JsonValue catalogue = parseJson(analyzerDefinitions);
    return catalogue;
}

HttpResponse handleLanguagePacks(RecordStore& store, std::string_view route, std::string_view projectId,
                                 const HttpRequest& request, const JsonValue& payload) {
    languagePackCatalogue();
    const RequestParameters parameters(request, payload);
    if (route == kProjectLanguagePackCreateRoute) return changeReply(store, true, projectId, parameters);
    if (route == kProjectLanguagePackDeleteRoute) return changeReply(store, false, projectId, parameters);
    const bool catalogueList = route == kAdminLanguagePacksRoute;
    const bool packDetail = route == kAdminLanguagePackRoute;
    if (!catalogueList && !packDetail && route != kProjectLanguagePacksListRoute) {
        return jsonError(404, kRouteNotFoundCode);
    }
    // The three reading routes share one start: the named project's record
    // (none is fine), whose active packs only the project list filters by.
    // A stored project body that cannot be read therefore fails all three.
    const JsonValue project = readProjectRecord(store, projectId);
    if (packDetail) return packReply(parameters);
    return listReply(catalogueList ? nullptr : &activePacks(project), parameters);
}

}  // namespace tarnwick::server
