/*
 * Edits a JSON object by cutting and splicing byte ranges of its text rather than writing the
 * whole document out again. The text is parsed before each scan, so the light scanner only has to
 * locate members, not judge syntax. Removals come first, then replacements, then insertions of
 * missing keys. Extents are offsets into one state of the text, so the order of edits, and a new
 * scan after each removal, keep them usable.
 */
#include "server/core/settings_patch.h"

#include <stdexcept>

#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "server/core/text_helpers.h"

namespace tarnwick::server {
namespace {

// The text extent of one top-level member; positions are byte offsets.
struct MemberExtent {
    std::string name;
    std::size_t keyStart = 0;
    std::size_t valueStart = 0;
    std::size_t valueEnd = 0;   // exclusive, trailing white space excluded
    std::size_t separator = 0;  // "," or "}" after the value, or the end
};

std::size_t skipSpace(const std::string& text, std::size_t at) {
    while (at < text.size() && isAsciiSpace(text[at])) ++at;
    return at;
}

// Position just after the unescaped quote that closes a string whose
// opening quote (or first character) is at `at`; the end when unclosed.
std::size_t skipString(const std::string& text, std::size_t at) {
    std::size_t i = at + 1;
    while (i < text.size()) {
        if (text[i] == '\\') {
            // Steps over the escaped byte too: in "a\"b" the inner quote does not close the
            // string, while in "a\\" the backslashes pair up and the last quote does.
            i += 2;
            continue;
        }
        if (text[i] == '"') return i + 1;
        ++i;
    }
    return text.size();
}

// Where a value starting at `at` ends: before a "," or closing bracket at
// depth 0, or just after the bracket that closes its own nesting.
std::size_t scanValue(const std::string& text, std::size_t at) {
    // One counter serves both bracket kinds, which is enough for text the parser has accepted. In
    // {"a":[1,2]} the scan starts at 5, passes the comma at depth 1 and returns 10, just after the
    // "]".
    std::size_t depth = 0;
    std::size_t i = at;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = skipString(text, i);
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0) return i;
            if (--depth == 0) return i + 1;
        } else if (c == ',' && depth == 0) {
            return i;
        }
        ++i;
    }
    return text.size();
}

std::vector<MemberExtent> scanMembers(const std::string& text) {
    std::vector<MemberExtent> members;
    const std::size_t open = text.find('{');
    if (open == std::string::npos) return members;
    std::size_t at = skipSpace(text, open + 1);
    while (at < text.size() && text[at] != '}') {
        MemberExtent member;
        member.keyStart = at;
        const std::size_t keyEnd = std::min(skipString(text, at), text.size());
        // Parsed rather than copied, so names are matched in decoded form.
        member.name = parseJson(std::string_view(text).substr(at, keyEnd - at)).asString();

        at = skipSpace(text, keyEnd);
        if (at >= text.size() || text[at] != ':') throw std::runtime_error("Invalid settings property");
        at = skipSpace(text, at + 1);
        member.valueStart = at;
        if (at >= text.size()) {
            member.valueEnd = member.separator = text.size();
            members.push_back(std::move(member));
            break;
        }
        const std::size_t stop = scanValue(text, at);
        // The scan of a scalar stops at the separator; the spaces before it are trimmed off here
        // and so survive a replacement.
        std::size_t end = stop;
        while (end > member.valueStart && isAsciiSpace(text[end - 1])) --end;
        member.valueEnd = end;
        member.separator = skipSpace(text, stop);
        const bool more = member.separator < text.size() && text[member.separator] == ',';
        const std::size_t next = member.separator + 1;
        members.push_back(std::move(member));
        if (!more) break;
        at = skipSpace(text, next);
    }
    return members;
}

JsonValue parseObject(const std::string& text) {
    JsonValue document = parseJson(text);
    if (!document.isObject()) throw std::runtime_error("Expected a configuration object");
    return document;
}

}  // namespace

std::string applySettingsPatch(std::string text, const JsonObject& patch, const std::vector<std::string>& removals) {
    std::size_t nextRemoval = 0;
    JsonValue document = parseObject(text);
    std::vector<MemberExtent> members = scanMembers(text);

    // Each removal changes the text, so the members are scanned again after it.
    while (nextRemoval < removals.size()) {
        const std::string& name = removals[nextRemoval++];
        std::size_t index = 0;
        while (index < members.size() && members[index].name != name) ++index;
        // An absent name is ignored; a name listed twice also removes a second member of that
        // name.
        if (index == members.size()) continue;
        const MemberExtent& member = members[index];
        // One comma goes with the member. In {"a":1,"b":2}, removing a erases bytes 1 to 6 and
        // leaves {"b":2}; removing b, the last, erases from the comma at 6 up to 12 and leaves
        // {"a":1}.
        if (member.separator < text.size() && text[member.separator] == ',') {
            text.erase(member.keyStart, member.separator + 1 - member.keyStart);
        } else if (index > 0) {
            const std::size_t from = members[index - 1].separator;
            text.erase(from, member.valueEnd - from);
        } else {
            text.erase(member.keyStart, member.valueEnd - member.keyStart);
        }
        document = parseObject(text);
        members = scanMembers(text);
    }

    // Runs last to first, since a replacement of another length shifts only the offsets behind it.
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
        const auto found = patch.find(member->name);
        if (found == patch.end()) continue;
        text.replace(member->valueStart, member->valueEnd - member->valueStart, serializeJson(found->second));
    }

    // Still accurate after the replacements, which change values but no names.
    const JsonObject& present = document.asObject();
    for (const auto& [key, value] : patch) {
        if (present.find(key) != present.end()) continue;
        const std::size_t close = text.rfind('}');
        // Asked again for each key, because after the first insertion into an empty object the
        // next one needs a comma.
        const bool hasMembers = !parseJson(text).asObject().empty();
        std::string insertion = hasMembers ? "," : "";
        insertion += "\n  ";
        insertion += serializeJson(makeJsonString(key));
        insertion += ": ";
        insertion += serializeJson(value);
        insertion += "\n";
        text.insert(close == std::string::npos ? text.size() : close, insertion);
    }

    // Parsed only for its exception, so a result that does not parse is not returned.
    parseJson(text);
    return text;
}

}  // namespace tarnwick::server
