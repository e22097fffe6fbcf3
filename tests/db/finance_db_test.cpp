/*
 * Runs migrate_finance_db against a database file in three states: new, made with an older
 * category table, and emptied of its categories. The tests open a pool first and then migrate
 * through it, since the migration is what creates or completes the tables. The built-in categories
 * are added when the table holds no rows: a single row of the user's keeps them out, and deleting
 * every row brings them back.
 */
#include "db/finance_db.hpp"

#include <gtest/gtest.h>

#include "db/storage_test_support.hpp"

namespace vorlane {
namespace {

using testing::exec;
using testing::query_i64;
using testing::query_rows;

class FinanceDbTest : public ::testing::Test {
 protected:
  DbPool open() {
    auto pool = open_database_pool(dir.path() / "finance.db");
    EXPECT_TRUE(pool) << pool.error().detail();
    return std::move(*pool);
  }
  testing::TempDir dir;
};

TEST_F(FinanceDbTest, AFreshDatabaseGetsBothTablesAndTheTwentyThreeCategoriesInOrder) {
  DbPool pool = open();
  ASSERT_TRUE(migrate_finance_db(pool));
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM pragma_table_list WHERE strict = 1 AND name LIKE 'finance_%'"), 2);
  // Each row comes back as one text with its columns joined by "|". The sort order restarts at 0
  // for each type: ids 1 to 10 are EXPENSE, 11 to 18 INCOME and 19 to 23 TRANSFER.
  const auto rows = query_rows(
      pool, "SELECT id, parent_id, name, type, sort_order, icon, is_active, is_default FROM finance_categories ORDER BY id");
  ASSERT_EQ(rows.size(), 23u);
  EXPECT_EQ(rows[0], "1|NULL|餐饮美食|EXPENSE|0|NULL|1|0");
  EXPECT_EQ(rows[9], "10|NULL|其他支出|EXPENSE|9|NULL|1|0");
  EXPECT_EQ(rows[10], "11|NULL|工资薪酬|INCOME|0|NULL|1|0");
  EXPECT_EQ(rows[17], "18|NULL|其他收入|INCOME|7|NULL|1|0");
  EXPECT_EQ(rows[18], "19|NULL|账户互转|TRANSFER|0|NULL|1|0");
  EXPECT_EQ(rows[22], "23|NULL|现金存取|TRANSFER|4|NULL|1|0");

  // A second run on a filled table must add nothing.
  ASSERT_TRUE(migrate_finance_db(pool));
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM finance_categories"), 23);
}

TEST_F(FinanceDbTest, AnOlderCategoryTableGainsIsDefaultAndKeepsItsOwnCategories) {
  {
    // The inner scope closes this plain connection before the pool opens the same file.
    auto old = sqlite::Connection::open(dir.path() / "finance.db");
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->exec(
        "CREATE TABLE finance_categories (id INTEGER PRIMARY KEY AUTOINCREMENT, parent_id INTEGER, name TEXT NOT NULL, "
        "type TEXT NOT NULL, sort_order INTEGER DEFAULT 0, icon TEXT, is_active INTEGER DEFAULT 1) STRICT;"
        "INSERT INTO finance_categories (name, type) VALUES ('mine', 'EXPENSE');"));
  }
  DbPool pool = open();
  ASSERT_TRUE(migrate_finance_db(pool));
  EXPECT_EQ(query_rows(pool, "SELECT name, is_default FROM finance_categories"), std::vector<std::string>{"mine|0"});
}

TEST_F(FinanceDbTest, DeletingEveryCategoryBringsTheBuiltInOnesBackAtTheNextOpening) {
  DbPool pool = open();
  ASSERT_TRUE(migrate_finance_db(pool));
  // DELETE leaves SQLite's record of the highest id given out, 23, so the new rows start at 24.
  ASSERT_TRUE(exec(pool, "DELETE FROM finance_categories"));
  ASSERT_TRUE(migrate_finance_db(pool));
  EXPECT_EQ(query_i64(pool, "SELECT COUNT(*) FROM finance_categories"), 23);
  EXPECT_EQ(query_i64(pool, "SELECT MIN(id) FROM finance_categories"), 24);  // AUTOINCREMENT never reuses ids
}

}  // namespace
}  // namespace vorlane
