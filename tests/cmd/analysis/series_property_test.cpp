// Random ledgers through the dispatcher: whatever order the changes come in (records,
// back-dated inserts, edits of every field, deletions, imports with fees, every flow
// type, dividends, rate changes, new accounts, accounts opened with a balance or without
// any deposit, positions older than the stored closes, days a security did not trade,
// late starts, changes made before the open, in the session and after the close without
// a settlement), the stored daily rows after each change equal a rebuild from scratch and
// the rows of a new user that records the same ledger in date order, and every figure
// read from them (trend, drawdown, breakdown, metrics, holdings summary) agrees with the
// rows, on the whole series and on random ranges.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>

#include "cmd/market/catch_up.hpp"
#include "services/ledger/cycles.hpp"
#include "services/ledger/ledger_test_support.hpp"

namespace vorlane {
namespace {

using std::chrono::days;
using std::chrono::local_days;
using testing::exec;
using testing::query_i64;
using testing::query_rows;

constexpr int kSequences = 300;
constexpr int kStepsPerSequence = 4;

const local_days kFirstDay{std::chrono::year{2024} / 4 / 1};   // a Monday
const local_days kLastTradeDay{std::chrono::year{2024} / 5 / 31};
const local_days kLastClose{std::chrono::year{2024} / 7 / 31};

// Every table the ledger and the series write; the securities list stays.
// The rows that name an account go before the accounts.
constexpr const char* kWipe =
    "DELETE FROM transactions; DELETE FROM trade_cycles; DELETE FROM positions; DELETE FROM daily_pnl; "
    "DELETE FROM platform_fund_flows; DELETE FROM platform_balance_snapshots; DELETE FROM platform_balance_edits; "
    "DELETE FROM quotes; DELETE FROM quote_missing_days; DELETE FROM market_settlement_log; "
    "DELETE FROM holding_daily_snapshots; DELETE FROM daily_pnl_unpriced; DELETE FROM daily_pnl_due; "
    "DELETE FROM daily_pnl_books; "
    "DELETE FROM platforms; DELETE FROM sqlite_sequence WHERE name <> 'securities'";

// The data and settings folders of a second installation beside the test's own.
class FoldersBelow final : public KnownFolders {
 public:
  explicit FoldersBelow(std::filesystem::path root) : root_(std::move(root)) {}
  Result<std::filesystem::path> roaming_data_base() const override { return root_ / "data"; }
  Result<std::filesystem::path> local_data_base() const override { return root_ / "config"; }

 private:
  std::filesystem::path root_;
};

class SeriesPropertyTest : public testing::LedgerAppTest {
 protected:
  void SetUp() override {
    LedgerAppTest::SetUp();
    for (const char* code : {"600000", "000001", "510300"}) securities_.push_back(security(code));
    auto made = init_app_state(fresh_app, fresh_folders, seed.source());
    ASSERT_TRUE(made) << made.error().debug_text();
    fresh_state = std::move(*made);
    register_all_commands(fresh_table);
    fresh_dispatcher = std::make_unique<Dispatcher>(fresh_table, fresh_workers, CommandContext{&fresh_app, fresh_state.get()});
  }
  DbPool fresh_db() const { return fresh_state->securities_pool(); }
  Reply fresh_call(const std::string& name, const std::string& args_json) {
    return testing::call(*fresh_dispatcher, name, Payload{Json::parse(args_json)});
  }

  std::string random_time(local_days from, local_days to) {
    const auto d = from + days(pick(0, static_cast<int>((to - from).count())));
    return fmt::format("{} {:02}:{:02}:00", day_text(d), pick(9, 14), pick(0, 59));
  }
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  std::string price() { return fmt::format("{}.{}", pick(9, 12), pick(0, 9)); }

  // Rows picked by the test's own generator, so a seed always takes the same steps.
  std::optional<std::int64_t> nth(const std::string& from) {
    const auto count = query_i64(db(), "SELECT COUNT(*) " + from);
    if (!count || *count == 0) return std::nullopt;
    auto id = query_i64(db(), fmt::format("SELECT id {} ORDER BY id LIMIT 1 OFFSET {}", from,
                                          pick(0, static_cast<int>(*count) - 1)));
    return id ? std::optional(*id) : std::nullopt;
  }

  // A new account: open with a balance and no deposit, with a deposit before every other
  // entry, or with neither (its trades spend money it never recorded). A flow is refused
  // below a balance of 0, which recording in date order must not meet where recording in
  // any order did not: an account without money takes only flows that raise its cash.
  void open_account() {
    const std::string name = fmt::format("账户{}", accounts_.size() + 1);
    const int kind = pick(0, 4);
    const bool with_balance = kind <= 1;
    const std::string opening = with_balance ? "100000" : "0";
    Json made = ok("create_platform", fmt::format(R"({{"input":{{"name":"{}","balance":"{}"}}}})", name, opening));
    const std::int64_t id = made["id"].get<std::int64_t>();
    accounts_.push_back(id);
    openings_[name] = opening;
    opened_at_[name] = clock.now_utc();
    if (kind == 4) {
      without_money_.push_back(id);
      return;
    }
    if (!with_balance) {
      Json f = ok("create_platform_fund_flow",
                  fmt::format(R"({{"input":{{"platformId":{},"flowType":"DEPOSIT","amount":"100000",)"
                              R"("occurredAt":"{}"}}}})",
                              id, day_text(kFirstDay - days(3)) + " 09:00:00"));
      fixed_flows_.push_back(f["id"].get<std::int64_t>());
    }
  }

  Reply record(std::int64_t account, std::int64_t security_id, const std::string& at, const char* type,
               const std::string& price_text, std::int64_t qty) {
    return call("create_transaction",
                fmt::format(R"({{"input":{{"platformId":{},"securityId":{},"txnDate":"{}","txnType":"{}",)"
                            R"("price":"{}","quantity":{}}}}})",
                            account, security_id, at, type, price_text, qty));
  }

  Reply import_row(Dispatcher& to, const std::string& account_name, const std::string& code, const std::string& at,
                   const std::string& type, const std::string& price_text, std::int64_t qty,
                   const std::string& commission, const std::string& tax, const std::string& transfer,
                   const std::string& other) {
    return testing::call(to, "execute_import_transactions", Payload{Json::parse(
                fmt::format(R"({{"validRows":[{{"rowIndex":1,"txnDate":"{}","platformName":"{}",)"
                            R"("securityCode":"{}","securityName":"x","txnType":"{}","txnTypeLabel":"x",)"
                            R"("price":"{}","quantity":{},"feeCommission":"{}","feeTax":"{}","feeTransfer":"{}",)"
                            R"("feeOther":"{}","note":null,"isValid":true,"errorMsg":null,"isDuplicate":false}}],)"
                            R"("autoCreatePlatform":false}})",
                            at, account_name, code, type, price_text, qty, commission, tax, transfer, other))});
  }

  // One random change; false when the ledger refused it (a refusal changes nothing).
  bool step() {
    const std::int64_t account = accounts_[static_cast<std::size_t>(pick(0, static_cast<int>(accounts_.size()) - 1))];
    const std::int64_t sid = securities_[static_cast<std::size_t>(pick(0, 2))];
    const auto held = query_i64(
        db(), fmt::format("SELECT COALESCE(SUM(quantity), 0) FROM positions WHERE platform_id = {} AND security_id = {}",
                          account, sid));
    const std::int64_t shares = held ? *held : 0;
    Reply r{false, ""};
    const int kind = pick(0, 16);
    trace_ += fmt::format(" {}@{}", kind, minute_of_day_);
    switch (kind) {
      case 0:
      case 1:
        r = record(account, sid, random_time(kFirstDay, kLastTradeDay), "BUY", price(), 100 * pick(1, 5));
        break;
      case 2:
        if (shares > 0) {
          r = record(account, sid, random_time(kFirstDay, kLastTradeDay), "SELL", price(),
                     std::min<std::int64_t>(shares, 100 * pick(1, 5)));
        }
        break;
      case 3:
        r = record(account, sid, random_time(kFirstDay, kLastTradeDay), pick(0, 1) ? "DIVIDEND" : "DIVIDEND_STOCK",
                   fmt::format("0.{}", pick(1, 5)), 100 * pick(1, 3));
        break;
      case 4:
      case 5:
        if (auto id = nth("FROM transactions")) {
          const auto type = query_rows(db(), fmt::format("SELECT txn_type FROM transactions WHERE id = {}", *id));
          std::string t = type.empty() ? "BUY" : type.front();
          if (t == "DIVIDENDSTOCK") t = "DIVIDEND_STOCK";
          if (pick(0, 3) == 0) t = pick(0, 1) ? "BUY" : "SELL";
          r = call("update_transaction",
                   fmt::format(R"({{"input":{{"id":{},"platformId":{},"securityId":{},"txnDate":"{}","txnType":"{}",)"
                               R"("price":"{}","quantity":{},"note":null}}}})",
                               *id, pick(0, 2) == 0 ? account : accounts_.front(), pick(0, 2) == 0 ? sid : securities_[0],
                               random_time(kFirstDay, kLastTradeDay), t, t.starts_with("DIVIDEND") ? "0.2" : price(),
                               100 * pick(1, 5)));
        }
        break;
      case 6:
        if (auto id = nth("FROM transactions")) r = call("delete_transaction", fmt::format(R"({{"id":{}}})", *id));
        break;
      case 7: {
        const auto name = query_rows(db(), fmt::format("SELECT name FROM platforms WHERE id = {}", account));
        const auto code = query_rows(db(), fmt::format("SELECT code FROM securities WHERE id = {}", sid));
        const bool sell = shares > 0 && pick(0, 1) == 0;
        r = import_row(*dispatcher, name.front(), code.front(), random_time(kFirstDay, kLastTradeDay), sell ? "SELL" : "BUY", price(),
                       sell ? std::min<std::int64_t>(shares, 100) : 100 * pick(1, 3), fmt::format("{}.{:02}", pick(1, 9), pick(0, 99)),
                       sell ? "1.5" : "0", "0.1", pick(0, 1) ? "0.3" : "0");
        break;
      }
      case 8:
      case 9: {
        static constexpr const char* kTypes[] = {"DEPOSIT", "INTEREST", "DIVIDEND", "OTHER_INCOME",
                                                 "WITHDRAW", "TAX",      "OTHER_EXPENSE"};
        const bool raising_only =
            std::find(without_money_.begin(), without_money_.end(), account) != without_money_.end();
        r = call("create_platform_fund_flow",
                 fmt::format(R"({{"input":{{"platformId":{},"flowType":"{}","amount":"{}.{:02}","occurredAt":"{}"}}}})",
                             account, kTypes[pick(0, raising_only ? 3 : 6)], pick(1, 30) * 100, pick(0, 99),
                             random_time(kFirstDay, kLastTradeDay)));
        break;
      }
      case 10: {
        std::string fixed = "0";
        for (auto id : fixed_flows_) fixed += "," + std::to_string(id);
        for (auto id : without_money_) {
          for (const auto& flow : query_rows(db(), fmt::format("SELECT id FROM platform_fund_flows WHERE platform_id = {}", id)))
            fixed += "," + flow;
        }
        if (auto id = nth("FROM platform_fund_flows WHERE id NOT IN (" + fixed + ")")) {
          r = pick(0, 1) == 0 ? call("update_platform_fund_flow",
                                     fmt::format(R"({{"input":{{"id":{},"occurredAt":"{}","amount":"{}"}}}})", *id,
                                                 random_time(kFirstDay, kLastTradeDay), pick(1, 20) * 100))
                              : call("delete_platform_fund_flow", fmt::format(R"({{"id":{}}})", *id));
        }
        break;
      }
      case 11:
        r = call("update_platform",
                 fmt::format(R"({{"input":{{"id":{},"commissionRateStock":"0.000{}","minFee":"{}"}}}})", account,
                             pick(1, 9), pick(0, 1) ? "5" : "1"));
        break;
      case 12:
        if (accounts_.size() < 4) {
          open_account();
          return true;
        }
        break;
      case 13: {
        // A late start: the program was not run for some days and starts before the
        // session (the catch-up settles nothing then).
        today_ += days(pick(1, 4));
        minute_of_day_ = 8 * 60;
        clock.set(std::chrono::sys_days(today_.time_since_epoch()));  // 08:00 at UTC+8
        startup_catch_up(app, *state);
        caught_up_ = true;
        return true;
      }
      case 14: {
        // The same day before the open, in the session or after the close, no settlement.
        static constexpr int kMinutes[] = {7 * 60, 10 * 60 + 30, 13 * 60 + 45, 16 * 60 + 30};
        minute_of_day_ = kMinutes[pick(0, 3)];
        clock.set(std::chrono::sys_days(today_.time_since_epoch()) - std::chrono::hours(8) +
                  std::chrono::minutes(minute_of_day_));
        return true;
      }
      case 15:
        // A position older than every stored close.
        r = record(account, sid, random_time(kFirstDay - days(40), kFirstDay - days(10)), "BUY", price(),
                   100 * pick(1, 5));
        break;
      case 16:
        // A purchase of today, once the session has begun.
        if (minute_of_day_ >= 10 * 60 + 30) {
          r = record(account, sid, fmt::format("{} 10:{:02}:00", day_text(today_), pick(0, 29)), "BUY", price(),
                     100 * pick(1, 3));
        }
        break;
    }
    return r.ok;
  }

  // Every figure of the series checked against the stored rows; a failure names the
  // first figure that disagrees. Counts each comparison in `checks`.
  std::string figures_disagree(int& checks) {
    struct Row {
      std::int64_t platform;
      std::string date;
      Decimal asset, inflow, profit, total;
    };
    std::vector<Row> rows;
    for (const auto& line : query_rows(db(), "SELECT platform_id, date, total_asset, net_inflow, daily_profit, "
                                             "total_profit FROM daily_pnl ORDER BY date, platform_id")) {
      const auto f = split(line);
      rows.push_back(Row{std::stoll(f[0]), f[1], *Decimal::parse(f[2]), *Decimal::parse(f[3]),
                         *Decimal::parse(f[4]), *Decimal::parse(f[5])});
    }
    const auto dec = [](const Json& j) { return *Decimal::parse(j.get<std::string>()); };
    const auto sum = [&](auto&& pick_value, auto&& keep) {
      Decimal s;
      for (const Row& r : rows) {
        if (keep(r)) s = *(s + pick_value(r));
      }
      return s;
    };
    const auto off = [](const Decimal& a, const Decimal& b, const char* tolerance) {
      return (*(a - b)).abs() > *Decimal::parse(tolerance);
    };
    // Every account's row or none: once an account has rows, every later date of the
    // series has its row too, so a date's sums never leave an account out; and a trading
    // day has no row before its open.
    {
      std::map<std::int64_t, std::size_t> first_date;
      std::vector<std::string> all_dates;
      for (const Row& r : rows) {
        if (all_dates.empty() || all_dates.back() != r.date) all_dates.push_back(r.date);
        first_date.try_emplace(r.platform, all_dates.size() - 1);
      }
      std::map<std::pair<std::int64_t, std::string>, int> have;
      for (const Row& r : rows) ++have[{r.platform, r.date}];
      for (const auto& [platform, first] : first_date) {
        for (std::size_t i = first; i < all_dates.size(); ++i) {
          ++checks;
          if (have[{platform, all_dates[i]}] != 1)
            return fmt::format("account {} has {} rows on {}", platform, have[{platform, all_dates[i]}], all_dates[i]);
        }
      }
      ++checks;
      if (minute_of_day_ < 9 * 60 + 30 && !all_dates.empty() && all_dates.back() >= day_text(today_))
        return fmt::format("a row of {} before the open", all_dates.back());
    }
    std::vector<std::optional<std::int64_t>> views{std::nullopt};
    for (auto id : accounts_) views.push_back(id);

    for (const auto& view : views) {
      const std::string id = view ? std::to_string(*view) : "null";
      const auto in_view = [&](const Row& r) { return !view || r.platform == *view; };
      std::vector<std::string> dates;
      for (const Row& r : rows) {
        if (in_view(r) && (dates.empty() || dates.back() != r.date)) dates.push_back(r.date);
      }
      // The trend: each date's sums.
      const Json trend = ok("get_asset_trend", R"({"query":{"platformId":)" + id + "}}");
      ++checks;
      if (trend.size() != dates.size()) return fmt::format("view {}: {} trend points for {} dates", id, trend.size(), dates.size());
      for (std::size_t i = 0; i < dates.size(); ++i) {
        const auto on_day = [&](const Row& r) { return in_view(r) && r.date == dates[i]; };
        checks += 3;
        if (off(dec(trend[i]["totalAsset"]), sum([](const Row& r) { return r.asset; }, on_day), "0.01") ||
            off(dec(trend[i]["dailyProfit"]), sum([](const Row& r) { return r.profit; }, on_day), "0.01") ||
            off(dec(trend[i]["totalProfit"]), sum([](const Row& r) { return r.total; }, on_day), "0.01")) {
          return fmt::format("view {}: trend on {}: {}", id, dates[i], trend[i].dump());
        }
      }
      // The metrics over the whole series and the drawdown chart beside them.
      const Json m = ok("get_performance_metrics", R"({"input":{"platformId":)" + id + "}}");
      const Json chart = ok("get_drawdown", R"({"query":{"platformId":)" + id + "}}");
      if (dates.empty()) continue;
      const Decimal all_inflow = sum([](const Row& r) { return r.inflow; }, in_view);
      checks += 4;
      if (off(*(dec(m["startAsset"]) + all_inflow + dec(m["totalProfit"])), dec(m["endAsset"]), "0.0002"))
        return fmt::format("view {}: the series does not add up: {}", id, m.dump());
      if (dec(m["latestNetValue"]).signum() <= 0 || dec(m["maxDrawdown"]) >= Decimal::from_i64(1) ||
          dec(m["maxDrawdown"]).signum() < 0)
        return fmt::format("view {}: net value or drawdown out of bounds: {}", id, m.dump());
      Decimal deepest;
      for (const auto& p : chart) deepest = std::min(deepest, dec(p["drawdown"]));
      if (chart.size() != dates.size() || deepest.neg() != dec(m["maxDrawdown"]).round_dp(4))
        return fmt::format("view {}: chart deepest {} beside the card's {}", id, deepest.to_string(), m["maxDrawdown"].dump());
      // Random ranges: 期初 + 净流入 + 区间净盈亏 = 期末, and the trend's profit is the metrics'.
      for (int k = 0; k < 2; ++k) {
        const auto a = static_cast<std::size_t>(pick(0, static_cast<int>(dates.size()) - 1));
        const auto b = static_cast<std::size_t>(pick(static_cast<int>(a), static_cast<int>(dates.size()) - 1));
        const std::string range = fmt::format(R"("platformId":{},"startDate":"{}","endDate":"{}")", id, dates[a], dates[b]);
        const Json rm = ok("get_performance_metrics", "{\"input\":{" + range + "}}");
        const Json rt = ok("get_asset_trend", "{\"query\":{" + range + "}}");
        const Decimal inflow =
            sum([](const Row& r) { return r.inflow; }, [&](const Row& r) { return in_view(r) && r.date >= dates[a] && r.date <= dates[b]; });
        checks += 2;
        if (off(*(dec(rm["startAsset"]) + inflow + dec(rm["totalProfit"])), dec(rm["endAsset"]), "0.0002"))
          return fmt::format("view {} {}..{}: the range does not add up: {}", id, dates[a], dates[b], rm.dump());
        if (rt.empty() || off(dec(rt.back()["totalProfit"]), dec(rm["totalProfit"]), "0.01"))
          return fmt::format("view {} {}..{}: trend profit beside {}", id, dates[a], dates[b], rm.dump());
      }
    }
    // The breakdown: each date's accounts and their profit.
    const Json breakdown = ok("get_daily_pnl_multi_account_breakdown", "{}");
    for (const auto& day : breakdown) {
      const std::string date = day["date"].get<std::string>();
      const auto on_day = [&](const Row& r) { return r.date == date; };
      checks += 2;
      if (static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), on_day)) != day["accounts"].size() ||
          off(dec(day["totalProfit"]), sum([](const Row& r) { return r.profit; }, on_day), "0.01"))
        return fmt::format("breakdown on {}: {}", date, day.dump());
    }
    // The holdings summary counts as money paid in what the rows count as inflow, once the
    // rows reach every entry (a purchase of a day without a row yet is in the balance only).
    const Json summary = ok("get_holdings_summary", "{}");
    const Decimal paid_in = *(dec(summary["totalAsset"]) - dec(summary["totalProfit"]));
    const auto beyond = query_i64(db(), "SELECT (SELECT COUNT(*) FROM transactions WHERE date(txn_date) > "
                                        "(SELECT MAX(date) FROM daily_pnl)) + (SELECT COUNT(*) FROM platform_fund_flows "
                                        "WHERE date(occurred_at) > (SELECT MAX(date) FROM daily_pnl)) + (SELECT COUNT(*) "
                                        "FROM platforms p WHERE CAST(p.balance AS REAL) <> 0 AND NOT EXISTS (SELECT 1 "
                                        "FROM daily_pnl d WHERE d.platform_id = p.id))");
    if (!rows.empty() && beyond && *beyond == 0) {
      ++checks;
      if (off(paid_in, sum([](const Row& r) { return r.inflow; }, [](const Row&) { return true; }), "0.01"))
        return fmt::format("summary's money paid in {} beside the rows' inflow", paid_in.to_string());
    }
    return {};
  }

  // Every account's rows by account name, without ids and times, each figure without
  // trailing zeros: a position valued at its trade price has the scale of the price's
  // text, which a statement import writes with more places than a record.
  std::vector<std::string> rows() { return rows_of(db()); }
  static std::vector<std::string> rows_of(const DbPool& pool) {
    auto out = query_rows(pool, "SELECT p.name, d.date, d.total_asset, d.net_inflow, d.daily_profit, d.total_profit, "
                                "d.daily_return_rate, d.net_value FROM daily_pnl d JOIN platforms p ON p.id = "
                                "d.platform_id ORDER BY p.name, d.date");
    for (auto& line : out) {
      auto f = split(line);
      line = f[0] + "|" + f[1];
      for (std::size_t i = 2; i < f.size(); ++i) {
        const auto value = Decimal::parse(f[i]);
        line += "|" + (value ? value->normalize().to_string() : f[i]);
      }
    }
    return out;
  }

  // From the whole ledger: the accounts' kept books are set aside for the rebuild and
  // stand again after it, so that the next step replays from the books the steps left.
  std::vector<std::string> rebuilt_rows() {
    EXPECT_TRUE(exec(db(), "CREATE TABLE kept AS SELECT * FROM daily_pnl; DELETE FROM daily_pnl; CREATE TABLE "
                           "kept_books AS SELECT * FROM daily_pnl_books; DELETE FROM daily_pnl_books"));
    ok("recalculate_pnl", R"({"input":{"mode":"overwrite"}})");
    auto out = rows();
    EXPECT_TRUE(exec(db(), "DELETE FROM daily_pnl; INSERT INTO daily_pnl SELECT * FROM kept; DROP TABLE kept; DELETE "
                           "FROM daily_pnl_books; INSERT INTO daily_pnl_books SELECT * FROM kept_books; DROP TABLE "
                           "kept_books"));
    return out;
  }

  // The same ledger recorded in date order by a new user (of a second installation): the accounts with their
  // opening balances and rates, the closes, then every row and flow oldest first
  // (trades through the statement import with their stored fees, so a row keeps the
  // amount the rates of its day gave it).
  std::vector<std::string> re_recorded_rows() {
    const auto platforms = query_rows(db(), "SELECT name, commission_rate_stock, min_fee FROM platforms ORDER BY id");
    const auto quotes = query_rows(db(), "SELECT security_id, trade_date, close FROM quotes");
    const auto missing = query_rows(db(), "SELECT security_id, trade_date FROM quote_missing_days");
    // date|kind|id|...: trades sort after the flows of the same instant (the replay
    // applies a day's flows and trades on the same day either way), rows of one instant
    // in the order they were stored, as a pair's replay takes them.
    auto entries = query_rows(
        db(),
        "SELECT t.txn_date || '|1|' || printf('%010d', t.id) || '|' || p.name || '|' || s.code || '|' || t.txn_type || '|' || t.price || '|' || "
        "t.quantity || '|' || t.fee_commission || '|' || (CAST(t.fee_tax AS REAL) - CAST(t.fee_other AS REAL)) || "
        "'|' || t.fee_transfer || '|' || t.fee_misc FROM transactions t JOIN platforms p ON p.id = t.platform_id "
        "JOIN securities s ON s.id = t.security_id "
        "UNION ALL SELECT f.occurred_at || '|0|' || printf('%010d', f.id) || '|' || p.name || '|' || f.flow_type || '|' || f.amount FROM "
        "platform_fund_flows f JOIN platforms p ON p.id = f.platform_id");
    std::stable_sort(entries.begin(), entries.end());

    const DbPool fresh = fresh_db();
    EXPECT_TRUE(exec(fresh, kWipe));
    std::map<std::string, std::int64_t> ids;
    // Each account is opened at the moment it was: an account with nothing but a balance
    // has rows from that day.
    const auto now = clock.now_utc();
    for (const auto& p : platforms) {
      const auto f = split(p);
      clock.set(opened_at_[f[0]]);
      Reply made = fresh_call("create_platform", fmt::format(R"({{"input":{{"name":"{}","balance":"{}",)"
                                                             R"("commissionRateStock":"{}","minFee":"{}"}}}})",
                                                             f[0], openings_[f[0]], f[1], f[2]));
      EXPECT_TRUE(made.ok) << made.json;
      ids[f[0]] = Json::parse(made.json)["id"].get<std::int64_t>();
    }
    clock.set(now);
    std::string script = "BEGIN;";
    for (const auto& q : quotes) {
      const auto f = split(q);
      script += fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '{}', '{}');", f[0], f[1],
                            f[2]);
    }
    for (const auto& m : missing) {
      const auto f = split(m);
      script += fmt::format("INSERT INTO quote_missing_days VALUES ({}, '{}');", f[0], f[1]);
    }
    EXPECT_TRUE(exec(fresh, script + "COMMIT;"));
    // A start of the program makes up the days of accounts nothing else replays (one with
    // nothing but a balance) and settles the days it missed; the new user starts it too
    // before recording.
    if (caught_up_) startup_catch_up(fresh_app, *fresh_state);
    for (const auto& e : entries) {
      auto f = split(e);
      f.erase(f.begin() + 2);  // the order only
      Reply r{false, ""};
      if (f[1] == "0") {
        const std::string type = f[3] == "OTHERINCOME" ? "OTHER_INCOME" : f[3] == "OTHEREXPENSE" ? "OTHER_EXPENSE" : f[3];
        r = fresh_call("create_platform_fund_flow",
                       fmt::format(R"({{"input":{{"platformId":{},"flowType":"{}","amount":"{}","occurredAt":"{}"}}}})",
                                   ids[f[2]], type, f[4], f[0]));
      } else {
        const std::string type = f[4] == "DIVIDENDSTOCK" ? "DIVIDEND_STOCK" : f[4];
        const bool trade = type == "BUY" || type == "SELL";
        const auto tax = Decimal::from_double(std::stod(f[8]));
        r = import_row(*fresh_dispatcher, f[2], f[3], f[0], type, f[5], std::stoll(f[6]), trade ? f[7] : "0",
                       trade && tax ? tax->round_dp(2).to_string() : "0", trade ? f[9] : "0", trade ? f[10] : "0");
        if (r.ok && Json::parse(r.json)["successCount"] != 1) r.ok = false;
      }
      EXPECT_TRUE(r.ok) << e << " -> " << r.json;
    }
    return rows_of(fresh);
  }

  static std::vector<std::string> split(const std::string& row) {
    std::vector<std::string> out;
    for (std::size_t at = 0;;) {
      const auto bar = row.find('|', at);
      out.push_back(row.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos) return out;
      at = bar + 1;
    }
  }

  // Today's rows come with a change or a settlement, not with the time: once the clock
  // has passed the open with nothing changed, a rebuild writes rows of today the stored
  // series does not have yet. Those are left out of the comparison; when the stored
  // series has today's rows they are compared like any other.
  std::vector<std::string> as_written(const std::vector<std::string>& stored, std::vector<std::string> other) const {
    const std::string today = "|" + day_text(today_) + "|";
    const auto of_today = [&](const std::string& row) { return row.find(today) != std::string::npos; };
    if (std::none_of(stored.begin(), stored.end(), of_today)) std::erase_if(other, of_today);
    return other;
  }

  static std::string first_difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (x == a.end() && y == b.end()) return {};
    return fmt::format("stored {} / other {}", x == a.end() ? "(end)" : *x, y == b.end() ? "(end)" : *y);
  }

  std::mt19937 random_{53};
  std::vector<std::int64_t> securities_;
  std::vector<std::int64_t> accounts_;
  std::vector<std::int64_t> fixed_flows_;
  std::vector<std::int64_t> without_money_;
  std::map<std::string, std::string> openings_;
  std::map<std::string, std::chrono::system_clock::time_point> opened_at_;
  local_days today_{};
  int minute_of_day_ = 8 * 60;  // of the clock at UTC+8
  bool caught_up_ = false;       // the program was started in this sequence
  std::string trace_;            // the kinds of this sequence's steps and their minute, for a failure's message

  FoldersBelow fresh_folders{dir.path() / "fresh"};
  testing::RecordingEventSink fresh_events;
  AppHandle fresh_app{&fresh_events, &clock, nullptr, {}};
  std::unique_ptr<AppState> fresh_state;
  CommandTable fresh_table;
  WorkerPool fresh_workers{1};
  std::unique_ptr<Dispatcher> fresh_dispatcher;
};

TEST_F(SeriesPropertyTest, StoredRowsEqualARebuildAndADateOrderedReRecordAfterEveryChange) {
  int steps = 0, accepted = 0, comparisons = 0, figure_checks = 0, with_books = 0;
  for (int sequence = 0; sequence < kSequences; ++sequence) {
    { auto wiped = exec(db(), kWipe); ASSERT_TRUE(wiped) << wiped.error().debug_text(); }
    accounts_.clear();
    trace_.clear();
    caught_up_ = false;
    fixed_flows_.clear();
    without_money_.clear();
    openings_.clear();
    opened_at_.clear();
    today_ = local_days{std::chrono::year{2024} / 6 / 3};
    minute_of_day_ = 8 * 60;
    clock.set(std::chrono::sys_days(today_.time_since_epoch()));
    std::string closes = "BEGIN;";
    for (local_days d = kFirstDay - days(7); d <= kLastClose; d += days(1)) {
      const std::chrono::weekday wd(d);
      if (wd == std::chrono::Saturday || wd == std::chrono::Sunday) continue;
      const int offset = static_cast<int>((d - kFirstDay).count()) + 7;  // not below 0
      for (std::int64_t id : securities_) {
        // Now and then a security did not trade (no close) on a day.
        if ((offset * 7 + static_cast<int>(id) * 3 + sequence) % 23 == 0) continue;
        closes += fmt::format("INSERT INTO quotes (security_id, trade_date, close) VALUES ({}, '{}', '{}.{:02}');", id,
                              day_text(d), 9 + (offset + static_cast<int>(id) + sequence) % 4, (offset * 13) % 97);
      }
    }
    ASSERT_TRUE(exec(db(), closes + "COMMIT;"));
    const int first_accounts = pick(2, 3);
    for (int a = 0; a < first_accounts; ++a) open_account();

    for (int k = 0; k < kStepsPerSequence; ++k) {
      ++steps;
      if (query_rows(db(), "SELECT 1 FROM daily_pnl_books LIMIT 1").size() == 1) ++with_books;
      if (step()) ++accepted;
      const auto stored = rows();
      const auto rebuilt = as_written(stored, rebuilt_rows());
      ++comparisons;
      ASSERT_EQ(first_difference(stored, rebuilt), "") << "rebuild, sequence " << sequence << " step " << k << ", steps" << trace_;
      const auto re_recorded = as_written(stored, re_recorded_rows());
      ++comparisons;
      ASSERT_EQ(first_difference(stored, re_recorded), "") << "re-record, sequence " << sequence << " step " << k << ", steps" << trace_;
      ASSERT_EQ(figures_disagree(figure_checks), "") << "figures, sequence " << sequence << " step " << k << ", steps" << trace_;
    }
  }
  std::printf("series property: %d sequences, %d steps (%d accepted, %d with kept books), %d comparisons, %d figure "
              "checks\n",
              kSequences, steps, accepted, with_books, comparisons, figure_checks);
  EXPECT_GT(accepted, steps / 2);
  // Most steps replay from a kept book, so the comparisons test that road.
  EXPECT_GT(with_books, steps / 2);
}

}  // namespace
}  // namespace vorlane
