#pragma once

// The built-in language-pack catalogue and the five routes that serve it and
// keep a project's active packs (the `languagePacks` member of its project
// record; no record kind of its own).

#include <array>
#include <cstddef>
#include <string_view>

#include "server/core/json_value.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// The catalogue as one compact JSON text: an array of the 23 pack
// definitions in catalogue order. A constant of the program.
extern const std::string_view analyzerDefinitions;

// The parsed catalogue (a JSON array of pack objects), parsed from
// analyzerDefinitions on the first call and then only read. Safe for
// concurrent first callers; a parse that throws (the parser's ConfigError,
// which a correct build never raises) leaves it unparsed so the next call
// tries again. Freed at process exit.
const JsonValue& languagePackCatalogue();

// The longest `search` text of the list routes, in bytes, after whitespace
// collapsing.
inline constexpr std::size_t kLanguagePackSearchMaxBytes = 200;

inline constexpr std::string_view kAdminLanguagePacksRoute = "adminLanguagePacks";
inline constexpr std::string_view kAdminLanguagePackRoute = "adminLanguagePack";
inline constexpr std::string_view kProjectLanguagePacksListRoute = "projectLanguagePacksList";
inline constexpr std::string_view kProjectLanguagePackCreateRoute = "projectLanguagePackCreate";
inline constexpr std::string_view kProjectLanguagePackDeleteRoute = "projectLanguagePackDelete";
// Every route handleLanguagePacks answers.
inline constexpr std::array<std::string_view, 5> languagePackRoutes = {
    kAdminLanguagePacksRoute, kAdminLanguagePackRoute, kProjectLanguagePacksListRoute, kProjectLanguagePackCreateRoute,
    kProjectLanguagePackDeleteRoute};

// Answers one of languagePackRoutes. `projectId` is the request's project id
// (query first, else payload); `search`, `id`, `languagePackId` and `packId`
// are read with requestParameter from `request` and `payload` (the merged
// payload). The three reading routes (the two lists and adminLanguagePack)
// first read the project record of `projectId`, which need not exist. Every
// reply, errors included, is built by jsonOkWithStatus:
//   adminLanguagePacks, projectLanguagePacksList: 200 with `items`, `packs`
//     and `languagePacks` (one array of list entries, catalogue order;
//     the project list keeps only the project's active packs, none when it
//     has no record), `total`, `page` 1, `pageSize`, `totalPages` 1;
//   adminLanguagePack: 200 with the full definition named `id` as `item` and
//     `languagePack`, else 404 language_pack_not_found;
//   projectLanguagePackCreate, projectLanguagePackDelete: 404
//     project_not_found (no project record; its status is not looked at),
//     404 language_pack_not_found (the name from languagePackId, else
//     packId, else id, is not a pack), else the record written back with
//     the new list and 200 with `languagePacks`.
//   Any other route: the router's 404 route_not_found (jsonError).
// Caller holds a StoreHold. Throws the store's ConfigError ("Record exceeds
// limit", a stored body that is not JSON) and std::runtime_error (SQLite);
// the project record is then unchanged.
HttpResponse handleLanguagePacks(RecordStore& store, std::string_view route, std::string_view projectId,
                                 const HttpRequest& request, const JsonValue& payload);

}  // namespace tarnwick::server
