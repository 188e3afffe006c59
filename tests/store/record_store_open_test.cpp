/*
 * Opens a RecordStore on data roots prepared in many states and checks what it creates, accepts,
 * refuses and leaves on disk. A data root holds an identity file and a SQLite database, and most
 * tests shape one or both before the open. Stores and raw SQLite connections live in inner blocks,
 * because closing them is what settles the files before they are read or opened again. The later
 * tests cover the storage bound, the context path index and a writer that dies inside a
 * transaction.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>

#include "server/core/config_error.h"
#include "server/core/private_files.h"
#include "server/store/record_store.h"
#include "server/store/schema.h"
#include "server/store/statement.h"
#include "store_test_support.h"

namespace tarnwick::server {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::writeFile;
using testing::TempDataRoot;

std::string fileText(const fs::path& path) { return readFileText(path); }

std::string pragmaText(sqlite3* db, const char* sql) {
    Statement statement(db, sql);
    EXPECT_TRUE(statement.step()) << sql;
    return columnText(statement.handle);
}

// These have the lengths a saved identity needs, 64 and 32, but are not hex like generated ones.
// Tests that open with them show that the length is what counts.
const std::string kToken(64, 'T');
const std::string kId(32, 'i');

// The members stand in alphabetical order without spaces, the form the store itself writes, so
// files can be compared byte for byte. Values are not escaped and must not contain quotes or
// backslashes.
std::string identityText(const std::string& token, const std::string& account, const std::string& user) {
    return "{\"accountId\":\"" + account + "\",\"token\":\"" + token + "\",\"userId\":\"" + user + "\"}";
}

TEST(RecordStoreOpen, FreshDataRootCreatesPrivateIdentityAndDatabase) {
    TempDataRoot data;
    std::string token, account, user;
    {
        RecordStore store(data.config());
        const std::string saved = fileText(data.identity());
        // The match covers the whole file, so an extra member, a space or a trailing newline would
        // fail it.
        EXPECT_TRUE(std::regex_match(
            saved, std::regex(R"(\{"accountId":"[0-9a-f]{32}","token":"[0-9a-f]{64}","userId":"[0-9a-f]{32}"\})")))
            << saved;
        EXPECT_EQ(saved, identityText(testing::ownerTokenOf(store), store.accountId, store.userId));
        EXPECT_EQ(modeOf(data.identity()), 0600u);
        EXPECT_EQ(modeOf(data.database()), 0600u);
        EXPECT_EQ(pragmaText(store.connection(), "PRAGMA journal_mode"), "wal");
        // SQLite reports the FULL setting as 2.
        EXPECT_EQ(pragmaText(store.connection(), "PRAGMA synchronous"), "2");
        EXPECT_EQ(pragmaText(store.connection(), "PRAGMA foreign_keys"), "1");
        // At 4096 bytes a page, 262144 pages are 1 GiB.
        EXPECT_EQ(pragmaText(store.connection(), "PRAGMA max_page_count"), "262144");
        EXPECT_EQ(pragmaText(store.connection(), "PRAGMA user_version"), std::to_string(kSchemaVersion));
        EXPECT_EQ(testing::lastSweepOf(store), 0);
        // The write makes sure there is a log file whose mode can be checked. That has to happen
        // while the store is open, because SQLite normally removes the -wal file when the last
        // connection closes.
        JsonObject body;
        body["name"] = "x";
        store.putRecord("tasks", "", body, false);
        EXPECT_EQ(modeOf(fs::path(data.database().string() + "-wal")), 0600u);
        token = testing::ownerTokenOf(store);
        account = store.accountId;
        user = store.userId;
    }
    // The first store is closed by now, so the second open has only the files to go by: it must
    // take over the identity without rewriting it and find the record.
    const std::string before = fileText(data.identity());
    RecordStore again(data.config());
    EXPECT_EQ(fileText(data.identity()), before);
    EXPECT_EQ(testing::ownerTokenOf(again), token);
    EXPECT_EQ(again.accountId, account);
    EXPECT_EQ(again.userId, user);
    EXPECT_EQ(again.listRecords("tasks", "", 10, 0).size(), 1u);
}

// The records table checks bodies with json_valid; the pragmas the store
// applies on the linked SQLite must leave that check usable.
TEST(RecordStoreOpen, SchemaWorksUnderTheLinkedSqlitesPragmas) {
    TempDataRoot data;
    RecordStore store(data.config());
    // SQLite numbers its versions as major * 1000000 + minor * 1000 + patch, so 3041000 is 3.41.0.
    const bool untrusted = sqlite3_libversion_number() >= 3041000;
    EXPECT_EQ(pragmaText(store.connection(), "PRAGMA trusted_schema"), untrusted ? "0" : "1") << sqlite3_libversion();
    JsonObject body;
    body["id"] = "a";
    EXPECT_TRUE(store.putRecord("tasks", "p", body, false));
    EXPECT_FALSE(store.getRecord("tasks", "p", "a").isNull());
    EXPECT_EQ(pragmaText(store.connection(), "PRAGMA integrity_check"), "ok");
}

// Why trusted_schema stays on before 3.41: there the schema's json_valid
// counts as unsafe and every write would fail.
TEST(RecordStoreOpen, OlderSqliteRefusesTheSchemaWhenUntrusted) {
    if (sqlite3_libversion_number() >= 3041000) GTEST_SKIP() << "JSON functions are innocuous here";
    TempDataRoot data;
    { RecordStore store(data.config()); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(data.database().c_str(), &db), SQLITE_OK);
    // trusted_schema is a setting of the connection and is not saved in the file, so the raw
    // connection has to switch it off itself.
    execSql(db, "PRAGMA trusted_schema=OFF");
    try {
        // The body is valid JSON, so the insert can fail only because json_valid may not run, not
        // because of the data.
        execSql(db, "INSERT INTO records VALUES('tasks','','a','{}',1)");
        ADD_FAILURE() << "written";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("unsafe use of json_valid()"), std::string::npos) << error.what();
    }
    sqlite3_close(db);
}

TEST(RecordStoreOpen, IdentityOfRightLengthsIsAcceptedUnchangedWithExtraMembers) {
    TempDataRoot data;
    const std::string text = "{\"accountId\":\"" + kId + "\",\"extra\":[1,2],\"token\":\"" + kToken +
                             "\",\"userId\":\"" + std::string(32, '-') + "\"}";
    // writeFile sets mode 0600 by default; a file open to others would be refused whatever it
    // contains.
    writeFile(data.identity(), text);
    RecordStore store(data.config());
    EXPECT_EQ(testing::ownerTokenOf(store), kToken);
    EXPECT_EQ(store.accountId, kId);
    EXPECT_EQ(store.userId, std::string(32, '-'));
    // The file is not rewritten in the store's own form, so the extra member survives the open.
    EXPECT_EQ(fileText(data.identity()), text);
}

TEST(RecordStoreOpen, SaveIdentityRewritesTheFileInTheSameForm) {
    TempDataRoot data;
    {
        RecordStore store(data.config());
        const std::string previous = testing::ownerTokenOf(store);
        // Replaces the token in the file only. The running store goes on with its old token, and
        // the next open reads the new one.
        store.saveIdentity(kToken);
        EXPECT_EQ(fileText(data.identity()), identityText(kToken, store.accountId, store.userId));
        EXPECT_EQ(testing::ownerTokenOf(store), previous) << "memory follows only when the caller says so";
    }
    EXPECT_EQ(testing::ownerTokenOf(RecordStore(data.config())), kToken);
}

// One refused open: setup prepares the data root, and message is the exact error text.
// "<identity>" and "<database>" stand for paths known only at run time. A null message marks the
// JSON parse error, which is checked by its beginning and end.
struct Refusal {
    const char* name;
    std::function<void(const TempDataRoot&)> setup;
    const char* message;
};

// Each refusal leaves the state it found; the last column is the message.
TEST(RecordStoreOpen, RefusalsCarryTheirMessages) {
    // The database cases save this identity first, so that the refusal can come only from the
    // database. The lambdas keep their own copy of it.
    const std::string valid = identityText(kToken, kId, kId);
    const Refusal refusals[] = {
        {"short token",
         [](const TempDataRoot& d) { writeFile(d.identity(), identityText(std::string(63, 'a'), kId, kId)); },
         "Invalid saved server identity"},
        {"numeric userId",
         [](const TempDataRoot& d) {
             writeFile(d.identity(), "{\"accountId\":\"" + kId + "\",\"token\":\"" + kToken + "\",\"userId\":7}");
         },
         "Invalid saved server identity"},
        {"not an object", [](const TempDataRoot& d) { writeFile(d.identity(), "[1]"); },
         "Invalid saved server identity"},
        {"not JSON", [](const TempDataRoot& d) { writeFile(d.identity(), "{\"token\":"); }, nullptr},
        {"linked identity",
         [valid](const TempDataRoot& d) {
             // The link leads to a valid identity, so it is the link itself that is refused and
             // not the content behind it.
             writeFile(d.root / "elsewhere.json", valid);
             fs::create_directories(d.identity().parent_path());
             fs::create_symlink(d.root / "elsewhere.json", d.identity());
         },
         "Refusing linked server state"},
        {"dangling identity link",
         [](const TempDataRoot& d) {
             fs::create_directories(d.identity().parent_path());
             // Here the target does not exist. A check that follows links would take the identity
             // for missing, but the open has to notice the link and refuse, with a different
             // message.
             fs::create_symlink(d.root / "missing.json", d.identity());
         },
         "Refusing linked private file"},
        {"linked database",
         [valid](const TempDataRoot& d) {
             writeFile(d.identity(), valid);
             writeFile(d.root / "other.sqlite", "");
             fs::create_symlink(d.root / "other.sqlite", d.database());
         },
         "Refusing linked server state"},
        {"identity open to others", [valid](const TempDataRoot& d) { writeFile(d.identity(), valid, 0644); },
         "Private file grants access to another principal (<identity>)"},
        {"database open to others",
         [valid](const TempDataRoot& d) {
             writeFile(d.identity(), valid);
             // Read access for the group is enough for a refusal.
             writeFile(d.database(), "", 0640);
         },
         "Private file grants access to another principal (<database>)"},
        {"database is not SQLite",
         [valid](const TempDataRoot& d) {
             writeFile(d.identity(), valid);
             // The content must not be empty, because SQLite takes an empty file for a new
             // database.
             writeFile(d.database(), std::string(8192, 'x'));
         },
         "file is not a database"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // A new data root for each case keeps the files of one refusal from affecting the next.
        TempDataRoot data;
        refusal.setup(data);
        try {
            RecordStore store(data.config());
            ADD_FAILURE() << "opened";
        } catch (const std::exception& error) {
            if (refusal.message != nullptr) {
                std::string expected = refusal.message;
                for (const auto& [name, path] : {std::pair{std::string("<identity>"), data.identity()},
                                                 std::pair{std::string("<database>"), data.database()}}) {
                    if (const std::size_t at = expected.find(name); at != std::string::npos) {
                        // Puts the real path in place of the placeholder, so the whole message can
                        // be compared.
                        expected.replace(at, name.size(), path.string());
                    }
                }
                EXPECT_EQ(std::string(error.what()), expected);
            } else {
                // rfind with position 0 looks only at the start, so this means "begins with JSON".
                // The message must also end with the file's path in parentheses.
                EXPECT_EQ(std::string(error.what()).rfind("JSON", 0), 0u) << error.what();
                EXPECT_TRUE(std::string(error.what()).ends_with(" (" + data.identity().string() + ")")) << error.what();
            }
            const bool sqliteFailure =
                refusal.message != nullptr && std::string(refusal.message) == "file is not a database";
            // The store's own refusals are ConfigError, while the complaint about a file that is
            // not a database comes from SQLite and has another type.
            EXPECT_EQ(dynamic_cast<const ConfigError*>(&error) != nullptr, !sqliteFailure);
        }
    }
}

TEST(RecordStoreOpen, NewerSchemaIsRefusedAndLeftUnchanged) {
    TempDataRoot data;
    { RecordStore store(data.config()); }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(data.database().c_str(), &db), SQLITE_OK);
        // The version must stay above kSchemaVersion, or the open would no longer be refused as
        // too new. The extra table lets the snapshot show that foreign data is kept.
        execSql(db, "PRAGMA user_version=2; CREATE TABLE later(x); INSERT INTO later VALUES(1)");
        sqlite3_close(db);
    }
    // Describes the database as text: the schema version, each object's name and SQL, and the row
    // count of the extra table. It uses a raw connection of its own, because the store refuses to
    // open this file.
    const auto snapshot = [&] {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(data.database().c_str(), &db), SQLITE_OK);
        std::string text = pragmaText(db, "PRAGMA user_version");
        {
            // Indexes that SQLite makes by itself have no SQL text, hence the coalesce. The inner
            // block ends the statement before sqlite3_close, which fails while a statement is
            // still open.
            Statement objects(db, "SELECT name||' '||coalesce(sql,'') FROM sqlite_master ORDER BY name");
            while (objects.step()) text.append("\n").append(columnText(objects.handle));
        }
        text.append("\n").append(pragmaText(db, "SELECT count(*) FROM later"));
        sqlite3_close(db);
        return text;
    };
    const std::string before = snapshot();
    try {
        RecordStore store(data.config());
        ADD_FAILURE() << "opened";
    } catch (const ConfigError& error) {
        EXPECT_STREQ(error.what(), "This database needs a newer Tarnwick version; it was not changed");
    }
    EXPECT_EQ(snapshot(), before);
}

// A database that another program keeps in rollback-journal mode is refused
// before anything is written to it, or rolled back when its migration fails:
// not even the journal mode in its header changes, and no journal or log
// file is left beside it.
TEST(RecordStoreOpen, RefusedVersionLeavesTheFileByteForByte) {
    // The setup SQL runs before the version is set. The first case needs a version above
    // kSchemaVersion, and the last one a version below it that still has a migration to run.
    const struct {
        const char* version;
        const char* message;
        const char* setup;
    } cases[] = {
        {"2", "This database needs a newer Tarnwick version; it was not changed", ""},
        {"-1", "Invalid database schema version", ""},
        // An older schema whose migration fails: a view holds the table's name.
        {"0", "Database migration failed; existing schema and data were preserved",
         "CREATE VIEW records AS SELECT x FROM kept; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        TempDataRoot data;
        writeFile(data.identity(), identityText(kToken, kId, kId));
        {
            sqlite3* db = nullptr;
            // SQLite creates the file with a mode that depends on the umask. It is set to 0600
            // after the close, because a file open to others has a refusal of its own.
            ASSERT_EQ(sqlite3_open(data.database().c_str(), &db), SQLITE_OK);
            // In rollback-journal mode the file header differs from that of a WAL database, so
            // even a bare switch to WAL would show in the byte comparison.
            execSql(db, (std::string("PRAGMA journal_mode=DELETE; CREATE TABLE kept(x); "
                                     "INSERT INTO kept VALUES(1); ") +
                         c.setup + "PRAGMA user_version=" + c.version)
                            .c_str());
            sqlite3_close(db);
        }
        ::chmod(data.database().c_str(), 0600);
        const std::string before = fileText(data.database());
        ASSERT_FALSE(before.empty());
        try {
            RecordStore store(data.config());
            ADD_FAILURE() << "opened";
        } catch (const ConfigError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        // The comparison stands inside EXPECT_TRUE so that a failure does not print the binary
        // content.
        EXPECT_TRUE(fileText(data.database()) == before) << "database bytes changed";
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            EXPECT_FALSE(fs::exists(data.database().string() + suffix)) << suffix;
        }
    }
}

// With the smallest bound (16 MiB = 4096 pages) writes fail with SQLite's
// full error once the file is at the bound, while reads go on working.
TEST(RecordStoreOpen, SizeBoundStopsWritesButNotReads) {
    TempDataRoot data;
    RecordStore store(data.config(16));
    EXPECT_EQ(pragmaText(store.connection(), "PRAGMA max_page_count"), "4096");
    // 40 records of 1,000,000 bytes far exceed the bound of 16,777,216 bytes, so the loop reaches
    // it before its own limit.
    const std::string filler(1000000, 'f');
    std::string failure;
    int written = 0;
    // The counter also advances after the failed write. If 16 records fit, the 17th fails and
    // written ends at 17, which is why written - 1 records are listed below.
    for (; written < 40 && failure.empty(); ++written) {
        JsonObject body;
        body["id"] = std::to_string(written);
        body["fill"] = filler;
        try {
            store.putRecord("context", "p", body, false);
        } catch (const std::runtime_error& error) {
            failure = error.what();
        }
    }
    EXPECT_EQ(failure, "database or disk is full");
    EXPECT_GE(written, 10);
    EXPECT_EQ(store.getRecord("context", "p", "0").member("fill").asString(), filler);
    EXPECT_EQ(store.listRecords("context", "p", 1000, 0).size(), static_cast<std::size_t>(written - 1));
    // Autocommit is on again, so the failed write left no transaction open on the connection.
    EXPECT_TRUE(sqlite3_get_autocommit(store.connection()));
    // Room freed by a delete is usable again.
    store.deleteRecord("context", "p", "0");
    JsonObject small;
    small["id"] = "small";
    EXPECT_TRUE(store.putRecord("context", "p", small, false));
}

// Reaching the bound in the middle of a multi-record write undoes the whole
// write: the records written before it in the same transaction are gone too,
// and the file stays intact.
TEST(RecordStoreOpen, SizeBoundMidTransactionKeepsNoneOfIt) {
    TempDataRoot data;
    RecordStore store(data.config(16));
    // Committed before the transaction starts, so this is the one record that must survive it.
    JsonObject kept;
    kept["id"] = "kept";
    ASSERT_TRUE(store.putRecord("context", "p", kept, false));
    std::string failure;
    try {
        // The transaction object lives inside the try block, so the exception destroys it before
        // the checks below run. The commit is never reached, because 40 records of 1,000,000 bytes
        // do not fit into 16 MiB.
        Transaction transaction(store.connection());
        for (int i = 0; i < 40; ++i) {
            JsonObject body;
            body["id"] = "batch" + std::to_string(i);
            body["fill"] = std::string(1000000, 'b');
            store.putRecord("context", "p", body, false);
        }
        transaction.commit();
    } catch (const std::runtime_error& error) {
        failure = error.what();
    }
    EXPECT_EQ(failure, "database or disk is full");
    EXPECT_TRUE(sqlite3_get_autocommit(store.connection()));
    EXPECT_EQ(store.listRecords("context", "p", 1000, 0).size(), 1u);
    EXPECT_EQ(pragmaText(store.connection(), "PRAGMA integrity_check"), "ok");
}

// The answer is "0" or "1", since index names are unique in a database.
std::string contextIndexCount(sqlite3* db) {
    return pragmaText(db, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name='context_file_path'");
}

// The context path index lives beside the schema scripts: built at every
// open where it is missing, the schema version left as it is.
TEST(RecordStoreOpen, ContextPathIndexIsBuiltAgainWhenDropped) {
    TempDataRoot data;
    {
        RecordStore store(data.config());
        EXPECT_EQ(contextIndexCount(store.connection()), "1");
        JsonObject body;
        body["id"] = "c1";
        body["filePath"] = "src/a.ts";
        store.putRecord("context", "p", body, false);
        // Dropped after the record was written, so the index built at the next open has to cover
        // rows that already exist.
        execSql(store.connection(), "DROP INDEX context_file_path");
    }
    RecordStore again(data.config());
    EXPECT_EQ(contextIndexCount(again.connection()), "1");
    EXPECT_EQ(pragmaText(again.connection(), "PRAGMA user_version"), std::to_string(kSchemaVersion));
    EXPECT_EQ(pragmaText(again.connection(), "PRAGMA integrity_check"), "ok");
    // INDEXED BY makes SQLite reject the query if it cannot use this index. The check therefore
    // shows that the index fits the query, not just that its name exists.
    EXPECT_EQ(pragmaText(again.connection(),
                         "SELECT id FROM records INDEXED BY context_file_path WHERE kind='context' AND project='p' "
                         "AND json_extract(body,'$.filePath')='src/a.ts'"),
              "c1");
}

// A store at its storage bound has no room to build the index: it opens
// without it (every record readable, the failure on standard error) and
// builds it on a later open that has room.
TEST(RecordStoreOpen, StoreAtItsBoundOpensWithoutTheIndex) {
    TempDataRoot data;
    {
        RecordStore store(data.config(16));
        // Dropped before the filling starts, so that the pages it used are taken by records too
        // and no room is left to build it again.
        execSql(store.connection(), "DROP INDEX context_file_path");
        // Large records first, then ever smaller ones, until not a page is left.
        int written = 0;
        // The sizes run 1000000, 100000 and so on down to 10. Each smaller size fills space the
        // larger one could not use, and every round must end with the full error.
        for (std::size_t size = 1000000; size >= 10; size /= 10) {
            std::string failure;
            while (failure.empty()) {
                JsonObject body;
                // The id advances only after a successful write, so a refused id is tried again
                // with the next smaller size. Record "0" is therefore one of the largest.
                body["id"] = std::to_string(written);
                body["fill"] = std::string(size, 'f');
                try {
                    store.putRecord("context", "p", body, false);
                    ++written;
                } catch (const std::runtime_error& error) {
                    failure = error.what();
                }
            }
            ASSERT_EQ(failure, "database or disk is full");
        }
    }
    // Measured after the store has closed, when the contents of the log have been moved into the
    // database file.
    const auto before = static_cast<std::int64_t>(fs::file_size(data.database()));
    {
        ::testing::internal::CaptureStderr();
        RecordStore full(data.config(16));
        // Reading the captured text also ends the capture, so later messages reach standard error
        // again.
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(logged, "Context path index could not be created: database or disk is full\n");
        EXPECT_EQ(contextIndexCount(full.connection()), "0");
        EXPECT_EQ(full.getRecord("context", "p", "0").member("fill").asString().size(), 1000000u);
        EXPECT_EQ(pragmaText(full.connection(), "PRAGMA integrity_check"), "ok");
    }
    // The failed build may add one page of 4096 bytes at most.
    EXPECT_LE(static_cast<std::int64_t>(fs::file_size(data.database())), before + 4096);
    // The larger bound of 64 MiB leaves room, so this open builds the index that the previous one
    // had to do without.
    RecordStore roomy(data.config(64));
    EXPECT_EQ(contextIndexCount(roomy.connection()), "1");
}

// A process killed in the middle of a transaction loses only what it had not
// committed; the next open sees every committed record and an intact file.
TEST(RecordStoreOpen, KilledWriterLosesOnlyUncommittedWork) {
    TempDataRoot data;
    { RecordStore store(data.config()); }
    // The store that created the files is closed before the fork, because a SQLite connection must
    // not be carried into a child process. The child and the parent each open their own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RecordStore store(data.config());
        JsonObject committed;
        committed["id"] = "committed";
        // Written outside any transaction object, so it is committed by the time the call returns.
        store.putRecord("tasks", "p", committed, false);
        Transaction transaction(store.connection());
        // 50 records of 20000 bytes, about 1 MB, are written and still uncommitted when the
        // process ends.
        for (int i = 0; i < 50; ++i) {
            JsonObject torn;
            torn["id"] = "torn" + std::to_string(i);
            torn["fill"] = std::string(20000, 't');
            store.putRecord("tasks", "p", torn, false);
        }
        ::_exit(0);  // no commit, no close, no destructors
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 shows that the child got through all its writes to the _exit call. A crash or
    // an uncaught exception on the way would end the test here.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    RecordStore store(data.config());
    EXPECT_EQ(pragmaText(store.connection(), "PRAGMA integrity_check"), "ok");
    EXPECT_FALSE(store.getRecord("tasks", "p", "committed").isNull());
    // The one record left is the committed one, so nothing of the open transaction has survived.
    EXPECT_EQ(store.listRecords("tasks", "p", 1000, 0).size(), 1u);
}

}  // namespace
}  // namespace tarnwick::server
