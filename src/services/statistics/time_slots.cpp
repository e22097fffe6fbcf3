/*
 * Sorts ledger transactions into slots by their time of day and sums the profit of the trade
 * cycles behind them. One joined SELECT, narrowed by the checked bounds, is streamed row by row
 * into a tally per slot, and the tallies then become the reply's rows in table order. slot_index
 * makes the choice both for the tallies and for the public key lookup, so the two agree. Sums stay
 * unrounded until the reply is built, and a decimal failure fails the whole analysis.
 */
#include "services/statistics/time_slots.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <string>

#include "core/clock.hpp"
#include "db/row.hpp"
#include "services/analysis_dates.hpp"
#include "services/ledger/transaction_query.hpp"
#include "services/statistics/decimal_steps.hpp"

namespace vorlane {

namespace {

struct TimeSlotRow {
  std::string txn_date;
  std::string net_profit;
};

}  // namespace

template <>
inline constexpr auto kRecord<TimeSlotRow> = record<TimeSlotRow>(
    "TimeSlotRow", field("txn_date", &TimeSlotRow::txn_date), field("net_profit", &TimeSlotRow::net_profit));

namespace {

struct Slot {
  const char* key;
  const char* name;
  const char* from;  // inclusive
  const char* to;
  bool to_inclusive;
};

// The order is part of the contract: the reply lists the slots as they stand here, and the
// catch-all must stay last because slot_index never compares its null bounds. Where one slot ends
// as the next begins, the exclusive end hands the shared minute on, so 10:00 belongs to
// MORNING_MID.
constexpr std::array<Slot, 5> kSlots{{
    {"OPENING_RUSH", "早盘冲动期 (09:15-10:00)", "09:15", "10:00", false},
    {"MORNING_MID", "盘中平稳期 (10:00-11:30)", "10:00", "11:30", true},
    {"AFTERNOON_EARLY", "午后整理期 (13:00-14:30)", "13:00", "14:30", false},
    // The closing auction's trades are booked up to a few minutes after 15:00.
    {"CLOSING_RUSH", "尾盘博弈期 (14:30-15:00)", "14:30", "15:05", true},
    {"OTHER", "其他时段", nullptr, nullptr, false},
}};

// Zero-padded "HH:MM" texts sort like the times they name, so no parsing is needed. "2024-03-05
// 14:30:12" gives "14:30", which misses AFTERNOON_EARLY's exclusive end and lands in CLOSING_RUSH,
// index 3. A bare date has ten bytes and no colon, so it stays "UNKNOWN", which sorts after every
// upper bound and falls through to the last slot.
std::size_t slot_index(std::string_view txn_date) {
  std::string_view time = "UNKNOWN";
  if (txn_date.size() >= 16)
    time = txn_date.substr(11, 5);
  else if (txn_date.size() >= 5 && txn_date.find(':') != std::string_view::npos)
    time = txn_date.substr(0, 5);
  for (std::size_t i = 0; i + 1 < kSlots.size(); ++i) {
    const Slot& s = kSlots[i];
    if (time >= s.from && (s.to_inclusive ? time <= s.to : time < s.to)) return i;
  }
  return kSlots.size() - 1;
}

// The LEFT JOIN keeps transactions without a cycle. A cycle's whole net profit appears on each of
// its transactions: one buy and one sell of a +100 cycle add 100 each to their slots. WHERE 1=1
// lets every later condition start with AND.
constexpr std::string_view kSelect =
    "SELECT t.txn_date, t.txn_type, t.price, t.quantity, t.amount, COALESCE(tc.net_profit, '0.0') AS "
    "net_profit "
    "FROM transactions t LEFT JOIN trade_cycles tc ON t.cycle_id = tc.id WHERE 1=1";

// "YYYY-MM-DD" of the day after a checked bound.
std::string next_day(const std::string& day) {
  // Dereferenced without a test, so pass only a day that checked_query_days has accepted.
  const auto ymd = *parse_query_day(day);
  // Going through sys_days carries over month and year ends: "2024-02-29" becomes "2024-03-01".
  return format_date(std::chrono::year_month_day(std::chrono::sys_days(ymd) + std::chrono::days(1)));
}

}  // namespace

std::string_view time_slot_of(std::string_view txn_date) {
  return kSlots[slot_index(txn_date)].key;
}

Result<TimeSlotAnalysis> analyse_trading_time_slots(const DbPool& pool,
                                                    const std::optional<AnalysisQuery>& query) {
  auto bounds = checked_query_days(query);
  if (!bounds) return fail(std::move(bounds.error()));
  FilteredSelect select(kSelect);
  if (bounds->platform_id) select.append(" AND t.platform_id = ", *bounds->platform_id);
  // A text sorts after its own prefix, so "2024-03-05 09:15:00" is already past the bound
  // "2024-03-05".
  if (bounds->start_day) select.append(" AND t.txn_date >= ", *bounds->start_day);
  // Before the next day's first moment, so the end day's own trades count, as the
  // closed-cycle analyses count their end day.
  if (bounds->end_day) select.append(" AND t.txn_date < ", next_day(*bounds->end_day));
  select.append(" ORDER BY t.txn_date ASC");

  struct Tally {
    std::uint64_t trades = 0;
    std::uint64_t wins = 0;
    Decimal net;
  };
  std::array<Tally, kSlots.size()> tallies{};
  bool overflow = false;
  auto read = pool.with_connection([&](sqlite::Connection& conn) -> Status {
    auto stmt = select.prepare(conn);
    if (!stmt) return fail(std::move(stmt.error()));
    std::optional<std::vector<int>> at;
    for (;;) {
      auto step = stmt->step();
      if (!step) return fail(std::move(step.error()));
      if (*step == sqlite::Step::Done) return {};
      // The columns are located once, at the first row, and reused for the rest.
      if (!at) at = row_detail::located_columns<TimeSlotRow>(*stmt);
      auto row = row_detail::decode_located<TimeSlotRow>(*stmt, *at);
      if (!row) return fail(row.error().to_app_error());
      // A profit that does not parse counts as zero, but its transaction is still tallied.
      const Decimal net = Decimal::parse(row->net_profit).value_or(Decimal());
      Tally& t = tallies[slot_index(row->txn_date)];
      ++t.trades;
      if (net.signum() > 0) ++t.wins;
      auto sum = t.net + net;
      if (sum)
        t.net = *sum;
      else
        overflow = true;
    }
  });
  if (!read) return fail(std::move(read.error()));
  if (overflow) return fail(AppError::analysis("decimal overflow"));

  DecimalSteps steps;
  TimeSlotAnalysis out;
  // Both start at zero, so only a loss names a worst slot and only a gain a best one;
  // ties keep the earlier slot.
  Decimal worst_net;
  Decimal best_net;
  for (std::size_t i = 0; i < kSlots.size(); ++i) {
    const Tally& t = tallies[i];
    TimeSlotStats s;
    s.slot_key = kSlots[i].key;
    s.slot_name = kSlots[i].name;
    s.trade_count = t.trades;
    s.win_count = t.wins;
    // An empty slot still gets its row; skipping this block avoids dividing by zero.
    if (t.trades > 0) {
      // A whole percentage: 2 wins in 3 trades give 67.
      s.win_rate = std::round(static_cast<double>(t.wins) / static_cast<double>(t.trades) * 100.0);
      s.expectancy = steps.quotient(t.net, Decimal::from_u64(t.trades), 2);
    }
    s.net_pnl = t.net.round_dp(2);
    // Compared before rounding, so a loss below half a cent can still name the slot.
    if (t.net < worst_net) {
      worst_net = t.net;
      out.worst_loss_slot = s.slot_name;
    }
    if (t.net > best_net) {
      best_net = t.net;
      out.best_profit_slot = s.slot_name;
    }
    out.slots.push_back(std::move(s));
  }
  if (out.worst_loss_slot) {
    out.advice = "统计显示在【" + *out.worst_loss_slot + "】亏损最严重 (累计 " + worst_net.to_string() +
                 ")，建议该时段严控手痒，减少追单。";
  } else {
    out.advice = "各时段交易表现较为均衡，建议继续遵循既定策略规则执行。";
  }
  if (auto ok = steps.status(); !ok) return fail(std::move(ok.error()));
  return out;
}

}  // namespace vorlane
