/*
 * Tests the thin layer over SQLite: statements, cached statements, text binding and reading,
 * transactions and savepoints. Each test gets a new in-memory database with one small table, and
 * failures are compared by message or result code. Many checks stand after an inner block on
 * purpose, because the wrappers do their finalising, resetting or rolling back when they go out of
 * scope.
 */
#include "server/store/statement.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace tarnwick::server {
namespace {

class StatementTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a
        // connection that did not open.
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        execSql(db, "CREATE TABLE t(k TEXT PRIMARY KEY, v TEXT)");
    }
    // SQLite refuses to close a connection that has unfinalised statements. Statements in the
    // tests are locals, so they are gone before this runs.
    void TearDown() override { sqlite3_close(db); }

    // Counts on the same connection, so rows of a transaction that is still open are included.
    std::int64_t rows() {
        Statement count(db, "SELECT count(*) FROM t");
        EXPECT_TRUE(count.step());
        return sqlite3_column_int64(count.handle, 0);
    }

    sqlite3* db = nullptr;
};

// Turns a thrown message into a value that EXPECT_EQ can compare. The text is copied into a string
// because what() belongs to the exception, which ends with the handler. If nothing is thrown, the
// fixed text makes the comparison fail readably.
template <typename F>
std::string messageOf(F&& action) {
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no exception";
}

TEST_F(StatementTest, PrepareFailureCarriesSqliteMessage) {
    // The missing table is reported by the constructor, before any step.
    EXPECT_EQ(messageOf([&] { Statement s(db, "SELECT * FROM missing"); }), "no such table: missing");
}

TEST_F(StatementTest, StepReportsRowsDoneAndConstraintFailures) {
    Statement insert(db, "INSERT INTO t VALUES('a','1')");
    // False means finished without a row, which is the normal result of an INSERT and not a
    // failure.
    EXPECT_FALSE(insert.step());

    execSql(db, "INSERT INTO t VALUES('b','2')");
    Statement select(db, "SELECT k FROM t ORDER BY k");
    EXPECT_TRUE(select.step());
    EXPECT_EQ(columnText(select.handle), "a");
    EXPECT_TRUE(select.step());
    EXPECT_EQ(columnText(select.handle), "b");
    EXPECT_FALSE(select.step());

    // Preparing succeeds; the duplicate key is noticed only when the statement is stepped.
    Statement duplicate(db, "INSERT INTO t VALUES('a','3')");
    EXPECT_EQ(messageOf([&] { duplicate.step(); }), "UNIQUE constraint failed: t.k");
}

// Every SQLite failure carries SQLite's code beside its message, so code
// above the store can tell a damaged database from other failures.
TEST_F(StatementTest, FailuresCarrySqlitesResultCode) {
    execSql(db, "INSERT INTO t VALUES('a','1')");
    // Pairs the code with the damage flag. The -1 stands for no exception and cannot be mistaken
    // for the codes expected below.
    const auto codeOf = [](auto&& action) {
        try {
            action();
        } catch (const StoreError& error) {
            return std::make_pair(error.resultCode(), error.databaseDamaged());
        }
        return std::make_pair(-1, false);
    };
    EXPECT_EQ(codeOf([&] { Statement s(db, "SELECT * FROM missing"); }), std::make_pair(SQLITE_ERROR, false));
    EXPECT_EQ(codeOf([&] {
                  Statement s(db, "INSERT INTO t VALUES('a','2')");
                  s.step();
              }),
              std::make_pair(SQLITE_CONSTRAINT, false));
    EXPECT_EQ(codeOf([&] { execSql(db, "INSERT INTO t VALUES('a','3')"); }), std::make_pair(SQLITE_CONSTRAINT, false));
    // SQLITE_CORRUPT_INDEX is an extended code, 779, whose low byte is SQLITE_CORRUPT, 11.
    // Comparing the full value with SQLITE_CORRUPT alone would miss it.
    for (const int damaged : {SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_CORRUPT_INDEX}) {
        EXPECT_TRUE(StoreError("x", damaged).databaseDamaged()) << damaged;
    }
}

TEST_F(StatementTest, CachedStatementIsKeptAndLeftCleanAfterEachUse) {
    execSql(db, "INSERT INTO t VALUES('a','1')");
    const char* lookup = "SELECT v FROM t WHERE k=?";
    StatementCache cache;
    sqlite3_stmt* first = nullptr;
    {
        CachedStatement use(cache, db, lookup);
        // The cache owns the statement, so this handle stays valid after the block and can be
        // inspected and compared later.
        first = use.handle;
        bindText(use.handle, 1, "a");
        ASSERT_TRUE(use.step());  // a row pending: the statement holds a read
        EXPECT_EQ(columnText(use.handle), "1");
    }
    // A statement left in the middle of its rows would keep its read transaction open, so the end
    // of the use has to reset it.
    EXPECT_EQ(sqlite3_stmt_busy(first), 0);  // reset: no read left open
    {
        // The same text gets the kept statement, without the old binding.
        CachedStatement again(cache, db, std::string(lookup).c_str());
        // The text came from a temporary string at another address, so the cache must match by
        // content and must not hold on to the caller's pointer.
        EXPECT_EQ(again.handle, first);
        EXPECT_FALSE(again.step());  // k=NULL matches nothing
        // A nested use of the same text gets a statement of its own.
        CachedStatement nested(cache, db, lookup);
        // Sharing the handle would let the inner use rebind and reset the statement that the outer
        // one is still working with.
        EXPECT_NE(nested.handle, first);
        bindText(nested.handle, 1, "a");
        EXPECT_TRUE(nested.step());
    }
    EXPECT_EQ(messageOf([&] { CachedStatement bad(cache, db, "SELECT * FROM missing"); }), "no such table: missing");
    {
        CachedStatement insert(cache, db, "INSERT INTO t VALUES('a','2')");
        EXPECT_EQ(messageOf([&] { insert.step(); }), "UNIQUE constraint failed: t.k");
    }
    // A failed step leaves the kept statement usable.
    CachedStatement after(cache, db, lookup);
    // With the earlier uses ended, the lookup text yields the original statement again and not the
    // one made for the nested use.
    EXPECT_EQ(after.handle, first);
    bindText(after.handle, 1, "a");
    EXPECT_TRUE(after.step());
}

TEST_F(StatementTest, ClearedCacheLetsTheConnectionClose) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &other), SQLITE_OK);
    StatementCache cache;
    { CachedStatement use(cache, other, "SELECT 1"); }
    // A refused close leaves the connection open, so it can be closed again once the cache has
    // been cleared.
    EXPECT_EQ(sqlite3_close(other), SQLITE_BUSY);  // a kept statement holds it open
    // Finalises the kept statements. This has to come before closing any connection the cache was
    // used with.
    cache.clear();
    EXPECT_EQ(sqlite3_close(other), SQLITE_OK);
}

TEST_F(StatementTest, BindTextIndexOutOfRangeFails) {
    Statement statement(db, "SELECT ?");
    // SQLite numbers parameters from 1, so with a single placeholder both 0 and 2 are out of
    // range.
    for (int index : {0, 2}) {
        EXPECT_EQ(messageOf([&] { bindText(statement.handle, index, "x"); }), "SQLite bind failed") << index;
    }
}

TEST_F(StatementTest, EmptyTextBindsEmptyNotNullAndNullReadsEmpty) {
    {
        Statement insert(db, "INSERT INTO t VALUES(?,?)");
        // A default string_view has a null data pointer, and SQLite binds NULL for a null pointer.
        // bindText has to turn it into an empty text instead.
        bindText(insert.handle, 1, std::string_view());
        bindText(insert.handle, 2, std::string());
        insert.step();
    }
    // The WHERE clause is a check too: k = ? matches the row only if both the stored key and this
    // binding are empty text, since NULL equals nothing.
    Statement select(db, "SELECT v IS NULL, k='' FROM t WHERE k=?");
    bindText(select.handle, 1, "");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(sqlite3_column_int64(select.handle, 0), 0);
    EXPECT_EQ(sqlite3_column_int64(select.handle, 1), 1);

    Statement null(db, "SELECT NULL");
    ASSERT_TRUE(null.step());
    // NULL and empty text read the same through columnText; telling them apart takes IS NULL in
    // the query, as above.
    EXPECT_EQ(columnText(null.handle), "");
}

TEST_F(StatementTest, BoundTextIsCopiedAndKeepsEmbeddedBytes) {
    {
        std::string value = "quote' -- ; DROP TABLE t";
        Statement insert(db, "INSERT INTO t VALUES('q',?)");
        bindText(insert.handle, 1, value);
        // Overwrites the same buffer at the same length, so a statement that had merely kept the
        // pointer would insert a run of x.
        value.assign(value.size(), 'x');  // the caller's buffer may change at once
        insert.step();
    }
    Statement select(db, "SELECT v FROM t WHERE k='q'");
    ASSERT_TRUE(select.step());
    EXPECT_EQ(columnText(select.handle), "quote' -- ; DROP TABLE t");
}

// columnText stops at a NUL byte; columnWholeText reads the column's full length.
TEST_F(StatementTest, WholeTextKeepsNulBytes) {
    using namespace std::string_literals;
    Statement select(db, "SELECT ?, NULL, 12");
    // The s suffix keeps all three bytes; a plain literal would be cut at the NUL when converted
    // to a string.
    bindText(select.handle, 1, "a\0b"s);
    ASSERT_TRUE(select.step());
    EXPECT_EQ(columnText(select.handle, 0), "a");
    EXPECT_EQ(columnWholeText(select.handle, 0), "a\0b"s);
    EXPECT_EQ(columnWholeText(select.handle, 1), "");
    // A number is read in its text form.
    EXPECT_EQ(columnWholeText(select.handle, 2), "12");
}

TEST_F(StatementTest, ExecSqlRunsInOrderAndStopsAtFailure) {
    EXPECT_EQ(messageOf([&] {
                  execSql(db,
                          "INSERT INTO t VALUES('1',''); INSERT INTO t VALUES('2',''); "
                          "INSERT INTO nowhere VALUES(1); INSERT INTO t VALUES('3','')");
              }),
              "no such table: nowhere");
    // Without a transaction each INSERT commits by itself, so rows 1 and 2 stay, and the one after
    // the failing statement is not reached.
    EXPECT_EQ(rows(), 2);
}

TEST_F(StatementTest, TransactionRollsBackWhenAnExceptionPasses) {
    EXPECT_THROW(
        {
            Transaction transaction(db);
            execSql(db, "INSERT INTO t VALUES('x','')");
            execSql(db, "INSERT INTO t VALUES('x','')");  // constraint failure
            transaction.commit();
        },
        std::runtime_error);
    // The first INSERT succeeded but is undone as well, because the exception passed the
    // transaction before commit.
    EXPECT_EQ(rows(), 0);
    // Autocommit is on again only when no transaction is left open.
    EXPECT_TRUE(sqlite3_get_autocommit(db));
}

TEST_F(StatementTest, CommittedTransactionStaysAndBeginFailsInsideAnother) {
    {
        Transaction transaction(db);
        execSql(db, "INSERT INTO t VALUES('x','')");
        // A nested BEGIN fails without disturbing the open transaction.
        EXPECT_EQ(messageOf([&] { Transaction nested(db); }), "cannot start a transaction within a transaction");
        // The nested constructor threw, so no destructor ran for it, and the outer transaction is
        // still there to commit.
        transaction.commit();
        EXPECT_TRUE(transaction.committed);
    }
    EXPECT_EQ(rows(), 1);
}

TEST_F(StatementTest, FailedCommitLeavesTransactionUncommittedAndRolledBack) {
    execSql(db,
            "CREATE TABLE parent(id INTEGER PRIMARY KEY); "
            "CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED); "
            "PRAGMA foreign_keys=ON");
    {
        Transaction transaction(db);
        execSql(db, "INSERT INTO child VALUES(42)");
        EXPECT_EQ(messageOf([&] { transaction.commit(); }), "FOREIGN KEY constraint failed");
        // SQLite keeps the transaction open after this kind of failed COMMIT. The flag has to stay
        // false so that the destructor still rolls back.
        EXPECT_FALSE(transaction.committed);
    }
    EXPECT_TRUE(sqlite3_get_autocommit(db));
    Statement count(db, "SELECT count(*) FROM child");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(sqlite3_column_int64(count.handle, 0), 0);
}

TEST_F(StatementTest, SavepointNestsInATransactionAndActsAsOneAlone) {
    {
        Transaction transaction(db);
        execSql(db, "INSERT INTO t VALUES('kept','')");
        {
            // Leaves its block without release, so only its own row is undone, while "kept" from
            // the outer transaction remains.
            StoreSavepoint undone(db, "inner_undone");
            execSql(db, "INSERT INTO t VALUES('undone','')");
        }
        {
            StoreSavepoint released(db, "inner_released");
            execSql(db, "INSERT INTO t VALUES('released','')");
            released.release();
        }
        EXPECT_FALSE(sqlite3_get_autocommit(db)) << "the outer transaction stays open";
        transaction.commit();
    }
    // "kept" and "released" make two.
    EXPECT_EQ(rows(), 2);

    {
        // With no transaction open, the savepoint starts one itself.
        StoreSavepoint alone(db, "alone");
        execSql(db, "INSERT INTO t VALUES('alone','')");
        alone.release();
    }
    EXPECT_TRUE(sqlite3_get_autocommit(db)) << "an outermost savepoint commits on release";
    EXPECT_EQ(rows(), 3);
    {
        StoreSavepoint dropped(db, "dropped");
        execSql(db, "INSERT INTO t VALUES('dropped','')");
    }
    // In SQLite, rolling back to a savepoint does not remove it. Autocommit shows that the
    // destructor also ended the transaction the savepoint had opened.
    EXPECT_TRUE(sqlite3_get_autocommit(db));
    EXPECT_EQ(rows(), 3);
}

TEST_F(StatementTest, RollbackQuietlyWithoutTransactionReturns) {
    // A plain ROLLBACK is an error when no transaction is open; the test passes if that error does
    // not escape.
    rollbackQuietly(db);
    SUCCEED();
}

}  // namespace
}  // namespace tarnwick::server
