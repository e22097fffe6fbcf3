/*
 * Runs the database reset and the integrity check against real SQLite files and compares what is
 * left on disk with what the caller was told. Most tests go through call(); the killed reset calls
 * reset_all_databases directly to get at the point between its two commits. The fixture damages
 * schemas on a connection outside the pools, and such an edit must be followed by a schema version
 * bump before pooled connections are used again.
 */
#include "services/maintenance/maintenance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "services/finance/finance_test_support.hpp"
#include "support/killed_child.hpp"

namespace vorlane {
namespace {

using testing::query_rows;

class MaintenanceTest : public testing::FinanceAppTest {
 protected:
  // Runs SQL on a connection of its own, outside the pools (schema surgery).
  void raw(const std::filesystem::path& file, const std::string& text) {
    // The ASSERTs leave this helper, not the test that called it: after a failure here the test is
    // marked failed but runs on.
    auto conn = sqlite::Connection::open(file);
    ASSERT_TRUE(conn);
    auto done = conn->exec(text);
    ASSERT_TRUE(done) << text << ": " << done.error().detail();
  }
  // A table whose module this program lacks: its DROP fails.
  void add_ghost_table(const DbPool& pool) {
    // With writable_schema on, SQLite takes the row as plain data and does not look for the module
    // until the table is used. The root page is 0 because a virtual table has no b-tree of its
    // own.
    raw(pool.path(),
        "PRAGMA writable_schema = ON; INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) VALUES "
        "('table', 'ghost', 'ghost', 0, 'CREATE VIRTUAL TABLE ghost USING no_such_module()'); "
        "PRAGMA writable_schema = OFF;");
    bump_schema_version(pool);
  }
  // Editing sqlite_master directly leaves the schema version alone, so open connections would go
  // on with the schema they have parsed. Writing a different number, such as 13 after 12, makes
  // them read it again.
  void bump_schema_version(const DbPool& pool) {
    auto version = testing::query_i64(pool, "PRAGMA schema_version");
    ASSERT_TRUE(version);
    raw(pool.path(), "PRAGMA schema_version = " + std::to_string(*version + 1));
  }
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events.events()) {
      if (name == "task_progress") out.push_back(payload);
    }
    return out;
  }
  // One flat list, so a single comparison shows a change in either file; the ORDER BY keeps two
  // snapshots of the same schema equal.
  std::vector<std::string> both_files() {
    auto rows = query_rows(db(), "SELECT type || ' ' || name FROM sqlite_master ORDER BY name");
    for (auto& r : query_rows(db(), "SELECT name FROM platforms")) rows.push_back("platform " + r);
    for (auto& r : query_rows(fin(), "SELECT type || ' ' || name FROM sqlite_master ORDER BY name"))
      rows.push_back(r);
    for (auto& r : query_rows(fin(), "SELECT COUNT(*) FROM finance_categories"))
      rows.push_back("categories " + r);
    return rows;
  }
};

const std::string kStart = R"({"task":"reset_databases","percent":5,"message":"开始重置数据库"})";
const std::string kSecuritiesDone = R"({"task":"reset_databases","percent":60,"message":"证券库重建完成"})";
const std::string kAllDone = R"({"task":"reset_databases","percent":100,"message":"数据库重置完成"})";

TEST_F(MaintenanceTest, AResetEmptiesBothAndDropsHandMadeTablesWithPlainNames) {
  const std::string kSchema = "SELECT type, name, tbl_name FROM sqlite_master ORDER BY type, name";
  // Taken before the test adds anything, so hand_made is absent from it and must be absent again
  // at the end.
  const auto opened = query_rows(db(), kSchema);
  platform("券商A");
  // The names differ only by a character that needs quoting: the reset drops my_notes and passes
  // over my-notes, row included.
  sql("CREATE TABLE my_notes (x); INSERT INTO my_notes VALUES (1); CREATE TABLE \"my-notes\" (x); "
      "INSERT INTO \"my-notes\" VALUES (2)");
  ASSERT_TRUE(testing::exec(db(), "CREATE TABLE hand_made (x)"));
  EXPECT_EQ(call("reset_all_databases", "{}"), (Reply{true, "null"}));
  EXPECT_EQ(progress(), (std::vector<std::string>{kStart, kSecuritiesDone, kAllDone}));

  EXPECT_EQ(call("get_platforms", "{}"), (Reply{true, "[]"}));
  EXPECT_EQ(call("get_finance_categories", "{}"), (Reply{true, "[]"}));
  EXPECT_EQ(query_rows(fin(),
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
                       "ORDER BY name"),
            (std::vector<std::string>{"finance_categories", "finance_transactions", "my-notes"}));
  EXPECT_EQ(query_rows(fin(), "SELECT x FROM \"my-notes\""), std::vector<std::string>{"2"});
  EXPECT_EQ(query_rows(db(), "SELECT name FROM sqlite_master WHERE name = 'hand_made'"),
            std::vector<std::string>{});
  // The schema is the one an opening leaves, the later tables, indexes and triggers too:
  // the next trade writes its cycle's state before any opening would add them.
  EXPECT_EQ(query_rows(db(), kSchema), opened);
  // The counters went with the tables; foreign keys are back on for every connection.
  EXPECT_EQ(platform("券商B"), 1);
  EXPECT_EQ(
      Json::parse(
          call("create_finance_category", R"({"input":{"name":"X","categoryType":"EXPENSE"}})").json)["id"],
      1);
  EXPECT_EQ(
      call("create_finance_category", R"({"input":{"name":"Y","categoryType":"EXPENSE","parentId":7}})"),
      (Reply{false, testing::kDbErrorReply}));
}

// In the second case the securities rebuild has already reported 60 percent when finance fails,
// yet the platform row must still be there. That holds only if neither file is committed before
// both rebuilds have succeeded.
TEST_F(MaintenanceTest, AFailedDropInEitherDatabaseLeavesBothFilesAsTheyWere) {
  platform("券商A");
  struct Case {
    bool ghost_in_securities;
    std::vector<std::string> progress;
  };
  const Case cases[] = {{true, {kStart}}, {false, {kStart, kSecuritiesDone}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ghost_in_securities);
    add_ghost_table(c.ghost_in_securities ? db() : fin());
    // Taken after the ghost is planted, so its row belongs to the state that must survive.
    const auto before = both_files();
    // The kStart sent in the first case is still in the sink during the second.
    const std::size_t seen = progress().size();
    EXPECT_EQ(call("reset_all_databases", "{}"), (Reply{false, testing::kDbErrorReply}));
    auto sent = progress();
    EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<std::ptrdiff_t>(seen), sent.end()),
              c.progress);
    EXPECT_EQ(both_files(), before);
    // Foreign keys are enforced again on the pooled connections.
    EXPECT_EQ(
        call("create_finance_category", R"({"input":{"name":"Y","categoryType":"EXPENSE","parentId":999}})"),
        (Reply{false, testing::kDbErrorReply}));
    // DROP TABLE would fail here as it does in the reset, so the row is deleted by hand. If it
    // stayed in securities, the second case would stop there and never reach finance.
    raw((c.ghost_in_securities ? db() : fin()).path(),
        "PRAGMA writable_schema = ON; DELETE FROM sqlite_master WHERE name = 'ghost'; PRAGMA writable_schema "
        "= OFF;");
    bump_schema_version(c.ghost_in_securities ? db() : fin());
  }
}

// A process killed between the two commits leaves finance reset and securities not; the
// next opening completes the pair.
TEST_F(MaintenanceTest, AResetKilledBetweenItsCommitsIsFinishedAtTheNextOpening) {
  // One row in each file tells afterwards which reset was committed: the platform must survive and
  // the category 'mine' must not.
  platform("券商A");
  sql("INSERT INTO finance_categories (name, type) VALUES ('mine', 'EXPENSE')");
  const std::filesystem::path user = roaming() / "users" / "default";
  const std::filesystem::path marker = user / kResetPendingFileName;
  const auto securities_file = db().path();
  const auto finance_file = fin().path();
  // The last argument runs between the two commits. SIGKILL cannot be caught, so the child gets no
  // chance to roll back or to remove the marker.
  const int status =
      testing::status_of_killed_child(securities_file, finance_file, [&](DbPool& securities, DbPool& finance) {
        (void)reset_all_databases(events, securities, finance, marker, [] { ::raise(SIGKILL); });
      });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(query_rows(db(), "SELECT name FROM platforms"), std::vector<std::string>{"券商A"});
  EXPECT_EQ(query_rows(fin(), "SELECT COUNT(*) FROM finance_categories WHERE name = 'mine'"),
            std::vector<std::string>{"0"});

  // A second opening of the same files, as the next start makes.
  auto reopened = init_app_state(app, xdg_known_folders(), seed.source());
  ASSERT_TRUE(reopened) << reopened.error().debug_text();
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(query_rows((*reopened)->securities_pool(), "SELECT COUNT(*) FROM platforms"),
            std::vector<std::string>{"0"});
  // The seeds are back, as after any reset.
  EXPECT_NE(query_rows((*reopened)->securities_pool(), "SELECT COUNT(*) FROM securities"),
            std::vector<std::string>{"0"});
}

TEST_F(MaintenanceTest, IntegrityReportsTheFirstProblemAQuickCheckWouldMiss) {
  EXPECT_EQ(
      call("check_database_integrity", "{}"),
      (Reply{true,
             R"({"securitiesOk":true,"securitiesMessage":"ok","financeOk":true,"financeMessage":"ok"})"}));
  // An index whose entries no longer match its definition: the pages are sound.
  sql("CREATE TABLE damaged (a, b); CREATE INDEX damaged_a ON damaged (a); "
      "INSERT INTO damaged VALUES (1, 10), (2, 20), (3, 30)");
  // The entries were built from a and hold 1, 2, 3, while the new definition asks for b, which is
  // 10, 20, 30. No index page is rewritten, so only comparing index with table can show the
  // damage.
  raw(fin().path(),
      "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE INDEX damaged_a ON damaged (b)' "
      "WHERE name = 'damaged_a'; PRAGMA writable_schema = OFF;");
  bump_schema_version(fin());
  EXPECT_EQ(testing::query_text(fin(), "PRAGMA quick_check"), "ok");
  Json report = Json::parse(call("check_database_integrity", "{}").json);
  EXPECT_EQ(report["securitiesOk"], true);
  EXPECT_EQ(report["financeOk"], false);
  // The wording belongs to SQLite, so the expected message is read from the same file instead of
  // being written out here.
  const std::string first = *testing::query_text(fin(), "PRAGMA integrity_check");
  EXPECT_NE(first, "ok");
  EXPECT_EQ(report["financeMessage"], first);
}

}  // namespace
}  // namespace vorlane
