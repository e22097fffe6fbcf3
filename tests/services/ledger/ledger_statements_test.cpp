#include "services/ledger/ledger_statements.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vorlane {
namespace {

using ledger_sql::run_bound;

// run_bound binds its texts without copies: each decimal's text must stay its own until
// the row is written, and a later run of the same cached statement must see only its
// own values.
TEST(LedgerStatements, RunBoundStoresEveryValueOfEachRunAsGiven) {
  testing::TempDir dir;
  auto conn = sqlite::Connection::open(dir.path() / "t.db");
  ASSERT_TRUE(conn) << conn.error().detail();
  ASSERT_TRUE(conn->exec("CREATE TABLE t (a ANY, b ANY, c ANY, d ANY, e ANY, f ANY, g ANY) STRICT"));
  constexpr const char* kInsert = "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?)";
  const std::optional<std::string> note = "备注";
  ASSERT_TRUE(run_bound(*conn, kInsert, *Decimal::parse("12.50"), *Decimal::parse("-0.0003"),
                        std::optional<Decimal>(*Decimal::parse("7")), std::string("2024-01-08 10:00:00"), "BUY",
                        note, std::int64_t{300}));
  ASSERT_TRUE(run_bound(*conn, kInsert, Decimal(), *Decimal::parse("1"), std::optional<Decimal>(),
                        std::string_view("x"), std::nullopt, std::optional<std::string>(), true));

  auto rows = conn->prepare("SELECT quote(a), quote(b), quote(c), quote(d), quote(e), quote(f), quote(g) FROM t "
                            "ORDER BY rowid");
  ASSERT_TRUE(rows);
  std::vector<std::string> got;
  while (*rows->step() == sqlite::Step::Row) {
    std::string line;
    for (int i = 0; i < 7; ++i) line += std::string(rows->column_text(i)) + (i < 6 ? " " : "");
    got.push_back(line);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"'12.50' '-0.0003' '7' '2024-01-08 10:00:00' 'BUY' '备注' 300",
                                           "'0' '1' NULL 'x' NULL NULL 1"}));
}

}  // namespace
}  // namespace vorlane
