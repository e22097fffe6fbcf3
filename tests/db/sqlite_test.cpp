#include "db/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

using sqlite::ColumnType;
using sqlite::Connection;
using sqlite::Step;

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::open(dir.path() / "t.db");
    ASSERT_TRUE(c) << c.error().detail();
    conn = std::move(*c);
  }
  testing::TempDir dir;
  Connection conn;
};

TEST_F(SqliteTest, BindsEveryKindAndReadsBackItsStorageClass) {
  ASSERT_TRUE(conn.exec("CREATE TABLE t (a ANY, b ANY, c ANY, d ANY, e ANY) STRICT"));
  auto insert = conn.prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert);
  const std::uint8_t blob[] = {0, 1, 2, 255};
  const std::string text_with_nul("a\0b", 3);
  ASSERT_TRUE(insert->bind_null(1));
  ASSERT_TRUE(insert->bind_i64(2, INT64_MIN));
  ASSERT_TRUE(insert->bind_double(3, 0.1));
  ASSERT_TRUE(insert->bind_text(4, text_with_nul));
  ASSERT_TRUE(insert->bind_blob(5, blob));
  ASSERT_TRUE(insert->run());
  EXPECT_EQ(conn.changes(), 1);
  EXPECT_EQ(conn.last_insert_rowid(), 1);

  auto select = conn.prepare("SELECT a, b AS big, c, d, e FROM t");
  ASSERT_TRUE(select);
  ASSERT_EQ(select->step(), Step::Row);
  EXPECT_EQ(select->column_count(), 5);
  EXPECT_EQ(select->column_type(0), ColumnType::Null);
  EXPECT_EQ(select->column_text(0), "");
  EXPECT_EQ(select->column_type(1), ColumnType::Integer);
  EXPECT_EQ(select->column_i64(1), INT64_MIN);
  EXPECT_EQ(select->column_type(2), ColumnType::Real);
  EXPECT_EQ(select->column_double(2), 0.1);
  EXPECT_EQ(select->column_type(3), ColumnType::Text);
  EXPECT_EQ(select->column_text(3), text_with_nul);  // length from the bytes, not a terminator
  EXPECT_EQ(select->column_type(4), ColumnType::Blob);
  const auto got = select->column_blob(4);
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), std::vector<std::uint8_t>(blob, blob + 4));
  EXPECT_EQ(select->step(), Step::Done);
}

TEST_F(SqliteTest, EmptyTextAndBlobAreValuesNotNull) {
  auto select = conn.prepare("SELECT typeof(?1), typeof(?2)");
  ASSERT_TRUE(select);
  ASSERT_TRUE(select->bind_text(1, std::string_view()));
  ASSERT_TRUE(select->bind_blob(2, {}));
  ASSERT_EQ(select->step(), Step::Row);
  EXPECT_EQ(select->column_text(0), "text");
  EXPECT_EQ(select->column_text(1), "blob");
}

TEST_F(SqliteTest, ColumnIndexMatchesTheLabelExactly) {
  auto select = conn.prepare("SELECT 1 AS id, 2 AS Name, 3 AS name");
  ASSERT_TRUE(select);
  EXPECT_EQ(select->column_name(1), "Name");
  EXPECT_EQ(select->column_index("id"), 0);
  EXPECT_EQ(select->column_index("Name"), 1);
  EXPECT_EQ(select->column_index("name"), 2);
  EXPECT_EQ(select->column_index("ID"), std::nullopt);
  EXPECT_EQ(select->column_index("missing"), std::nullopt);
}

TEST_F(SqliteTest, ResetAllowsSteppingAgainWithTheSameBindings) {
  auto select = conn.prepare("SELECT ?1 * 2");
  ASSERT_TRUE(select);
  ASSERT_TRUE(select->bind_i64(1, 21));
  ASSERT_EQ(select->step(), Step::Row);
  EXPECT_EQ(select->column_i64(0), 42);
  ASSERT_TRUE(select->reset());
  ASSERT_EQ(select->step(), Step::Row);
  EXPECT_EQ(select->column_i64(0), 42);
}

TEST_F(SqliteTest, FailuresAreDbErrorsCarryingSqlitesMessage) {
  ASSERT_TRUE(conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL)"));

  auto bad_sql = conn.prepare("SELEC 1");
  ASSERT_FALSE(bad_sql);
  EXPECT_EQ(bad_sql.error().kind(), AppError::Kind::Db);
  EXPECT_NE(bad_sql.error().detail().find("syntax error"), std::string::npos) << bad_sql.error().detail();
  // The cause stays out of the text every reply shows.
  EXPECT_EQ(bad_sql.error().text(), "数据库错误");

  auto insert = conn.prepare("INSERT INTO t (n) VALUES (NULL)");
  ASSERT_TRUE(insert);
  auto step = insert->step();
  ASSERT_FALSE(step);
  EXPECT_NE(step.error().detail().find("NOT NULL constraint failed: t.n"), std::string::npos) << step.error().detail();

  auto out_of_range = conn.prepare("SELECT ?1");
  ASSERT_TRUE(out_of_range);
  EXPECT_FALSE(out_of_range->bind_i64(2, 1));
}

// A database that cannot grow (a page limit stands in for a full disk: both are
// SQLITE_FULL) says so in the text every reply shows.
TEST_F(SqliteTest, AFullDatabaseSaysTheDiskIsFull) {
  ASSERT_TRUE(conn.exec("CREATE TABLE big (b BLOB)"));
  ASSERT_TRUE(conn.exec("PRAGMA max_page_count = 8"));
  auto full = conn.exec("INSERT INTO big VALUES (randomblob(100000))");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), "磁盘空间不足") << full.error().detail();
  EXPECT_EQ(to_command_error(full.error()).detail, "磁盘空间不足");
}

TEST_F(SqliteTest, PrepareRefusesASecondStatementRatherThanDroppingIt) {
  EXPECT_FALSE(conn.prepare("SELECT 1; SELECT 2"));
  EXPECT_FALSE(conn.prepare("   "));
  EXPECT_TRUE(conn.prepare("SELECT 1;  \n"));
}

TEST_F(SqliteTest, ExecRunsEveryStatementAndStopsAtTheFirstFailure) {
  EXPECT_FALSE(conn.exec("CREATE TABLE a (x); CREATE TABLE a (x); CREATE TABLE b (x);"));
  auto tables = conn.prepare("SELECT group_concat(name) FROM sqlite_master WHERE type = 'table'");
  ASSERT_TRUE(tables);
  ASSERT_EQ(tables->step(), Step::Row);
  EXPECT_EQ(tables->column_text(0), "a");
  EXPECT_TRUE(conn.exec("  -- only a comment\n"));
}

// The connection keeps what it compiled: a text prepared again reuses its statement,
// which comes back reset and without bindings; a text in use is not shared.
TEST_F(SqliteTest, PreparedTextsAreKeptAndComeBackClean) {
  ASSERT_TRUE(conn.exec("CREATE TABLE t (a INTEGER)"));
  constexpr std::string_view kInsert = "INSERT INTO t VALUES (?)";
  const std::size_t before = conn.cached_statements();
  for (int i = 0; i < 3; ++i) {
    auto insert = conn.prepare(kInsert);
    ASSERT_TRUE(insert);
    if (i == 0) {
      ASSERT_TRUE(insert->bind_i64(1, 7));  // later uses bind nothing: NULL
    }
    ASSERT_TRUE(insert->run());
  }
  EXPECT_EQ(conn.cached_statements(), before + 1);

  auto outer = conn.prepare("SELECT a FROM t ORDER BY rowid");
  ASSERT_TRUE(outer);
  ASSERT_EQ(*outer->step(), Step::Row);  // half read, holding its row
  auto inner = conn.prepare("SELECT a FROM t ORDER BY rowid");
  ASSERT_TRUE(inner);
  std::vector<std::string> seen;
  while (*inner->step() == Step::Row) seen.emplace_back(inner->column_type(0) == ColumnType::Null ? "NULL" : "7");
  EXPECT_EQ(seen, (std::vector<std::string>{"7", "NULL", "NULL"}));
  EXPECT_EQ(outer->column_i64(0), 7);
  ASSERT_EQ(*outer->step(), Step::Row);
  EXPECT_EQ(outer->column_type(0), ColumnType::Null);

  // A statement given back half read holds nothing: the table can change its shape.
  { auto dropped = std::move(outer); }
  { auto dropped = std::move(inner); }
  ASSERT_TRUE(conn.exec("ALTER TABLE t ADD COLUMN b TEXT DEFAULT 'x'"));
  auto again = conn.prepare("SELECT a FROM t ORDER BY rowid");
  ASSERT_TRUE(again);
  ASSERT_EQ(*again->step(), Step::Row);
  EXPECT_EQ(again->column_i64(0), 7);
  // A text that does not compile is not kept; a text of two statements is not run as one.
  const std::size_t kept = conn.cached_statements();
  EXPECT_FALSE(conn.prepare("SELECT nothing FROM nowhere"));
  EXPECT_FALSE(conn.prepare("SELECT 1; SELECT 2"));
  EXPECT_EQ(conn.cached_statements(), kept);
}

TEST_F(SqliteTest, ExecKeepsASingleStatementAndRunsEveryStatementOfAScript) {
  ASSERT_TRUE(conn.exec("CREATE TABLE t (a INTEGER)"));
  const std::size_t before = conn.cached_statements();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (2); INSERT INTO t VALUES (3)"));
  EXPECT_EQ(conn.cached_statements(), before + 1);
  auto sum = conn.prepare("SELECT SUM(a), COUNT(*) FROM t");
  ASSERT_TRUE(sum);
  ASSERT_EQ(*sum->step(), Step::Row);
  EXPECT_EQ(sum->column_i64(0), 8);
  EXPECT_EQ(sum->column_i64(1), 5);
}

// Defining a function expires every compiled statement of the connection, so each
// kept statement would compile again at its next use: a name defined once stays as it
// is, and the kept statements keep their compiled form.
TEST_F(SqliteTest, AFunctionIsDefinedOnceAndLeavesTheKeptStatementsCompiled) {
  const auto twice = [](sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_int64(ctx, 2 * sqlite3_value_int64(argv[0]));
  };
  const auto first_value = [&](std::string_view sql) -> std::int64_t {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt && stmt->step());
    return stmt ? stmt->column_i64(0) : -1;
  };
  ASSERT_TRUE(conn.define_function("twice", 1, twice));
  EXPECT_EQ(first_value("SELECT twice(21)"), 42);
  ASSERT_TRUE(conn.define_function("twice", 1, twice));
  EXPECT_EQ(first_value("SELECT twice(21)"), 42);
  sqlite3_stmt* kept = sqlite3_next_stmt(conn.handle(), nullptr);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(sqlite3_next_stmt(conn.handle(), kept), nullptr);
  EXPECT_EQ(sqlite3_stmt_status(kept, SQLITE_STMTSTATUS_REPREPARE, 0), 0);

  // Another argument count is another function; a failure names the function.
  ASSERT_TRUE(conn.define_function("twice", 2, twice));
  EXPECT_EQ(first_value("SELECT twice(1, 2)"), 2);
  auto refused = conn.define_function(std::string(300, 'f'), 1, twice);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().detail().find("defining the SQL function"), std::string::npos);
}

// The rows come to the visitor as the scan meets them, typed as column_stored reads
// them; a visitor that stops ends the scan without an error; the statement runs again
// with another visitor, and a visit inside a visitor has its own; stepped without a
// visitor it fails rather than reaching one gone; no trigger can call the function.
TEST_F(SqliteTest, VisitRowsHandsEachRowToTheVisitorUntilItStops) {
  ASSERT_TRUE(conn.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v ANY) STRICT;"
                        "INSERT INTO t VALUES (1, 'a'), (2, 20), (3, NULL), (4, 'd');"));
  auto stmt = conn.prepare("SELECT visit_rows(k, v) FROM t WHERE k >= ?1 ORDER BY k");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_i64(1, 1));
  std::vector<std::string> seen;
  auto describe = [&](const sqlite::VisitedRow& row) {
    EXPECT_EQ(row.size(), 2);
    const auto k = row.value(0), v = row.value(1);
    std::string text = std::to_string(k.integer) + ":";
    if (v.type == ColumnType::Text) text += std::string(v.text);
    if (v.type == ColumnType::Integer) text += "#" + std::to_string(v.integer);
    if (v.type == ColumnType::Null) text += "null";
    seen.push_back(text);
  };
  ASSERT_TRUE(stmt->visit_rows([&](const sqlite::VisitedRow& row) {
    describe(row);
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"1:a", "2:#20", "3:null", "4:d"}));

  auto inner = conn.prepare("SELECT visit_rows(k) FROM t WHERE k > 3");
  ASSERT_TRUE(inner);
  int outer_rows = 0, inner_rows = 0;
  ASSERT_TRUE(stmt->visit_rows([&](const sqlite::VisitedRow&) {
    ++outer_rows;
    EXPECT_TRUE(inner->visit_rows([&](const sqlite::VisitedRow&) { return ++inner_rows > 0; }));
    return true;
  }));
  EXPECT_EQ(outer_rows, 4);
  EXPECT_EQ(inner_rows, 4);

  seen.clear();
  ASSERT_TRUE(stmt->visit_rows([&](const sqlite::VisitedRow& row) {
    describe(row);
    return seen.size() < 2;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"1:a", "2:#20"}));

  auto stepped = stmt->step();
  ASSERT_FALSE(stepped);
  EXPECT_NE(stepped.error().detail().find("no visitor"), std::string::npos) << stepped.error().detail();

  ASSERT_TRUE(conn.exec("CREATE TABLE log (n ANY); CREATE TRIGGER t_visit AFTER INSERT ON t BEGIN "
                        "INSERT INTO log SELECT visit_rows(NEW.k); END;"));
  EXPECT_FALSE(conn.exec("INSERT INTO t VALUES (5, 'e')"));
}

TEST(SqliteOpen, FailsWithoutLeavingAHandle) {
  testing::TempDir dir;
  auto missing_folder = Connection::open(dir.path() / "no" / "such" / "t.db");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().kind(), AppError::Kind::Db);
  EXPECT_NE(missing_folder.error().detail().find("unable to open"), std::string::npos)
      << missing_folder.error().detail();

  auto read_only_missing = Connection::open(dir.path() / "absent.db", sqlite::OpenMode::ReadWrite);
  EXPECT_FALSE(read_only_missing);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent.db"));
}

}  // namespace
}  // namespace vorlane
