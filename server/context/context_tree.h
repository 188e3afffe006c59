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

// Serves the context-tree route completely. `page` and `pageSize` follow
// readPaging; a malformed one is refused (MalformedPaging::refuse). Replies (jsonOkWithStatus):
// 400 project_required for an empty project id, 400 invalid_folder, or 200
// with folderPath, folders, files, page, pageSize, fileTotal,
// fileTotalPages, counts and tokenTotal. Records whose status is "deleted"
// and records without filePath are left out. Reads only.
// The caller holds store.mutex. Throws ConfigError "Invalid pagination", the
// parser's ConfigError for a stored body that is not JSON, and
// std::runtime_error on SQLite failure.
HttpResponse handleContextFiles(RecordStore& store, std::string_view projectId, const HttpRequest& request,
                                const JsonValue& payload);

}  // namespace tarnwick::server
