#include "server/context/context_tree.h"

#include <map>
#include <utility>

#include "server/core/json_parser.h"
#include "server/core/text_helpers.h"
#include "server/http/error_codes.h"
#include "server/http/request_helpers.h"
#include "server/store/record_kinds.h"
#include "server/store/record_status.h"
#include "server/store/statement.h"

namespace tarnwick::server {

namespace {

// A file entry of the page: the stored body without its bulky tokenizedFile,
// which SQLite leaves out so it is never parsed.
constexpr const char* kContextFileBodySql = "SELECT json_remove(body,'$.tokenizedFile') FROM records WHERE rowid=?";

// Token totals are sums of numbers, not of 64-bit integers: counts near the top
// of the unsigned range add up past it (rounded, as JSON numbers are) instead of
// wrapping round to a small total.
struct FolderEntry {
    std::uint64_t itemCount = 0;
    double tokenTotal = 0;
    JsonValue updatedAt;
};

// Which rows the listing shows; the counts always cover every row.
enum class ListedKind { all, guidance, map };

ListedKind listedKind(std::string_view kind) {
    if (kind == "guidance") return ListedKind::guidance;
    if (kind == "map") return ListedKind::map;
    return ListedKind::all;
}

JsonValue pageFileEntry(RecordStore& store, sqlite3_int64 rowid) {
    CachedStatement statement(store.statements(), store.connection(), kContextFileBodySql);
    sqlite3_bind_int64(statement.handle, 1, rowid);
    if (!statement.step()) return JsonValue(JsonObject{});
    JsonValue body = parseJson(columnText(statement.handle));
    return body.isObject() ? body : JsonValue(JsonObject{});
}

}  // namespace

std::string contextPrefixSuccessor(std::string_view prefix) {
    std::string successor(prefix);
    while (!successor.empty() && static_cast<unsigned char>(successor.back()) == 0xFF) successor.pop_back();
    if (!successor.empty()) successor.back() = static_cast<char>(static_cast<unsigned char>(successor.back()) + 1);
    return successor;
}

// What the walk needs of each context record, in path order (then id), read
// through the context path index: a folder is the range of paths from its
// prefix up to the prefix's successor, and the root is every record with a
// path. Column 0 is the rowid (the file's whole body is read only for the
// page), column 1 a small object of the members the walk reads, as stored.
// The body is never sorted or held, so one call's memory stays bounded by
// its reply whatever the size of the project.
const std::string& contextTreeRowsSql(bool root) {
    static const std::string head =
        "SELECT rowid,json_object('filePath',body->'$.filePath','tokenCount',body->'$.tokenCount',"
        "'updatedAt',body->'$.updatedAt','contextScope',body->'$.contextScope') "
        "FROM records WHERE kind='context' AND project=?1 AND ";
    static const std::string tail =
        " AND " + statusNotInSql("body", kDeletedStatus) + " ORDER BY json_extract(body,'$.filePath'),id";
    static const std::string rootSql = head + "json_extract(body,'$.filePath') IS NOT NULL" + tail;
    static const std::string folderSql =
        head + "json_extract(body,'$.filePath')>=?2 AND json_extract(body,'$.filePath')<?3" + tail;
    return root ? rootSql : folderSql;
}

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

    const ListedKind shown = listedKind(parameters.get("kind"));

    std::map<std::string, FolderEntry> folders;  // byte order of names
    JsonArray files;
    std::uint64_t fileIndex = 0;
    std::uint64_t rowCount = 0;
    std::uint64_t guidanceCount = 0;
    double tokenTotal = 0;  // see FolderEntry

    // The page's bodies are read while the walk's statement is open, so both
    // see the same snapshot. A folder's successor is never empty: the prefix
    // ends with "/".
    const bool root = folder.empty();
    CachedStatement statement(store.statements(), store.connection(), contextTreeRowsSql(root).c_str());
    bindText(statement.handle, 1, projectId);
    if (!root) {
        bindText(statement.handle, 2, folder);
        bindText(statement.handle, 3, contextPrefixSuccessor(folder));
    }
    while (statement.step()) {
        const JsonValue row = parseJson(columnText(statement.handle, 1));
        const bool guidance = stringMember(row, "contextScope") == kDeveloperOverrideScope;
        ++rowCount;
        if (guidance) ++guidanceCount;
        if ((shown == ListedKind::guidance && !guidance) || (shown == ListedKind::map && guidance)) continue;

        const auto tokenCount = static_cast<double>(unsignedMember(row, "tokenCount", 0));
        const std::string filePath = stringMember(row, "filePath");
        const std::string_view rest =
            filePath.size() > folder.size() ? std::string_view(filePath).substr(folder.size()) : std::string_view();
        const std::size_t slash = rest.find('/');
        if (slash != std::string_view::npos) {
            FolderEntry& entry = folders[std::string(rest.substr(0, slash))];
            entry.itemCount += 1;
            entry.tokenTotal += tokenCount;
            entry.updatedAt = row.member("updatedAt");
        } else {
            if (fileIndex >= offset && files.size() < pageSize) {
                files.push_back(pageFileEntry(store, sqlite3_column_int64(statement.handle, 0)));
            }
            ++fileIndex;
        }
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
    counts["map"] = JsonValue(rowCount - guidanceCount);
    counts["guidance"] = JsonValue(guidanceCount);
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
