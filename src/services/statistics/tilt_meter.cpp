/*
 * Scores how far recent trading shows signs of lost self-control. One read transaction loads the
 * newest transactions, the newest closed cycles and a count of transactions with telling tags; the
 * scoring itself is a pure function of these inputs and a fallback day. It derives four signals:
 * trade frequency, buying right after big losses, tagged trades and the current losing streak.
 * Each adds points and, when raised, a warning text, and the sum picks the level. The scoring
 * relies on both lists arriving newest first.
 */
#include "services/statistics/tilt_meter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "db/row.hpp"
#include "db/unicode_text.hpp"
#include "domain/models/statistics_rows.hpp"
#include "services/analysis_dates.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/statistics/read_snapshot.hpp"

namespace vorlane {

namespace {

using Day = std::chrono::sys_days;

// DISTINCT counts a transaction once even if several of its tags match. SQLite's LIKE ignores
// ASCII case by default, so "fomo" matches as well.
constexpr std::string_view kNegativeTagCount =
    "SELECT COUNT(DISTINCT tt.transaction_id) FROM transaction_tags tt JOIN tags t ON tt.tag_id = t.id "
    "WHERE t.category = 'PSYCHOLOGY' AND (t.name LIKE '%追高%' OR t.name LIKE '%冲动%' OR t.name LIKE "
    "'%报复%' "
    "OR t.name LIKE '%违规%' OR t.name LIKE '%乱买%' OR t.name LIKE '%FOMO%' OR t.name LIKE '%后悔%')";

// The day of a stored date-time's first ten characters.
std::optional<Day> day_of(std::string_view text) {
  // Steps by characters, not bytes, so the cut never falls inside a multi-byte character. A text
  // of fewer than ten characters has no day.
  std::size_t pos = 0;
  for (int n = 0; n < 10; ++n) {
    if (pos >= text.size()) return std::nullopt;
    next_utf8_char(text, pos);
  }
  const auto ymd = parse_query_day(text.substr(0, pos));
  if (!ymd) return std::nullopt;
  return Day(*ymd);
}

// A stored net profit as a float; 0.0 when it is not a number.
std::optional<double> number_of(std::string_view text) {
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12.5" is a number, "12.5x" is not.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Both lists are ordered by date, newest first, with at most 500 trades and 100 cycles.
struct TiltInputs {
  std::vector<TiltTradeRow> trades;
  std::vector<TiltCycleRow> cycles;
  std::int64_t negative_tags = 0;
};

// base [filter with the platform bound] tail.
Result<sqlite::Statement> prepare_for_platform(sqlite::Connection& conn, std::string_view base,
                                               std::string_view filter, std::string_view tail,
                                               std::optional<std::int64_t> platform_id) {
  // The filter goes in the middle because SQL wants its conditions before ORDER BY. It brings its
  // own WHERE or AND, depending on whether the base already has a condition.
  std::string sql(base);
  if (platform_id) sql += filter;
  sql += tail;
  if (platform_id) return ledger_sql::prepare_bound(conn, sql, *platform_id);
  return conn.prepare(sql);
}

Result<TiltInputs> read_inputs(sqlite::Connection& conn, std::optional<std::int64_t> platform_id) {
  TiltInputs in;
  auto trades =
      prepare_for_platform(conn, "SELECT txn_date, txn_type FROM transactions", " WHERE platform_id = ?",
                           " ORDER BY txn_date DESC LIMIT 500", platform_id);
  if (!trades) return fail(std::move(trades.error()));
  auto trade_rows = read_rows<TiltTradeRow>(*trades);
  if (!trade_rows) return fail(std::move(trade_rows.error()));
  in.trades = std::move(*trade_rows);

  auto cycles = prepare_for_platform(
      conn, "SELECT end_date AS close_date, net_profit FROM trade_cycles WHERE status = 'CLOSED'",
      " AND platform_id = ?", " ORDER BY end_date DESC LIMIT 100", platform_id);
  if (!cycles) return fail(std::move(cycles.error()));
  auto cycle_rows = read_rows<TiltCycleRow>(*cycles);
  if (!cycle_rows) return fail(std::move(cycle_rows.error()));
  in.cycles = std::move(*cycle_rows);

  // A failed count is a failed reply: reading it as 0 would report a calmer score as
  // if it were measured.
  auto tags = conn.prepare(kNegativeTagCount);
  if (!tags) return fail(std::move(tags.error()));
  auto step = tags->step();
  if (!step) return fail(std::move(step.error()));
  if (*step == sqlite::Step::Row) in.negative_tags = tags->column_i64(0);
  return in;
}

struct Level {
  const char* level;
  const char* label;
  const char* suggestion;
};

// The levels are static because a reference to one is returned. 75 points and more is TILT, 40 to
// 74 WARNING, anything lower CALM.
const Level& level_of(std::uint32_t points) {
  static const Level tilt{
      "TILT", "高危失控",
      "【强制冷静警示】失控指数超标！系统建议立即停止开仓 24~48 小时，关掉交易软件并复盘最近 3 "
      "笔亏损的核心失误。"};
  static const Level warning{
      "WARNING", "情绪波动",
      "【谨慎操作提示】交易节奏出现急躁迹象，建议将单笔开仓仓位降低 50%，严格执行预设止损。"};
  static const Level calm{"CALM", "冷静守纪",
                          "【状态极佳】交易情绪平稳，纪律执行良好，请继续保持模式内的知行合一。"};
  if (points > 74) return tilt;
  if (points > 39) return warning;
  return calm;
}

// Trades and trade_days run in parallel: index k means the same transaction in both, and a day
// that cannot be read stays as an empty slot to keep them aligned.
TiltIndexReport score(const TiltInputs& in, std::chrono::year_month_day fallback_day) {
  TiltIndexReport r;
  std::vector<std::optional<Day>> trade_days;
  trade_days.reserve(in.trades.size());
  for (const auto& t : in.trades) trade_days.push_back(day_of(t.txn_date));
  // Time is measured back from the newest trade, not from today, so an old ledger is judged by its
  // own last weeks. The fallback day serves when there are no trades or the newest one's day
  // cannot be read.
  const Day reference = !trade_days.empty() && trade_days.front() ? *trade_days.front() : Day(fallback_day);

  std::uint64_t week = 0;
  std::uint64_t month = 0;
  for (const auto& day : trade_days) {
    if (!day) continue;
    const auto d = (reference - *day).count();
    // Days after the reference are left out. Both windows include the reference day, and every
    // trade of the week also counts in the month.
    if (d < 0) continue;
    if (d <= 7) ++week;
    if (d <= 30) ++month;
  }
  r.frequency_spike_ratio = 1.0;
  if (month > 0) {
    // Compares trades per day in the two windows. With 4 trades in the week and 10 in the month it
    // is (4 / 7) / (10 / 30), rounded to 1.71. With no trades in the month the ratio stays at a
    // neutral 1.0.
    const double ratio = (static_cast<double>(week) / 7.0) / (static_cast<double>(month) / 30.0);
    r.frequency_spike_ratio = std::round(ratio * 100.0) / 100.0;
  }

  // Walks back from the newest cycle to the first profit. Break-even and unreadable results
  // neither count nor end the streak: -5, 0, -3, 10 gives 2.
  for (const auto& c : in.cycles) {
    const double net = number_of(c.net_profit).value_or(0.0);
    if (net > 0) break;
    if (net < 0) ++r.current_loss_streak;
  }

  // Looks at the ten newest closed cycles only. A loss must exceed 500, so exactly -500 does not
  // qualify, and it counts when at least three buys fall on its closing day or the day after. The
  // buys may be of any security, and the same buys can count for two losses.
  for (std::size_t i = 0; i < std::min<std::size_t>(10, in.cycles.size()); ++i) {
    const auto& c = in.cycles[i];
    const auto net = number_of(c.net_profit);
    if (!net || !(*net < -500.0) || !c.close_date) continue;
    const auto close = day_of(*c.close_date);
    if (!close) continue;
    int buys = 0;
    for (std::size_t k = 0; k < in.trades.size(); ++k) {
      if (in.trades[k].txn_type != "BUY" || !trade_days[k]) continue;
      const auto after = (*trade_days[k] - *close).count();
      if (after == 0 || after == 1) ++buys;
    }
    if (buys >= 3) ++r.revenge_trading_count;
  }
  r.negative_tag_count = in.negative_tags;

  // A ratio of 1.71, one revenge case, one tagged trade and a streak of two give 35 + 18 + 12 + 10
  // = 75, which is TILT.
  std::uint32_t points = 0;
  const double ratio = r.frequency_spike_ratio;
  if (ratio >= 2.5) {
    points += 50;
    r.warning_factors.push_back(fmt::format("近7日操作频次激增至平时的 {:.1f} 倍，存在过度交易倾向", ratio));
  } else if (ratio >= 1.6) {
    points += 35;
    r.warning_factors.push_back(fmt::format("近7日交易节奏偏快 (高于月度均值 {:.1f} 倍)", ratio));
  } else {
    // Even a calm frequency adds 15, so no score is lower than that.
    points += 15;
  }
  if (r.revenge_trading_count >= 2) {
    points += 30;
    r.warning_factors.emplace_back("检测到多次大额亏损后迅速重仓开仓，疑似报复性交易");
  } else if (r.revenge_trading_count == 1) {
    points += 18;
    r.warning_factors.emplace_back("存在亏损后急于回本的急躁买入动作");
  }
  if (r.negative_tag_count >= 3) {
    points += 25;
    r.warning_factors.push_back(
        fmt::format("已打标 {} 笔带冲动/追高/违规标签的交易流水", r.negative_tag_count));
  } else if (r.negative_tag_count >= 1) {
    points += 12;
    r.warning_factors.emplace_back("近期记录有冲动或偏离模式的交易标签");
  }
  if (r.current_loss_streak >= 4) {
    points += 20;
    r.warning_factors.push_back(
        fmt::format("当前正处于 {} 连亏逆境期，易引发报复心态", r.current_loss_streak));
  } else if (r.current_loss_streak >= 2) {
    points += 10;
    r.warning_factors.push_back(fmt::format("当前已连续 {} 笔亏损", r.current_loss_streak));
  }
  // The signals can add up to 50 + 30 + 25 + 20 = 125, hence the cap. The level is taken from the
  // uncapped sum, which gives the same result because 98 is already in the top level.
  r.score = std::min<std::uint32_t>(points, 98);
  const Level& level = level_of(points);
  r.level = level.level;
  r.level_label = level.label;
  r.suggestion = level.suggestion;
  return r;
}

}  // namespace

// Only the reads run inside the snapshot; scoring starts after it has ended, on copied rows.
Result<TiltIndexReport> compute_tilt_index(const DbPool& pool, std::optional<std::int64_t> platform_id,
                                           std::chrono::year_month_day fallback_day) {
  auto inputs = read_snapshot(pool, [&](sqlite::Connection& conn) { return read_inputs(conn, platform_id); });
  if (!inputs) return fail(std::move(inputs.error()));
  return score(*inputs, fallback_day);
}

std::chrono::year_month_day local_today() {
  // The day depends on the time zone of the process. The tm fields count years from 1900 and
  // months from 0, so March 2024 arrives as 124 and 2.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return std::chrono::year_month_day(std::chrono::year(local.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(local.tm_mday)));
}

}  // namespace vorlane
