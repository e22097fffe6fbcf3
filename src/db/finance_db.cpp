/*
 * Brings a finance database up to the form the program expects, in three steps that each rest on
 * the one before: create the tables, add a column that older files lack, fill an empty category
 * table. Both later steps look first without the write lock, then look again inside a transaction
 * before changing anything. An up-to-date file therefore passes through without a write
 * transaction, and a repeated run changes nothing.
 */
#include "db/finance_db.hpp"

#include "db/schema_util.hpp"

namespace vorlane {

// The first table may refer to finance_categories before it exists, as SQLite looks up a foreign
// key's parent only when rows change.
const std::string_view kFinanceSchema = R"SQL(
CREATE TABLE IF NOT EXISTS finance_transactions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    txn_type TEXT NOT NULL,
    direction TEXT,
    amount TEXT NOT NULL,
    category_id INTEGER REFERENCES finance_categories(id),
    occurred_at TEXT NOT NULL,
    note TEXT,
    tags TEXT
) STRICT;

CREATE TABLE IF NOT EXISTS finance_categories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent_id INTEGER REFERENCES finance_categories(id),
    name TEXT NOT NULL,
    type TEXT NOT NULL,
    sort_order INTEGER DEFAULT 0,
    icon TEXT,
    is_active INTEGER DEFAULT 1,
    is_default INTEGER DEFAULT 0
) STRICT;
)SQL";

// sort_order restarts at 0 for each type. A list shorter than the bound still compiles and leaves
// blank entries, so change both together.
const BuiltinFinanceCategory kBuiltinFinanceCategories[23] = {
    {"EXPENSE", 0, "餐饮美食"},  {"EXPENSE", 1, "交通出行"},   {"EXPENSE", 2, "日用百货"},
    {"EXPENSE", 3, "住房物业"},  {"EXPENSE", 4, "通讯网费"},   {"EXPENSE", 5, "医疗健康"},
    {"EXPENSE", 6, "学习教育"},  {"EXPENSE", 7, "休闲娱乐"},   {"EXPENSE", 8, "人情往来"},
    {"EXPENSE", 9, "其他支出"},  {"INCOME", 0, "工资薪酬"},    {"INCOME", 1, "奖金补贴"},
    {"INCOME", 2, "理财收益"},   {"INCOME", 3, "报销入账"},    {"INCOME", 4, "退款返现"},
    {"INCOME", 5, "副业收入"},   {"INCOME", 6, "礼金收入"},    {"INCOME", 7, "其他收入"},
    {"TRANSFER", 0, "账户互转"}, {"TRANSFER", 1, "银行卡转入"}, {"TRANSFER", 2, "银行卡转出"},
    {"TRANSFER", 3, "证券账户划转"}, {"TRANSFER", 4, "现金存取"},
};

Status migrate_finance_db(const DbPool& pool) {
  if (auto s = execute_script(pool, kFinanceSchema); !s) return s;

  // IF NOT EXISTS leaves an older table as it was, so its columns have to be read.
  auto columns = table_columns(pool, "finance_categories");
  if (!columns) return fail(std::move(columns.error()));
  if (!columns->contains("is_default")) {
    // Looked at again under the write lock: another opener may have added it meanwhile.
    auto added = pool.transaction([](sqlite::Connection& c) -> Status {
      auto locked = table_columns(c, "finance_categories");
      if (!locked) return fail(std::move(locked.error()));
      if (locked->contains("is_default")) return {};
      return c.exec("ALTER TABLE finance_categories ADD COLUMN is_default INTEGER DEFAULT 0");
    });
    if (!added) return added;
  }

  // Seeded already: no write lock is taken.
  auto seeded = count_rows(pool, "SELECT COUNT(1) FROM finance_categories");
  if (!seeded) return fail(std::move(seeded.error()));
  // One row of any kind counts as seeded: deleted built-ins stay deleted unless the table is
  // emptied.
  if (*seeded >= 1) return {};
  return pool.transaction([](sqlite::Connection& c) -> Status {
    // Of two openers that both saw 0, the second gets the lock later, counts 23 and inserts
    // nothing.
    auto count = count_rows(c, "SELECT COUNT(1) FROM finance_categories");
    if (!count) return fail(std::move(count.error()));
    if (*count >= 1) return {};
    auto stmt = c.prepare(
        "INSERT INTO finance_categories (parent_id, name, type, sort_order, icon, is_active) "
        "VALUES (NULL, ?, ?, ?, NULL, 1)");
    if (!stmt) return fail(std::move(stmt.error()));
    for (const auto& category : kBuiltinFinanceCategories) {
      // SQLite refuses new bindings on a statement that has run until it is reset.
      if (auto s = stmt->reset(); !s) return s;
      if (auto s = stmt->bind_text(1, category.name); !s) return s;
      if (auto s = stmt->bind_text(2, category.type); !s) return s;
      if (auto s = stmt->bind_i64(3, category.sort_order); !s) return s;
      if (auto s = stmt->run(); !s) return s;
    }
    return {};
  });
}

}  // namespace vorlane
