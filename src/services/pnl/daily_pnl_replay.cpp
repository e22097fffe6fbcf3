#include "services/pnl/daily_pnl_replay.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "db/row.hpp"
#include "domain/models/trade_cycle.hpp"
#include "services/ledger/cycles.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

using ledger_sql::prepare_bound;
using ledger_sql::rerun_bound;

namespace {

using Day = std::chrono::local_days;

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

Result<Decimal> exact(const DecimalResult& value) {
  if (!value) return fail(AppError::analysis("daily P&L figure out of range: " + value.error().message));
  return *value;
}

Result<Decimal> round6(const DecimalResult& value) {
  auto v = exact(value);
  if (!v) return v;
  return v->round_dp(6);
}

Status add_shares(std::int64_t& held, std::int64_t delta, bool sell) {
  std::int64_t next = 0;
  const bool overflow = sell ? __builtin_sub_overflow(held, delta, &next) : __builtin_add_overflow(held, delta, &next);
  if (overflow) return fail(AppError::analysis("daily P&L share count out of range"));
  held = next;
  return {};
}

template <class Row, class Fn>
Result<std::vector<Row>> load_rows(const PnlEnv& env, std::string_view sql, Fn&& bind) {
  return env.securities_pool().with_connection([&](sqlite::Connection& conn) -> Result<std::vector<Row>> {
    auto stmt = bind(conn, sql);
    if (!stmt) return fail(stmt.error());
    return read_rows<Row>(*stmt);
  });
}

// One dated entry of the walk, pointing into the loaded rows.
template <class Row>
struct Dated {
  Day day;
  const Row* row;
};

// Dates in ascending order, each date's entries in loaded order.
template <class Row, class DayOf>
std::vector<Dated<Row>> by_day(const std::vector<Row>& rows, DayOf&& day_of) {
  std::vector<Dated<Row>> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    if (auto d = day_of(r)) out.push_back(Dated<Row>{*d, &r});
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.day < b.day; });
  return out;
}

struct Carry {
  Decimal total_asset;
  Decimal total_profit;
  Decimal net_value;
};

// The range a security's stored closes lack, from its first trade in the range up to
// the end, or to the day before today when the end is today or later (today's close
// comes from the settlement and the end-date step below). Nothing stored, or a gap of
// more than a holiday's length before the first stored close: the whole range; else
// the weekdays after the last stored close. Absent: nothing is missing.
constexpr std::chrono::days kHolidayGap{10};

Result<std::optional<std::pair<Day, Day>>> missing_range(const PnlEnv& env, std::int64_t security_id, Day first,
                                                         Day end) {
  const Day today(today_cst(*env.clock));
  if (end >= today) end = today - std::chrono::days(1);
  if (first > end) return std::optional<std::pair<Day, Day>>();
  return env.securities_pool().with_connection(
      [&](sqlite::Connection& conn) -> Result<std::optional<std::pair<Day, Day>>> {
        auto stmt = prepare_bound(conn,
                                  "SELECT MIN(trade_date), MAX(trade_date) FROM quotes WHERE security_id = ? AND "
                                  "trade_date >= ? AND trade_date <= ?",
                                  security_id, day_text(first), day_text(end));
        if (!stmt) return fail(stmt.error());
        auto step = stmt->step();
        if (!step) return fail(step.error());
        std::optional<Day> low, high;
        if (*step == sqlite::Step::Row && stmt->column_type(0) != sqlite::ColumnType::Null) {
          low = parse_day_text(stmt->column_text(0));
          high = parse_day_text(stmt->column_text(1));
        }
        if (!low || !high || *low - first > kHolidayGap) return std::optional(std::pair{first, end});
        for (Day d = *high + std::chrono::days(1); d <= end; d += std::chrono::days(1)) {
          const std::chrono::weekday wd(d);
          if (wd != std::chrono::Saturday && wd != std::chrono::Sunday) return std::optional(std::pair{d, end});
        }
        return std::optional<std::pair<Day, Day>>();
      });
}

// Steps 3 and 4: the history fetch of each security, then the end-date closes from
// live prices refreshed on the end date after the close. `first_trades`: each
// security's first trade day of the account.
Status complete_quotes(const PnlEnv& env, const RecalcRequest& request, const std::map<std::int64_t, Day>& first_trades,
                       const std::string& start_text, const std::string& end_text) {
  if (env.quote_history != nullptr && request.quotes != HistoryFetch::None) {
    for (const auto& [id, first_trade] : first_trades) {
      std::string from = start_text, to = end_text;
      bool force = request.overwrite;
      if (request.quotes == HistoryFetch::Gaps) {
        auto gap = missing_range(env, id, std::max(first_trade, request.start_date), request.end_date);
        if (!gap) return fail(gap.error());
        if (!*gap) continue;
        from = day_text((*gap)->first);
        to = day_text((*gap)->second);
        force = true;  // the gap is known to be missing
      }
      auto timeout = kHistoryRequestTimeout;
      if (request.fetch_deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*request.fetch_deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          env.log(fmt::format("补齐重算区间行情失败，security_id={}, start={}, end={}: {}", id, from, to,
                              "本次重算的行情请求时限已用完"));
          continue;
        }
        timeout = std::min(timeout, left);
      }
      auto ensured = env.quote_history->ensure_quote_history(env.securities_pool(), id, from, to, force, timeout);
      if (!ensured) {
        env.log(fmt::format("补齐重算区间行情失败，security_id={}, start={}, end={}: {}", id, from, to,
                            format_app_error(ensured.error())));
      }
    }
  }
  std::set<std::int64_t> securities;
  for (const auto& entry : first_trades) securities.insert(entry.first);
  constexpr auto kAfterClose = std::chrono::hours(15) + std::chrono::minutes(30);
  std::vector<QuoteRowItem> taken;
  for (std::int64_t id : securities) {
    auto item = env.securities_pool().with_connection([&](sqlite::Connection& conn) -> Result<std::optional<QuoteRowItem>> {
      auto has_close =
          prepare_bound(conn, "SELECT 1 FROM quotes WHERE security_id = ? AND trade_date = ? LIMIT 1", id, end_text);
      if (!has_close) return fail(has_close.error());
      auto found = has_close->step();
      if (!found) return fail(found.error());
      if (*found == sqlite::Step::Row) return std::optional<QuoteRowItem>();
      auto stmt = prepare_bound(conn, "SELECT id, current_price, prev_close, updated_at FROM securities WHERE id = ?", id);
      if (!stmt) return fail(stmt.error());
      auto row = read_first_row<EndDatePriceRow>(*stmt);
      if (!row) return fail(row.error());
      if (!*row || !(*row)->updated_at || (*row)->current_price.signum() <= 0) return std::optional<QuoteRowItem>();
      const auto refreshed = parse_date_time_text(*(*row)->updated_at);
      if (!refreshed || day_text(refreshed->day()) != end_text || refreshed->time_of_day() < kAfterClose) {
        return std::optional<QuoteRowItem>();
      }
      return std::optional<QuoteRowItem>(QuoteRowItem{(*row)->current_price, id, (*row)->prev_close});
    });
    if (!item) return fail(item.error());
    if (*item) taken.push_back(**item);
  }
  if (taken.empty()) return {};
  return upsert_quote_row(env.securities_pool(), end_text, taken);
}

}  // namespace

Decimal fund_flow_cash_delta(std::string_view flow_type, const Decimal& amount) {
  const std::string type = ascii_upper(flow_type);
  if (type == "DEPOSIT" || type == "INTEREST" || type == "DIVIDEND" || type == "OTHERINCOME" ||
      type == "OTHER_INCOME") {
    return amount;
  }
  if (type == "WITHDRAW" || type == "TAX" || type == "OTHEREXPENSE" || type == "OTHER_EXPENSE") return amount.neg();
  return Decimal();
}

Status apply_transaction_to_book(PnlBook& book, const ReplayTradeRow& trade) {
  const std::string type = ascii_upper(trade.txn_type);
  std::optional<bool> sell;  // set when the shares move
  DecimalResult cash = book.cash;
  if (type == "BUY") {
    cash = book.cash - trade.amount;
    sell = false;
  } else if (type == "SELL") {
    cash = book.cash + trade.amount;
    sell = true;
  } else if (type == "DIVIDEND") {
    cash = book.cash + trade.amount;
  } else if (type == "DIVIDENDSTOCK" || type == "DIVIDEND_STOCK") {
    sell = false;
  } else {
    return {};
  }
  auto next = round6(cash);
  if (!next) return fail(next.error());
  book.cash = *next;
  if (!sell) return {};
  auto it = book.holdings.try_emplace(trade.security_id, 0).first;
  if (auto moved = add_shares(it->second, trade.quantity, *sell); !moved) return moved;
  if (it->second < 1) book.holdings.erase(it);
  return {};
}

Result<Decimal> holdings_market_value(const PnlBook& book) {
  Decimal sum;
  for (const auto& [security_id, quantity] : book.holdings) {
    if (quantity <= 0) continue;
    const auto close = book.closes.find(security_id);
    if (close == book.closes.end()) continue;
    auto next = round6(sum + close->second * Decimal::from_i64(quantity));
    if (!next) return next;
    sum = *next;
  }
  return sum;
}

Result<std::vector<RecalcStatus>> replay_daily_pnl(const PnlEnv& env, const RecalcRequest& request,
                                                   std::int64_t platform_id, std::span<const Day> days) {
  const std::string start_text = day_text(request.start_date);
  const std::string end_text = day_text(request.end_date);
  // Stored date-times compare against it as text.
  const std::string end_bound = end_text + " 23:59:59";

  // 1. Of the row before the start, only the total profit and the net value.
  auto baseline = env.securities_pool().with_connection([&](sqlite::Connection& conn) -> Result<std::optional<PnlBaselineRow>> {
    auto stmt = prepare_bound(conn,
                              "SELECT date, total_asset, total_profit, net_value FROM daily_pnl WHERE platform_id = ? "
                              "AND date < ? ORDER BY date DESC LIMIT 1",
                              platform_id, start_text);
    if (!stmt) return fail(stmt.error());
    return read_first_row<PnlBaselineRow>(*stmt);
  });
  if (!baseline) return fail(baseline.error());

  // 2. Every transaction of the account up to the end, oldest first.
  auto trades = load_rows<ReplayTradeRow>(
      env,
      "SELECT txn_date, security_id, txn_type, quantity, amount FROM transactions WHERE platform_id = ? AND "
      "txn_date <= ? ORDER BY txn_date ASC, id ASC",
      [&](sqlite::Connection& conn, std::string_view sql) { return prepare_bound(conn, sql, platform_id, end_bound); });
  if (!trades) return fail(trades.error());

  // 3, 4. The quotes of the account's securities.
  std::map<std::int64_t, Day> first_trades;  // loaded oldest first
  for (const auto& t : *trades) first_trades.try_emplace(t.security_id, t.txn_date.day());
  if (auto completed = complete_quotes(env, request, first_trades, start_text, end_text); !completed) {
    return fail(completed.error());
  }

  // 5. Fund flows.
  auto flows = load_rows<ReplayFundFlowRow>(
      env,
      "SELECT occurred_at, flow_type, amount FROM platform_fund_flows WHERE platform_id = ? AND occurred_at <= ? "
      "ORDER BY occurred_at ASC, id ASC",
      [&](sqlite::Connection& conn, std::string_view sql) { return prepare_bound(conn, sql, platform_id, end_bound); });
  if (!flows) return fail(flows.error());

  // 6. Closes up to the end. Only securities the account traded by the end can ever be
  // held, so the closes of the others are not read; read security by security along
  // the key (a date holds one close per security) and put in date order below.
  auto quotes = load_rows<ReplayCloseRow>(
      env,
      "SELECT trade_date, security_id, close FROM quotes WHERE security_id IN (SELECT DISTINCT security_id FROM "
      "transactions WHERE platform_id = ? AND txn_date <= ?) AND trade_date <= ?",
      [&](sqlite::Connection& conn, std::string_view sql) {
        return prepare_bound(conn, sql, platform_id, end_bound, end_text);
      });
  if (!quotes) return fail(quotes.error());

  // 7. The rows already stored in the range, read in both modes.
  auto existing_rows = load_rows<PnlBaselineRow>(
      env,
      "SELECT date, total_asset, total_profit, net_value FROM daily_pnl WHERE platform_id = ? AND date >= ? AND "
      "date <= ? ORDER BY date ASC",
      [&](sqlite::Connection& conn, std::string_view sql) {
        return prepare_bound(conn, sql, platform_id, start_text, end_text);
      });
  if (!existing_rows) return fail(existing_rows.error());
  std::map<Day, Carry> existing;
  for (const auto& r : *existing_rows) {
    if (auto d = parse_day_text(r.date)) existing[*d] = Carry{r.total_asset, r.total_profit, r.net_value};
  }

  // 8. By calendar date.
  const auto quote_days = by_day(*quotes, [](const ReplayCloseRow& r) { return parse_day_text(r.trade_date); });
  const auto trade_days =
      by_day(*trades, [](const ReplayTradeRow& r) { return std::optional<Day>(r.txn_date.day()); });
  const auto flow_days =
      by_day(*flows, [](const ReplayFundFlowRow& r) { return std::optional<Day>(r.occurred_at.day()); });
  std::size_t qi = 0, ti = 0, fi = 0;

  PnlBook book;
  Decimal net_inflow;
  auto apply_quotes_before = [&](Day bound, bool inclusive) {
    for (; qi < quote_days.size() && (quote_days[qi].day < bound || (inclusive && quote_days[qi].day == bound)); ++qi) {
      book.closes[quote_days[qi].row->security_id] = quote_days[qi].row->close;
    }
  };
  auto apply_trades_of = [&](Day day) -> Status {
    for (; ti < trade_days.size() && trade_days[ti].day == day; ++ti) {
      if (auto applied = apply_transaction_to_book(book, *trade_days[ti].row); !applied) return applied;
    }
    return {};
  };
  auto apply_flow = [&](const ReplayFundFlowRow& f, bool count_inflow) -> Status {
    auto cash = round6(book.cash + fund_flow_cash_delta(f.flow_type, f.amount));
    if (!cash) return fail(cash.error());
    book.cash = *cash;
    if (!count_inflow) return {};
    const std::string type = ascii_upper(f.flow_type);
    DecimalResult inflow = net_inflow;
    if (type == "DEPOSIT") inflow = net_inflow + f.amount;
    if (type == "WITHDRAW") inflow = net_inflow - f.amount;
    auto next = round6(inflow);
    if (!next) return fail(next.error());
    net_inflow = *next;
    return {};
  };
  // Every entry dated up to `day` (inclusive) not applied yet, date by date.
  auto apply_through = [&](Day day) -> Status {
    for (;;) {
      std::optional<Day> next;
      if (qi < quote_days.size()) next = quote_days[qi].day;
      if (ti < trade_days.size() && (!next || trade_days[ti].day < *next)) next = trade_days[ti].day;
      if (fi < flow_days.size() && (!next || flow_days[fi].day < *next)) next = flow_days[fi].day;
      if (!next || *next > day) return {};
      apply_quotes_before(*next, true);
      if (auto t = apply_trades_of(*next); !t) return t;
      for (; fi < flow_days.size() && flow_days[fi].day == *next; ++fi) {
        if (auto f = apply_flow(*flow_days[fi].row, true); !f) return f;
      }
    }
  };

  // 9. The book up to the start: the closes, then the trades, then the flows.
  apply_quotes_before(request.start_date, false);
  for (; ti < trade_days.size() && trade_days[ti].day < request.start_date; ++ti) {
    if (auto applied = apply_transaction_to_book(book, *trade_days[ti].row); !applied) return fail(applied.error());
  }
  for (; fi < flow_days.size() && flow_days[fi].day < request.start_date; ++fi) {
    if (auto applied = apply_flow(*flow_days[fi].row, false); !applied) return fail(applied.error());
  }
  Carry carry{Decimal(), Decimal(), Decimal::from_i64(1)};
  if (*baseline) {
    carry.total_profit = (*baseline)->total_profit;
    carry.net_value = (*baseline)->net_value;
  }
  {
    auto market = holdings_market_value(book);
    if (!market) return fail(market.error());
    auto asset = round6(book.cash + *market);
    if (!asset) return fail(asset.error());
    carry.total_asset = *asset;
  }

  // 10. The days, all written in one transaction.
  std::vector<RecalcStatus> statuses;
  statuses.reserve(days.size());
  const Decimal half = *Decimal::parse("0.5");
  const Decimal one = Decimal::from_i64(1);
  auto walked = env.securities_pool().transaction([&](sqlite::Connection& conn) -> Status {
    auto insert = conn.prepare(
        "INSERT INTO daily_pnl (date, platform_id, total_asset, net_inflow, daily_profit, total_profit, "
        "daily_return_rate, net_value, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(date, platform_id) "
        "DO UPDATE SET total_asset = excluded.total_asset, net_inflow = excluded.net_inflow, daily_profit = "
        "excluded.daily_profit, total_profit = excluded.total_profit, daily_return_rate = excluded.daily_return_rate, "
        "net_value = excluded.net_value, updated_at = excluded.updated_at");
    if (!insert) return fail(insert.error());
    for (const Day day : days) {
      const std::string date = day_text(day);
      net_inflow = Decimal();
      if (auto applied = apply_through(day); !applied) return applied;

      if (!request.overwrite) {
        if (auto kept = existing.find(day); kept != existing.end()) {
          carry = kept->second;
          statuses.push_back(RecalcStatus{date, platform_id, std::string(kRecalcSkipped), "已有快照，按仅补缺失模式跳过"});
          continue;
        }
      }

      auto market = holdings_market_value(book);
      if (!market) return fail(market.error());
      auto total_asset = round6(book.cash + *market);
      if (!total_asset) return fail(total_asset.error());
      auto daily_profit = round6(*total_asset - carry.total_asset - net_inflow);
      if (!daily_profit) return fail(daily_profit.error());
      auto base = round6(carry.total_asset + net_inflow * half);
      if (!base) return fail(base.error());
      Decimal rate;
      if (base->signum() > 0) {
        auto r = exact(*daily_profit / *base);
        if (!r) return fail(r.error());
        rate = r->round_dp(10);
      }
      auto net_value = exact(carry.net_value * (one + rate));
      if (!net_value) return fail(net_value.error());
      auto total_profit = round6(carry.total_profit + *daily_profit);
      if (!total_profit) return fail(total_profit.error());
      const Decimal nv = net_value->round_dp(10);

      auto written = rerun_bound(*insert, date, platform_id, *total_asset, net_inflow, *daily_profit, *total_profit,
                                 rate, nv, now_cst_text(*env.clock));
      if (!written) {
        // The day's message is the SQL layer's own wording of what went wrong.
        const auto& cause = written.error().detail();
        statuses.push_back(RecalcStatus{date, platform_id, std::string(kRecalcFailed),
                                        cause.empty() ? format_app_error(written.error()) : cause});
        continue;
      }
      carry = Carry{*total_asset, *total_profit, nv};
      statuses.push_back(RecalcStatus{date, platform_id, std::string(kRecalcSuccess), "计算并写入成功"});
    }
    return {};
  });
  if (!walked) return fail(walked.error());
  return statuses;
}

}  // namespace vorlane
