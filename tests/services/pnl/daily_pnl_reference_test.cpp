// The daily P&L rows of a ledger shaped like a busy user's (several accounts sharing
// securities, closes with gaps and several scales, a security without closes, weekend
// entries, sells to zero, same-day round trips, every flow type) must stay exactly the
// rows the replay has always written: daily_pnl_reference.txt holds them, written once by
// the replay as it was before it was made faster. To write it anew from the code as it
// stands, run this test with VORLANE_PNL_REFERENCE_OUT set to the file to write.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "services/ledger/cycles.hpp"
#include "services/ledger/ledger_test_support.hpp"
#include "services/pnl/pnl_recalculation.hpp"
#include "services/quote_history/quote_rows.hpp"

namespace vorlane {
namespace {

using Day = std::chrono::local_days;
using testing::exec;
using testing::query_rows;

constexpr int kAccounts = 3;
constexpr int kSecurities = 30;
constexpr int kWeekdays = 60;
const Day kFirst = Day(std::chrono::year{2024} / 1 / 1);  // a Monday

// Asks nothing of any service; remembers which securities were asked for which range.
class RecordingHistory final : public QuoteHistory {
 public:
  Status ensure_quote_history(const DbPool&, std::int64_t security_id, std::string_view start, std::string_view end,
                              bool force, std::chrono::milliseconds) const override {
    const std::lock_guard guard(mutex_);
    asked_.insert(fmt::format("{} {} {} {}", security_id, start, end, force));
    return {};
  }
  std::set<std::string> asked() const {
    const std::lock_guard guard(mutex_);
    return asked_;
  }
  void clear() {
    const std::lock_guard guard(mutex_);
    asked_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::set<std::string> asked_;
};

class DailyPnlReferenceTest : public testing::LedgerAppTest {
 protected:
  void sql(const std::string& script) {
    auto done = exec(db(), script);
    ASSERT_TRUE(done) << done.error().debug_text();
  }

  std::vector<Day> weekdays() const {
    std::vector<Day> out;
    for (Day d = kFirst; static_cast<int>(out.size()) < kWeekdays; d += std::chrono::days(1)) {
      const std::chrono::weekday wd(d);
      if (wd != std::chrono::Saturday && wd != std::chrono::Sunday) out.push_back(d);
    }
    return out;
  }

  // A fixed pseudo-random sequence, so the ledger is the same on every run.
  std::uint32_t next() {
    seed_ = seed_ * 1'103'515'245u + 12'345u;
    return (seed_ >> 8) & 0xFFFFu;
  }

  void build_ledger() {
    const auto days = weekdays();
    std::string script = "BEGIN;";
    for (int s = 0; s < kSecurities; ++s) {
      script += fmt::format("INSERT INTO securities (code, name, market, sec_type) VALUES ('R{:02}', '证券{}', 'SH', "
                            "'STOCK');",
                            s, s);
    }
    for (int p = 1; p <= kAccounts; ++p) script += fmt::format("INSERT INTO platforms (name) VALUES ('账户{}');", p);
    sql(script + "COMMIT;");
    for (auto& row : query_rows(db(), "SELECT id FROM securities WHERE code LIKE 'R%' ORDER BY code")) {
      ids_.push_back(std::stoll(row));
    }
    for (auto& row : query_rows(db(), "SELECT id FROM platforms ORDER BY id")) accounts_.push_back(std::stoll(row));
    ASSERT_EQ(ids_.size(), static_cast<std::size_t>(kSecurities));
    ASSERT_EQ(accounts_.size(), static_cast<std::size_t>(kAccounts));

    script = "BEGIN;";
    // Closes: gaps everywhere, four scales, the last security never has one, the one
    // before it only from the 20th day, one close on a Saturday, two rows whose date is
    // no date at all, and closes of the weeks before the first day.
    for (int s = 0; s + 1 < kSecurities; ++s) {
      for (int d = -10; d < kWeekdays; ++d) {
        if ((s * 7 + d * 3 + 33) % 11 == 0) continue;
        if (s == kSecurities - 2 && d < 20) continue;
        const Day day = d >= 0 ? days[static_cast<std::size_t>(d)] : kFirst - std::chrono::days(1 - d);
        const int cents = (s * 37 + d * 11 + 500) % 400;
        static constexpr const char* kScale[] = {"{}", "{}.{}", "{}.{:02}", "{}.{:02}34"};
        const std::string close = fmt::format(fmt::runtime(kScale[(s + d + 20) % 4]), 5 + s % 9 + cents / 100,
                                              (s + d + 20) % 4 == 1 ? cents % 10 : cents % 100);
        script += fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '{}', '{}');",
                              ids_[static_cast<std::size_t>(s)], day_text(day), close);
      }
    }
    script += fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({0}, '2024-01-13', '99.5'), "
                          "({0}, '2024/01/16', '1'), ({0}, 'junk', '2');",
                          ids_[5]);
    // The end date's close of two securities comes from the live price: refreshed after
    // the close (taken) and during the session (not taken).
    const std::string end_text = day_text(days.back());
    script += fmt::format("DELETE FROM quotes WHERE trade_date = '{}' AND security_id IN ({}, {});", end_text,
                          ids_[10], ids_[11]);
    script += fmt::format("UPDATE securities SET current_price = '33.3', prev_close = '32', updated_at = '{} 16:00:00' "
                          "WHERE id IN ({}, {});",
                          end_text, ids_[10], ids_[kSecurities - 2]);
    script += fmt::format("UPDATE securities SET current_price = '44', updated_at = '{} 11:00:00' WHERE id = {};",
                          end_text, ids_[11]);

    // Each account trades 20 of the 30 securities (overlapping with the others'), on
    // weekdays and some Saturdays, from two weeks before the first day.
    auto when = [&](int d, int minute) {
      const Day day = d >= 0 ? days[static_cast<std::size_t>(d)] : kFirst - std::chrono::days(-d);
      return fmt::format("{} {:02}:{:02}:00", day_text(day), 9 + minute / 60, minute % 60);
    };
    auto trade = [&](std::int64_t account, int s, const std::string& at, const char* type, std::int64_t qty,
                     const std::string& amount) {
      script += fmt::format("INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, "
                            "amount) VALUES ({}, {}, '{}', '{}', '0', {}, '{}');",
                            account, ids_[static_cast<std::size_t>(s)], at, type, qty, amount);
    };
    static constexpr const char* kTypes[] = {"BUY", "BUY", "buy", "BUY", "SELL", "Sell", "SELL", "DIVIDEND",
                                             "dividend_stock", "DIVIDENDSTOCK", "HOLD", "BUY"};
    for (int k = 0; k < 480; ++k) {
      const int a = k % kAccounts;
      const int s = (a * 10 + static_cast<int>(next() % 20)) % (kSecurities - 0);
      const int d = static_cast<int>(next() % (kWeekdays + 10)) - 10;
      std::string at = when(d, static_cast<int>(next() % 360));
      if (next() % 13 == 0) {  // the Saturday after that day
        const Day day = *parse_day_text(at.substr(0, 10));
        const int ahead = (6 - static_cast<int>(std::chrono::weekday(day).c_encoding()) + 7) % 7;
        at = day_text(day + std::chrono::days(ahead)) + at.substr(10);
      }
      const char* type = kTypes[next() % 12];
      const std::int64_t qty = 100 * (1 + next() % 5);
      trade(accounts_[static_cast<std::size_t>(a)], s, at, type, qty,
            fmt::format("{}.{:0{}}", 800 + next() % 4000, next() % 100, 1 + next() % 2));
    }
    // Sells to zero and same-day round trips, one of each per account.
    for (int a = 0; a < kAccounts; ++a) {
      const std::int64_t account = accounts_[static_cast<std::size_t>(a)];
      trade(account, 27, when(5, 10), "BUY", 300, "3003.3");
      trade(account, 27, when(9, 20), "SELL", 300, "3100");
      trade(account, 26, when(12, 30), "BUY", 200, "2000.02");
      trade(account, 26, when(12, 200), "SELL", 200, "2100.5");
      trade(account, kSecurities - 1, when(3, 0), "BUY", 1000, "9999");  // never has a close
      trade(account, 25, when(30, 0), "SELL", 500, "5000");              // not held at all
    }
    // Fund flows of every kind, in any case, some on Saturdays.
    static constexpr const char* kFlows[] = {"DEPOSIT",      "withdraw", "INTEREST", "tax",      "OTHER_INCOME",
                                             "otherexpense", "TRANSFER", "dividend", "Deposit", ""};
    for (int a = 0; a < kAccounts; ++a) {
      const std::int64_t account = accounts_[static_cast<std::size_t>(a)];
      auto flow = [&](const std::string& at, const char* type, const std::string& amount) {
        script += fmt::format("INSERT INTO platform_fund_flows (platform_id, flow_type, amount, occurred_at, "
                              "created_at) VALUES ({}, '{}', '{}', '{}', '{}');",
                              account, type, amount, at, at);
      };
      flow(when(-12 + a, 0), "DEPOSIT", "500000");
      for (int k = 0; k < 25; ++k) {
        const int d = static_cast<int>(next() % kWeekdays);
        std::string at = when(d, static_cast<int>(next() % 400));
        if (k % 6 == 5) at = day_text(*parse_day_text(at.substr(0, 10)) + std::chrono::days(1)) + at.substr(10);
        flow(at, kFlows[next() % 10], fmt::format("{}.{}", 100 + next() % 30000, next() % 1000));
      }
    }
    sql(script + "COMMIT;");

    // Every account opens with nothing, as when the reference was written.
    testing::balances_from_ledger(db());
    // Every evening of the ledger was settled, so a run of one account writes its rows alone.
    sql(fmt::format("INSERT INTO market_settlement_log (trade_date, settled_at, updated_count, reason) VALUES "
                    "('{0}', '{0} 16:00:00', 0, 'flushed')",
                    day_text(weekdays().back())));
  }

  PnlEnv env() {
    PnlEnv e;
    e.securities_pool = [this] { return state->securities_pool(); };
    e.clock = &clock;
    e.events = &events;
    e.quote_history = &history;
    e.log = [this](std::string_view line) { log.emplace_back(line); };
    return e;
  }

  // The run's answer and every row it may have written, as text.
  void run(const std::string& label, RecalcRequest request, std::vector<std::string>& out) {
    auto outcome = run_pnl_recalculation(env(), request);
    ASSERT_TRUE(outcome) << label << ": " << outcome.error().debug_text();
    out.push_back(fmt::format("# {}: success {} failed {} skipped {}", label, outcome->success_count,
                              outcome->fail_count, outcome->skipped_count));
    for (const auto& s : outcome->details) {
      out.push_back(fmt::format("{}|{}|{}|{}", s.date, s.platform_id, s.status, s.message));
    }
    for (auto& row : query_rows(db(), "SELECT * FROM daily_pnl ORDER BY platform_id, date")) out.push_back(row);
    for (auto& row : query_rows(db(), "SELECT * FROM quotes WHERE open IS NOT NULL ORDER BY security_id, trade_date")) {
      out.push_back("quote " + row);
    }
  }

  std::vector<std::string> replay_everything() {
    std::vector<std::string> out;
    const auto days = weekdays();
    const Day end = days.back();
    // The whole ledger, one day of one account refused by the database.
    sql("CREATE TRIGGER refuse_day BEFORE INSERT ON daily_pnl WHEN NEW.date = '2024-02-14' AND NEW.platform_id = 2 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    run("all accounts, overwrite", RecalcRequest{std::nullopt, Day(std::chrono::year{1970} / 1 / 1), end, true}, out);
    sql("DROP TRIGGER refuse_day");
    // Fill mode over rows partly removed and partly edited.
    sql("DELETE FROM daily_pnl WHERE id % 5 = 0");
    sql("UPDATE daily_pnl SET total_asset = '1', total_profit = '2', net_value = '3' WHERE date = '2024-02-01' AND "
        "platform_id = 1");
    run("all accounts, fill", RecalcRequest{std::nullopt, Day(std::chrono::year{2024} / 1 / 15), end, false}, out);
    // Part of the range of one account: the row before the start carries over.
    run("account 3 from a Wednesday",
        RecalcRequest{accounts_[2], Day(std::chrono::year{2024} / 2 / 7), Day(std::chrono::year{2024} / 3 / 1), true},
        out);
    run("account 1 from a Monday",
        RecalcRequest{accounts_[0], Day(std::chrono::year{2024} / 2 / 12), end, true}, out);
    return out;
  }

  RecordingHistory history;
  std::vector<std::string> log;
  std::vector<std::int64_t> ids_;
  std::vector<std::int64_t> accounts_;
  std::uint32_t seed_ = 20240101;
};

TEST_F(DailyPnlReferenceTest, RowsEqualTheReferenceRowsByteForByte) {
  build_ledger();
  const auto rows = replay_everything();
  if (const char* out = std::getenv("VORLANE_PNL_REFERENCE_OUT")) {
    std::ofstream file(out, std::ios::binary);
    for (const auto& line : rows) file << line << '\n';
    ASSERT_TRUE(file.good()) << out;
    return;
  }
  const std::filesystem::path path = VORLANE_PNL_REFERENCE;
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  std::vector<std::string> expected;
  for (std::string line; std::getline(file, line);) expected.push_back(line);
  ASSERT_GT(expected.size(), 500u);
  for (std::size_t i = 0; i < std::max(rows.size(), expected.size()); ++i) {
    const std::string got = i < rows.size() ? rows[i] : "(none)";
    const std::string want = i < expected.size() ? expected[i] : "(none)";
    ASSERT_EQ(got, want) << "line " << i + 1 << " of " << path;
  }
}

// The history is asked for a security only when its stored closes lack trading days it
// is held on; a covered one is not asked again, overwrite or not.
TEST_F(DailyPnlReferenceTest, OnlySecuritiesWhoseClosesLackDaysAreAskedForHistory) {
  const std::int64_t ten_days_late = security("600000");
  const std::int64_t short_of_end = security("000001");
  const std::int64_t without = security("830799");
  const std::int64_t late_first = security("00700");
  const std::int64_t bought_late = security("510300");
  sql("INSERT INTO platforms (name) VALUES ('A')");
  const std::int64_t a = std::stoll(query_rows(db(), "SELECT MAX(id) FROM platforms").front());
  std::string script = "BEGIN;";
  for (std::int64_t id : {ten_days_late, short_of_end, without, late_first, bought_late}) {
    script += fmt::format("INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, "
                          "amount) VALUES ({}, {}, '{}', 'BUY', '1', 100, '100');",
                          a, id, id == bought_late ? "2024-01-22 10:00:00" : "2024-01-02 10:00:00");
  }
  // Weekdays 2024-01-02 to 2024-01-31: a gap of any length is missing, at the start as
  // at the end.
  for (Day d = Day(std::chrono::year{2024} / 1 / 2); d <= Day(std::chrono::year{2024} / 1 / 31);
       d += std::chrono::days(1)) {
    const std::chrono::weekday wd(d);
    if (wd == std::chrono::Saturday || wd == std::chrono::Sunday) continue;
    const auto put = [&](std::int64_t id) {
      script += fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '{}', '1');", id,
                            day_text(d));
    };
    if (d >= Day(std::chrono::year{2024} / 1 / 12)) put(ten_days_late);  // 10 days after the first trade
    if (d <= Day(std::chrono::year{2024} / 1 / 29)) put(short_of_end);
    if (d >= Day(std::chrono::year{2024} / 1 / 15)) put(late_first);  // 13 days after
    if (d >= Day(std::chrono::year{2024} / 1 / 22)) put(bought_late);
  }
  sql(script + "COMMIT;");

  const Day start(std::chrono::year{2024} / 1 / 2);
  const Day end(std::chrono::year{2024} / 1 / 31);
  auto asked = [&](bool overwrite, HistoryFetch quotes) {
    history.clear();
    RecalcRequest request{a, start, end, overwrite};
    request.quotes = quotes;
    auto run = run_pnl_recalculation(env(), request);
    EXPECT_TRUE(run) << run.error().debug_text();
    return history.asked();
  };
  // A security without a close on or before its first held day is also asked for the
  // two weeks before it, for a close to value those days at.
  const auto whole = [&](std::int64_t id, bool force) {
    return fmt::format("{} {} 2024-01-31 {}", id, id == short_of_end ? "2024-01-02" : "2023-12-19", force);
  };
  EXPECT_EQ(asked(true, HistoryFetch::Range),
            (std::set<std::string>{whole(ten_days_late, true), whole(short_of_end, true), whole(without, true),
                                   whole(late_first, true)}));
  EXPECT_EQ(asked(false, HistoryFetch::Range),
            (std::set<std::string>{whole(ten_days_late, false), whole(short_of_end, false), whole(without, false),
                                   whole(late_first, false)}));
  EXPECT_EQ(asked(true, HistoryFetch::Gaps),
            (std::set<std::string>{fmt::format("{} 2023-12-19 2024-01-11 true", ten_days_late),
                                   fmt::format("{} 2024-01-30 2024-01-31 true", short_of_end), whole(without, true),
                                   fmt::format("{} 2023-12-19 2024-01-12 true", late_first)}));
  EXPECT_TRUE(asked(true, HistoryFetch::None).empty());
}


// Writes a close of `close` on every day it is asked for, over whatever is stored.
class WritingHistory final : public QuoteHistory {
 public:
  Status ensure_quote_history(const DbPool& pool, std::int64_t security_id, std::string_view start,
                              std::string_view end, bool, std::chrono::milliseconds) const override {
    return pool.with_connection([&](sqlite::Connection& c) {
      return c.exec(fmt::format(
          "WITH RECURSIVE d(x) AS (SELECT '{1}' UNION ALL SELECT date(x, '+1 day') FROM d WHERE x < '{2}') "
          "INSERT INTO quotes (security_id, trade_date, close) SELECT {0}, x, '2' FROM d WHERE true "
          "ON CONFLICT(security_id, trade_date) DO UPDATE SET close = excluded.close",
          security_id, start, end));
    });
  }
};

// The closes are read before the history is asked: what the history writes (a missing
// day, a stored close that did not decode) must still be what the days are valued at,
// and a close that does not decode and is not rewritten fails the account.
TEST_F(DailyPnlReferenceTest, DaysAreValuedAtTheClosesTheHistoryWrote) {
  const std::int64_t held = security("600000");
  sql("INSERT INTO platforms (name) VALUES ('A')");
  const std::int64_t a = std::stoll(query_rows(db(), "SELECT MAX(id) FROM platforms").front());
  sql(fmt::format("INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, amount) "
                  "VALUES ({0}, {1}, '2024-01-02 10:00:00', 'BUY', '1', 100, '100');"
                  "INSERT INTO quotes (security_id, trade_date, close) VALUES ({1}, '2024-01-02', '1'), "
                  "({1}, '2024-01-03', 'not a close'), ({1}, '2024-01-05', '1');",
                  a, held));
  const RecalcRequest request{a, Day(std::chrono::year{2024} / 1 / 2), Day(std::chrono::year{2024} / 1 / 5), true};

  PnlEnv stored_only = env();
  const StoredQuotesOnly nothing_written;
  stored_only.quote_history = &nothing_written;
  auto refused = run_pnl_recalculation(stored_only, request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Db) << refused.error().debug_text();

  PnlEnv writing = env();
  const WritingHistory writer;
  writing.quote_history = &writer;
  auto run = run_pnl_recalculation(writing, request);
  ASSERT_TRUE(run) << run.error().debug_text();
  EXPECT_EQ(run->success_count, 4);
  // Every day holds 100 shares at 2: one total asset for all four.
  EXPECT_EQ(query_rows(db(), fmt::format("SELECT COUNT(DISTINCT total_asset) FROM daily_pnl WHERE platform_id = {}", a)),
            (std::vector<std::string>{"1"}))
      << "a day valued at a close read before the history wrote";
}


// Takes its time over every request, so a small budget is spent after the first.
class SlowHistory final : public QuoteHistory {
 public:
  Status ensure_quote_history(const DbPool&, std::int64_t, std::string_view, std::string_view, bool,
                              std::chrono::milliseconds) const override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return {};
  }
};

// Once the run's budget for history requests is spent, each security says so once,
// however many stretches of missing days it has.
TEST_F(DailyPnlReferenceTest, ASpentHistoryBudgetIsOneLineASecurity) {
  const std::int64_t first = security("600000");
  const std::int64_t second = security("000001");
  sql("INSERT INTO platforms (name) VALUES ('A')");
  const std::int64_t a = std::stoll(query_rows(db(), "SELECT MAX(id) FROM platforms").front());
  std::string script = "BEGIN;";
  for (std::int64_t id : {first, second}) {
    script += fmt::format("INSERT INTO transactions (platform_id, security_id, txn_date, txn_type, price, quantity, "
                          "amount) VALUES ({}, {}, '2024-01-02 10:00:00', 'BUY', '1', 100, '100');",
                          a, id);
    // Closes on Tuesdays and Thursdays only: three stretches of missing days a week.
    for (const char* day : {"2024-01-02", "2024-01-04", "2024-01-09", "2024-01-11", "2024-01-16", "2024-01-18"}) {
      script += fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '{}', '1');", id, day);
    }
  }
  sql(script + "COMMIT;");
  PnlEnv slow = env();
  const SlowHistory history;
  slow.quote_history = &history;
  RecalcRequest request{a, Day(std::chrono::year{2024} / 1 / 2), Day(std::chrono::year{2024} / 1 / 18), true};
  request.quotes = HistoryFetch::Gaps;
  request.fetch_budget = std::chrono::milliseconds(1);
  log.clear();
  auto run = run_pnl_recalculation(slow, request);
  ASSERT_TRUE(run) << run.error().debug_text();
  std::vector<std::string> spent;
  for (const auto& line : log) {
    if (line.find("本次重算的行情请求时限已用完") != std::string::npos) spent.push_back(line);
  }
  ASSERT_FALSE(spent.empty());
  EXPECT_LE(spent.size(), 2u);
  std::set<std::string> ids;
  for (const auto& line : spent) {
    EXPECT_TRUE(ids.insert(line.substr(0, line.find(','  , line.find("security_id=")))).second) << line;
    EXPECT_NE(line.find("end=2024-01-17"), std::string::npos) << "the line covers the security's last stretch: " << line;
  }
}

}  // namespace
}  // namespace vorlane
