#include "server/store/temp_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::server {
namespace {

class TempRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        execSql(db, "CREATE TABLE t(k)");
        execSql(db, "INSERT INTO t VALUES('a'),(1),('1'),(x'61')");
        execSql(db, "INSERT INTO t SELECT 'a'||char(0)||'b'");
    }
    void TearDown() override { sqlite3_close(db); }

    // The rows of t the listed values name, as typeof:hex pairs.
    std::string named() {
        std::string out;
        Statement rows(db, "SELECT typeof(k)||':'||hex(k) FROM t WHERE k IN (SELECT v FROM temp.listed) ORDER BY 1");
        while (rows.step()) out += (out.empty() ? "" : " ") + columnText(rows.handle);
        return out;
    }
    std::int64_t listedRows() {
        Statement count(db, "SELECT count(*) FROM temp.listed");
        EXPECT_TRUE(count.step());
        return sqlite3_column_int64(count.handle, 0);
    }

    sqlite3* db = nullptr;
};

// A value is compared whole and as the text it is, as a bound parameter:
// a NUL does not end it, and a text never matches a number or a blob.
TEST_F(TempRowsTest, ValuesAreComparedWholeAndUnconverted) {
    {
        TempRows listed(db, "listed", {"v"});
        listed.add({std::string("a\0b", 3)});
        listed.add({"1"});
        EXPECT_EQ(named(), "text:31 text:610062");
        EXPECT_THROW(listed.add({"1", "2"}), std::logic_error);
    }
    EXPECT_EQ(listedRows(), 0) << "emptied when it goes";
}

// The table made inside a transaction that rolls back is gone with it; the
// next use makes it again. A use finds nothing left from an earlier one.
TEST_F(TempRowsTest, ARolledBackTableIsMadeAgainAndEachUseStartsEmpty) {
    execSql(db, "BEGIN");
    {
        TempRows listed(db, "listed", {"v"});
        listed.add({"1"});
    }
    execSql(db, "ROLLBACK");
    {
        TempRows listed(db, "listed", {"v"});
        listed.add({"a"});
        EXPECT_EQ(named(), "text:61");
    }
    execSql(db, "INSERT INTO temp.listed VALUES('1')");
    TempRows listed(db, "listed", {"v"});
    EXPECT_EQ(listedRows(), 0);
}

}  // namespace
}  // namespace tarnwick::server
