// What arrives in a request body is what is stored: text read as UTF-8 the way
// browsers read it, surrogate pairs as their code point, numbers with every
// digit they carry.

#include <gtest/gtest.h>

#include <string>

#include "server/core/digest.h"
#include "server/core/json_parser.h"
#include "server/core/json_serializer.h"
#include "tests/api/ingest_test_support.h"

namespace tarnwick::server {
namespace {

using testing::json;
using testing::WireReply;

const std::string kReplacement = "\xEF\xBF\xBD";

// Whether `text` (a reply body or a stored body) is well-formed UTF-8 JSON.
bool isUtf8Json(const std::string& text) {
    bool replaced = true;
    parseJsonAsUtf8(text, replaced);
    return !replaced;
}

class RequestText : public testing::IngestApi {
protected:
    // The raw body of a stored record, as SQLite holds it.
    std::string storedBody(const std::string& kind, const std::string& id, const std::string& project = "p1") {
        const StoreHold hold(api.store());
        Statement read(api.store().connection(), "SELECT body FROM records WHERE kind=? AND project=? AND id=?");
        bindText(read.handle, 1, kind);
        bindText(read.handle, 2, project);
        bindText(read.handle, 3, id);
        return read.step() ? columnText(read.handle) : std::string();
    }

    // Reports one session of u1 whose summary is `inside` (the bytes between
    // the quotes of a JSON string) and returns the stored memory record.
    JsonValue ingestSummary(const std::string& session, const std::string& inside) {
        const WireReply reply = client(
            "contextIngest",
            json("{'projectId':'p1','memories':[{'userId':'u1','sessionKeyHash':'" + session + "','memorySummary':'") +
                inside + "\"}]}");
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_TRUE(isUtf8Json(reply.body));
        const std::string id = derivedId({"p1", "u1", session});
        EXPECT_TRUE(isUtf8Json(storedBody("memory", id)));
        return record("memory", id);
    }
};

TEST_F(RequestText, EscapedSurrogatePairIsStoredAsItsCodePoint) {
    const JsonValue memory = ingestSummary("s1", "deploy note \\ud83d\\ude00");
    EXPECT_EQ(memory.member("memorySummary").asString(), "deploy note \xf0\x9f\x98\x80");
    EXPECT_NE(storedBody("memory", memory.member("id").asString()).find("deploy note \xf0\x9f\x98\x80"),
              std::string::npos);
    // The pathway's text, which recall indexes, is the same.
    const WireReply tree = owner("adminProjectMemory?projectId=p1", "{}");
    EXPECT_TRUE(isUtf8Json(tree.body));
}

// Ill-formed text becomes one U+FFFD for each maximal ill-formed part, on
// every route that stores a body; well-formed text is kept byte for byte.
TEST_F(RequestText, IllFormedTextIsStoredAsReplacementCharacters) {
    const struct {
        const char* name;
        std::string inside;
        std::string stored;
    } forms[] = {
        {"raw bytes FF FE",
         "a\xff\xfe"
         "b",
         "a" + kReplacement + kReplacement + "b"},
        {"overlong slash", "\xc0\xaf", kReplacement + kReplacement},
        {"encoded surrogate", "\xed\xa0\x80", kReplacement + kReplacement + kReplacement},
        {"truncated sequence", "x\xe2\x82", "x" + kReplacement},
        {"lone high surrogate escape", "\\ud800", kReplacement},
        {"lone low surrogate escape", "x\\udc00y", "x" + kReplacement + "y"},
        {"ascii", "plain text", "plain text"},
        {"two-byte", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"three-byte", "\xe2\x82\xac 5", "\xe2\x82\xac 5"},
        {"four-byte", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"replacement character sent", "\xef\xbf\xbd", "\xef\xbf\xbd"},
    };
    int index = 0;
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        const std::string n = std::to_string(++index);

        EXPECT_EQ(ingestSummary("s" + n, form.inside).member("memorySummary").asString(), form.stored);

        const std::string task = "t" + n;
        const WireReply created =
            owner("taskCreate?projectId=p1", json("{'id':'" + task + "','title':'") + form.inside + "\"}");
        ASSERT_EQ(created.status, 200) << created.body;
        EXPECT_TRUE(isUtf8Json(created.body));
        EXPECT_EQ(record("tasks", task).member("title").asString(), form.stored);
        const WireReply read = api.asOwner("GET", "taskGet?projectId=p1&id=" + task);
        EXPECT_TRUE(isUtf8Json(read.body)) << read.body;

        const WireReply updated =
            api.asOwner("POST", "projectUpdate", "{\"projectId\":\"p1\",\"name\":\"" + form.inside + "\"}");
        ASSERT_EQ(updated.status, 200) << updated.body;
        EXPECT_TRUE(isUtf8Json(updated.body));
        EXPECT_EQ(record("projects", "p1", "").member("name").asString(), form.stored);
    }
    // Every list reply that carries them is UTF-8.
    for (const char* route : {"tasksList?projectId=p1", "projectsList", "adminProjectMemory?projectId=p1"}) {
        const WireReply list = api.asOwner("GET", route);
        EXPECT_EQ(list.status, 200) << route << " " << list.body;
        EXPECT_TRUE(isUtf8Json(list.body)) << route;
    }
}

// Numbers that are not whole keep every digit through a store and a read.
TEST_F(RequestText, StoredTaskNumbersReadBackEqual) {
    const std::string body =
        R"({"id":"t1","estimate":1234567.5,"ratio":0.123456789,"startedAt":1735689600.123,)"
        R"("list":[123.456789,-0.000123456789,1e-7,1e+300],"count":9007199254740991,"big":-9223372036854775808})";
    ASSERT_EQ(owner("taskCreate?projectId=p1", body).status, 200);
    const JsonValue sent = parseJson(body);
    const JsonValue stored = record("tasks", "t1");
    for (const char* member : {"estimate", "ratio", "startedAt", "list", "count", "big"}) {
        EXPECT_EQ(serializeJson(stored.member(member)), serializeJson(sent.member(member))) << member;
    }
    EXPECT_EQ(stored.member("startedAt").asNumber(0), 1735689600.123);
    const WireReply read = api.asOwner("GET", "taskGet?projectId=p1&id=t1");
    ASSERT_EQ(read.status, 200);
    for (const char* text : {R"("estimate":1234567.5)", R"("ratio":0.123456789)", R"("startedAt":1735689600.123)",
                             R"("list":[123.456789,-0.000123456789,1e-07,1e+300])", R"("count":9007199254740991)",
                             R"("big":-9223372036854775808)"}) {
        EXPECT_NE(read.body.find(text), std::string::npos) << text << " in " << read.body;
    }
}

}  // namespace
}  // namespace tarnwick::server
