// The statement import in one transaction, each back-dated pair replayed once, must store
// what recording its rows one by one stores: the same rows, cycles, positions, cash and
// counts, on a statement that mixes every shape.
#include <gtest/gtest.h>

#include "cmd/app_ledger.hpp"
#include "services/import/import_execute.hpp"
#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

using testing::query_rows;

ImportParsedRow row(const char* date, const char* platform, const char* code, const char* type, const char* price,
                    std::int64_t quantity, const char* commission = "0", const char* tax = "0") {
  ImportParsedRow r;
  r.is_valid = true;
  r.txn_date = date;
  r.platform_name = platform;
  r.security_code = code;
  r.security_name = " ";
  r.txn_type = type;
  r.price = *Decimal::parse(price);
  r.quantity = quantity;
  r.fee_commission = *Decimal::parse(commission);
  r.fee_tax = *Decimal::parse(tax);
  return r;
}

std::vector<ImportParsedRow> mixed_statement() {
  std::vector<ImportParsedRow> rows = {
      row("2024-01-10", "券商A", "600000", "BUY", "9.5", 300, "5", "0"),       // before the stored trades
      row("2024-01-20 10:30:00", "券商A", "600000", "SELL", "9.8", 200),         // back-dated sale
      row("2024-01-05", "券商A", "600000", "SELL", "9.1", 100),                  // before any buy: refused
      row("2024-02-01", "券商A", "000001", "BUY", "10.5", 1000),                 // a second pair, in order
      row("2024-02-05", "券商A", "000001", "SELL", "11", 400, "5", "4.4"),
      row("2024-05-01", "券商A", "600000", "BUY", "10.2", 100),                  // after the pair's newest
      row("2024-02-15", "券商A", "600000", "SELL", "9.9", 5000),                 // oversold at its date: refused
      row("2024-02-20", "券商A", "600000", "DIVIDEND", "0.5", 800),
      row("2024-01-03", "新券商", "300750", "BUY", "150", 200),                  // new account and security
      row("2024-02-01", "券商A", "000001", "BUY", "10.5", 1000),                 // a duplicate, recorded again
      row("2024-01-02", "新券商", "300750", "SELL", "149", 100),                 // before its buy: refused
      row("2024-01-15", "券商A", "000001", "SELL", "10", 600),                   // before the pair's first buy
      row("2024-01-20", "券商A", "000001", "BUY", "10.1", 500),                  // back-dated buy
      row("2024-05-02", "券商A", "600000", "SELL", "10.6", 600, "5", "6.36"),
      row("2024-04-10", "券商A", "600000", "DIVIDEND_STOCK", "0", 100),
      row("2024-05-03", "券商A", "600000", "SELL", "10.7", 200),                 // empties the holding
      row("2024-03-03", "新券商", "430047", "BUY", "5", 100),
      row("2024-03-04", "无此券商", "600000", "BUY", "5", 100),
      row("2024-03-05", "券商A", "000001", "TRANSFER", "5", 100),                // no such type
  };
  rows.push_back(rows[0]);
  rows.back().is_valid = false;  // marked invalid by the preview
  return rows;
}

class ImportExecuteTest : public testing::LedgerAppTest {
 protected:
  // The stored trades the statement lands among.
  void stored_trades() {
    const std::int64_t p = platform("券商A");
    ASSERT_TRUE(trade(p, security("600000"), "2024-03-01 10:00:00", "BUY", "10", 1000).ok);
    ASSERT_TRUE(trade(p, security("600000"), "2024-04-01 10:00:00", "SELL", "10.4", 500).ok);
  }

  // Every table the import writes; a cycle by its pair and its place among the pair's
  // cycles (a pair's replay gives its cycles new ids, and each replay of the one-by-one
  // path used up more of them), and times SQLite took from the wall clock masked.
  std::vector<std::string> ledger_tables() {
    auto ranked = [](const char* column) {
      const std::string c = column;
      return "(SELECT c.platform_id || '/' || c.security_id || '#' || (SELECT COUNT(*) FROM trade_cycles d WHERE "
             "d.platform_id = c.platform_id AND d.security_id = c.security_id AND d.id <= c.id) FROM trade_cycles c "
             "WHERE c.id = " + c + ")";
    };
    const std::string now_masked = " CASE WHEN %s LIKE '2024-06-08 10:00%' THEN %s ELSE 'now' END";
    auto masked = [&](const char* column) {
      std::string s = now_masked;
      s.replace(s.find("%s"), 2, column);
      return s.replace(s.find("%s"), 2, column);
    };
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"transaction",
         "SELECT id, platform_id, security_id, " + ranked("t.cycle_id") +
             ", txn_date, txn_type, price, quantity, amount, fee_total, fee_commission, fee_tax, fee_transfer, "
             "fee_other, note, related_id, fee_misc, fees_given FROM transactions t ORDER BY id"},
        {"cycle", "SELECT " + ranked("t.id") +
                      ", security_id, platform_id, status, start_date, end_date, total_buy_amount, "
                      "total_sell_amount, total_dividend_amount, total_cost, total_revenue, net_profit, return_rate, "
                      "annualized_return_rate, buy_count, sell_count, dividend_count, holding_days, avg_buy_price, "
                      "avg_sell_price, created_at, updated_at FROM trade_cycles t ORDER BY platform_id, security_id, id"},
        {"position", "SELECT platform_id, security_id, quantity, average_cost, updated_at FROM positions "
                     "ORDER BY platform_id, security_id"},
        {"platform", "SELECT id, name, balance," + masked("updated_at") + " FROM platforms ORDER BY id"},
        {"security", "SELECT id, code, name, market, sec_type FROM securities ORDER BY id"},
        {"state", "SELECT " + ranked("t.cycle_id") +
                      ", last_transaction_id, quantity, cost, first_lot, next_lot FROM ledger_cycle_state t "
                      "ORDER BY 1"},
        {"lot", "SELECT " + ranked("t.cycle_id") +
                    ", seq, trade_day, quantity, dividend FROM ledger_cycle_lots t ORDER BY 1, seq"},
    };
    std::vector<std::string> all;
    for (const auto& [label, sql] : tables) {
      for (auto& r : query_rows(db(), sql)) all.push_back(label + ": " + r);
    }
    return all;
  }

  // Back to the ledger as SetUp left it, ids counting from where they did.
  void clear_ledger(const std::vector<std::string>& sequences) {
    auto cleared = db().transaction([&](sqlite::Connection& c) -> Status {
      if (auto s = c.exec("DELETE FROM ledger_cycle_lots; DELETE FROM ledger_cycle_state; DELETE FROM positions; "
                          "DELETE FROM transactions; DELETE FROM trade_cycles; DELETE FROM daily_pnl; "
                          "DELETE FROM holding_daily_snapshots; DELETE FROM platforms; "
                          "DELETE FROM securities WHERE id > (SELECT MAX(id) FROM securities WHERE code = '510300' "
                          "OR code = '00700' OR code = '830799' OR code = '600000' OR code = '000001'); "
                          "DELETE FROM sqlite_sequence");
          !s) {
        return s;
      }
      for (const auto& line : sequences) {
        const auto bar = line.find('|');
        if (auto s = c.exec("INSERT INTO sqlite_sequence (name, seq) VALUES ('" + line.substr(0, bar) + "', " +
                            line.substr(bar + 1) + ")");
            !s) {
          return s;
        }
      }
      return {};
    });
    ASSERT_TRUE(cleared) << cleared.error().debug_text();
  }
};

// Statements the import must store exactly as the one-by-one path does.
std::vector<std::pair<const char*, std::vector<ImportParsedRow>>> statements() {
  std::vector<ImportParsedRow> newest_first;
  for (int d = 28; d >= 1; --d) {
    const std::string date = "2024-02-" + std::string(d < 10 ? "0" : "") + std::to_string(d);
    newest_first.push_back(row(date.c_str(), "券商A", "000001", d % 3 == 0 ? "SELL" : "BUY", "10.3", 100));
  }
  return {
      {"mixed", mixed_statement()},
      // A refused sale between two accepted back-dated rows of one pair: the pair's
      // single replay must neither see it nor lose the row after it.
      {"refused between",
       {row("2024-01-10", "券商A", "600000", "BUY", "9.5", 300), row("2024-01-11", "券商A", "600000", "SELL", "9.5", 301),
        row("2024-01-12", "券商A", "600000", "SELL", "9.6", 300, "5", "2.88")}},
      {"newest first", newest_first},
  };
}

TEST_F(ImportExecuteTest, StatementsStoreWhatRecordingTheirRowsOneByOneStores) {
  const auto sequences = query_rows(db(), "SELECT name, seq FROM sqlite_sequence ORDER BY name");
  for (const auto& [name, rows] : statements()) {
    clear_ledger(sequences);
    stored_trades();
    const ImportResult one_by_one = execute_import_rows_one_by_one(ledger_env(app, *state), rows, true);
    const auto expected = ledger_tables();

    clear_ledger(sequences);
    stored_trades();
    const ImportResult together = execute_import_transactions(ledger_env(app, *state), rows, true);
    EXPECT_EQ(together, one_by_one) << name;
    const auto stored = ledger_tables();
    EXPECT_EQ(stored.size(), expected.size()) << name;
    for (std::size_t i = 0; i < std::min(stored.size(), expected.size()); ++i) {
      EXPECT_EQ(stored[i], expected[i]) << name;
    }
    if (std::string_view(name) == "mixed") {
      EXPECT_EQ(one_by_one.success_count, 14);
      EXPECT_EQ(one_by_one.created_platforms, (std::vector<std::string>{"新券商", "无此券商"}));
    }
  }
}

}  // namespace
}  // namespace vorlane
