#include "server/context/context_tree.h"

#include <map>
#include <utility>

#include "server/core/json_parser.h"
#include "server/core/text_helpers.h"
#include "server/http/error_codes.h"
#include "server/http/request_helpers.h"
#include "server/store/record_status.h"
#include "server/store/statement.h"

namespace tarnwick::server {

namespace {

const std::string& contextFolderSql() {
    static const std::string sql = "SELECT body FROM records WHERE kind='context' AND project=? AND " +
                                   statusNotInSql("body", kDeletedStatus) +
                                   " AND substr(json_extract(body,'$.filePath'),1,length(?))=? "
                                   "ORDER BY json_extract(body,'$.filePath'),id";
    return sql;
}

// Token totals are sums of numbers, not of 64-bit integers: counts near the top
// of the unsigned range add up past it (rounded, as JSON numbers are) instead of
// wrapping round to a small total.
struct FolderEntry {
    std::uint64_t itemCount = 0;
    double tokenTotal = 0;
    JsonValue updatedAt;
};

}  // namespace

bool normaliseContextFolder(std::string_view folder, std::string& normalised) {
    std::string text(folder);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    if (text.find("..") != std::string::npos || (!text.empty() && text.front() == '/')) {
        return false;
    }
    while (!text.empty() && text.back() == '/') text.pop_back();
    if (!text.empty()) text.push_back('/');
    normalised = std::move(text);
    return true;
}

HttpResponse handleContextFiles(RecordStore& store, std::string_view projectId, const HttpRequest& request,
                                const JsonValue& payload) {
    if (projectId.empty()) return jsonCodeWithStatus(400, kProjectRequiredCode);

    const RequestParameters parameters(request, payload);
    std::string folder;
    if (!normaliseContextFolder(parameters.get("folder"), folder)) {
        return jsonCodeWithStatus(400, kInvalidFolderCode);
    }
    const Paging paging = readPaging(parameters, MalformedPaging::refuse);
    const std::uint64_t pageSize = paging.pageSize;
    const std::uint64_t offset = paging.offset();

    std::map<std::string, FolderEntry> folders;  // byte order of names
    JsonArray files;
    std::uint64_t fileIndex = 0;
    std::uint64_t rowCount = 0;
    double tokenTotal = 0;  // see FolderEntry

    Statement statement(store.db, contextFolderSql().c_str());
    bindText(statement.handle, 1, projectId);
    bindText(statement.handle, 2, folder);
    bindText(statement.handle, 3, folder);
    while (statement.step()) {
        JsonValue body = parseJson(columnText(statement.handle));
        const auto tokenCount = static_cast<double>(unsignedMember(body, "tokenCount", 0));
        const std::string filePath = stringMember(body, "filePath");
        const std::string_view rest =
            filePath.size() > folder.size() ? std::string_view(filePath).substr(folder.size()) : std::string_view();
        const std::size_t slash = rest.find('/');
        if (slash != std::string_view::npos) {
            FolderEntry& entry = folders[std::string(rest.substr(0, slash))];
            entry.itemCount += 1;
            entry.tokenTotal += tokenCount;
            entry.updatedAt = body.member("updatedAt");
        } else {
            if (fileIndex >= offset && files.size() < pageSize) {
                JsonObject file = std::move(body.mutableObject());
                if (!body.isObject()) file.clear();
                file.erase("tokenizedFile");
                files.emplace_back(std::move(file));
            }
            ++fileIndex;
        }
        ++rowCount;
        tokenTotal += tokenCount;
    }

    JsonArray folderEntries;
    folderEntries.reserve(folders.size());
    for (auto& [name, entry] : folders) {
        JsonObject object;
        object["name"] = makeJsonString(name);
        object["itemCount"] = JsonValue(entry.itemCount);
        object["tokenTotal"] = JsonValue(entry.tokenTotal);
        object["updatedAt"] = std::move(entry.updatedAt);
        folderEntries.emplace_back(std::move(object));
    }

    JsonObject counts;
    counts["total"] = JsonValue(rowCount);
    counts["map"] = JsonValue(rowCount);
    counts["guidance"] = JsonValue(0);
    counts["memory"] = JsonValue(0);

    JsonObject members;
    members["folderPath"] = makeJsonString(folder);
    members["folders"] = JsonValue(std::move(folderEntries));
    members["files"] = JsonValue(std::move(files));
    members["page"] = JsonValue(paging.page);
    members["pageSize"] = JsonValue(pageSize);
    members["fileTotal"] = JsonValue(fileIndex);
    members["fileTotalPages"] = JsonValue(paging.pageCount(fileIndex));
    members["counts"] = JsonValue(std::move(counts));
    members["tokenTotal"] = JsonValue(tokenTotal);
    return jsonOkWithStatus(std::move(members), 200);
}

}  // namespace tarnwick::server
