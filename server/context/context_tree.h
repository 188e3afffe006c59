#pragma once

// The context tree: one folder of one project's `context` records, with its
// direct subfolders (record counts, token totals, last updatedAt) and one page
// of the files directly inside it.

#include <cstdint>
#include <string>
#include <string_view>

#include "server/core/json_value.h"
#include "server/http/http_message.h"
#include "server/store/record_store.h"

namespace tarnwick::server {

// The normalised folder prefix: backslashes become "/", trailing "/" removed,
// one "/" appended to a non-empty result. Returns false (folder refused) when
// the text contains ".." or begins with "/" after the backslash rewrite.
bool normaliseContextFolder(std::string_view folder, std::string& normalised);

// The text just above every text that begins with `prefix` in byte order:
// the prefix with trailing 0xFF bytes removed and its last byte raised by one
// ("src/" gives "src0"); "" when nothing is above (no upper bound).
std::string contextPrefixSuccessor(std::string_view prefix);

// The statement of the context tree's walk over one folder (root: the
// project's root, with ?1 the project; otherwise ?2 the folder prefix and ?3
// its successor). Shown for plan checks.
const std::string& contextTreeRowsSql(bool root);

// Serves the context-tree route completely. `page` and `pageSize` follow
// readPaging; a malformed one is refused (MalformedPaging::refuse). Replies (jsonOkWithStatus):
// 400 project_required for an empty project id, 400 invalid_folder, or 200
// with folderPath, folders, files, page, pageSize, fileTotal,
// fileTotalPages, counts and tokenTotal. Records whose status is "deleted"
// and records without filePath are left out. `kind` "guidance" lists only the
// records whose contextScope is "developerOverride" (files, folders,
// fileTotal and the token totals), "map" only the others, anything else
// every record; `counts` always covers every record of the folder (guidance:
// the developerOverride ones, map: the others, memory: 0). Reads only, in
// path order through the context path index, holding no more than the reply.
// The caller holds a StoreHold. Throws ConfigError "Invalid pagination", the
// parser's ConfigError for a stored body that is not JSON, and
// std::runtime_error on SQLite failure.
HttpResponse handleContextFiles(RecordStore& store, std::string_view projectId, const HttpRequest& request,
                                const JsonValue& payload);

}  // namespace tarnwick::server
