#include "services/pnl/pnl_recalculation.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "db/row.hpp"
#include "services/ledger/cycles.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/pnl/daily_pnl_replay.hpp"
#include "services/pnl/kept_books.hpp"

namespace vorlane {

using ledger_sql::prepare_bound;

namespace {

using Day = std::chrono::local_days;

class HeldLock {
 public:
  explicit HeldLock(RecalcLock* lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->lock();
  }
  ~HeldLock() {
    if (lock_ != nullptr) lock_->unlock();
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  RecalcLock* lock_;
};

Status progress(const PnlEnv& env, std::string_view phase, std::int64_t current, std::int64_t total,
                std::string_view message) {
  if (env.events == nullptr) return {};
  return emit_recalc_progress(*env.events, phase, current, total, message);
}

Result<std::vector<std::int64_t>> chosen_platforms(const PnlEnv& env, const RecalcRequest& request) {
  if (request.platform_id) return std::vector<std::int64_t>{*request.platform_id};
  return env.securities_pool().with_connection([](sqlite::Connection& conn) -> Result<std::vector<std::int64_t>> {
    auto stmt = conn.prepare("SELECT id FROM platforms ORDER BY id");
    if (!stmt) return fail(stmt.error());
    std::vector<std::int64_t> ids;
    for (;;) {
      auto step = stmt->step();
      if (!step) return fail(step.error());
      if (*step == sqlite::Step::Done) return ids;
      ids.push_back(stmt->column_i64(0));
    }
  });
}

// Each account's earliest transaction, fund-flow or balance-edit day (absent: no
// activity; an account opened with a balance has an edit of its opening day). The
// balance history is not read: it keeps the balances of flows since deleted. Texts that
// do not parse are ignored. An account with kept books has the day in them, which spares
// a scan of its whole ledger on every change.
Result<std::vector<std::optional<Day>>> first_activities(const PnlEnv& env, const std::vector<std::int64_t>& platforms) {
  return env.securities_pool().with_connection([&](sqlite::Connection& conn) -> Result<std::vector<std::optional<Day>>> {
    std::vector<std::optional<Day>> out;
    for (std::int64_t id : platforms) {
      auto kept = kept_first_activity(conn, id);
      if (!kept) return fail(kept.error());
      if (*kept) {
        out.push_back(*kept);
        continue;
      }
      auto read = ledger_first_activity(conn, id);
      if (!read) return fail(read.error());
      out.push_back(*read);
    }
    return out;
  });
}

bool is_weekday(Day day) {
  const std::chrono::weekday wd(day);
  return wd != std::chrono::Saturday && wd != std::chrono::Sunday;
}

// A weekend's entries count on the Monday after it (a deposit in its net inflow). A
// start on the Sunday or the Monday would put them in the book before the start, as if
// Friday had had them, and the rows would differ from those of a replay from an earlier
// day: the weekend before the start is replayed whole.
Day with_weekend_before(Day start) {
  for (int i = 0; i < 2 && !is_weekday(start - std::chrono::days(1)); ++i) start -= std::chrono::days(1);
  return start;
}

// The earliest day before `start` from which some account's series has a hole up to
// `start`: the day after its last row before `start` when a weekday lies between, or its
// first activity when it has no row before `start` although it was active. A run from a
// later day would leave those days without rows for good: an account opened after the
// series began, one whose rows went with its last activity, the weekday holidays that
// no settlement writes. Absent: no account has a hole.
Result<std::optional<Day>> first_unwritten_day(const PnlEnv& env, const std::vector<std::int64_t>& platforms,
                                               const std::vector<std::optional<Day>>& activities, Day start) {
  return env.securities_pool().with_connection([&](sqlite::Connection& conn) -> Result<std::optional<Day>> {
    // Along the (date, platform_id) key from the start backwards, to the account's last row.
    auto last_row = conn.prepare(
        "SELECT date FROM daily_pnl WHERE platform_id = ? AND date < ? ORDER BY date DESC LIMIT 1");
    if (!last_row) return fail(last_row.error());
    std::optional<Day> earliest;
    for (std::size_t i = 0; i < platforms.size(); ++i) {
      if (!activities[i] || *activities[i] >= start) continue;
      if (auto bound = ledger_sql::bind_all(*last_row, platforms[i], day_text(start)); !bound) {
        return fail(bound.error());
      }
      auto step = last_row->step();
      if (!step) return fail(step.error());
      std::optional<Day> from = activities[i];
      if (*step == sqlite::Step::Row) {
        if (auto last = parse_day_text(last_row->column_text(0))) from = std::max(*last + std::chrono::days(1), *from);
      }
      if (auto reset = last_row->reset(); !reset) return fail(reset.error());
      Day weekday = *from;
      while (weekday < start && !is_weekday(weekday)) weekday += std::chrono::days(1);
      if (weekday < start && (!earliest || *from < *earliest)) earliest = *from;
    }
    return earliest;
  });
}

// Every row of the accounts dated on or after `from` and before `until`.
Status remove_rows_before(const PnlEnv& env, const std::vector<std::int64_t>& platforms, Day from, Day until) {
  if (until <= from) return {};
  return env.securities_pool().transaction([&](sqlite::Connection& conn) -> Status {
    auto stmt = conn.prepare("DELETE FROM daily_pnl WHERE platform_id = ? AND date >= ? AND date < ?");
    if (!stmt) return fail(stmt.error());
    for (std::int64_t id : platforms) {
      if (auto done = ledger_sql::rerun_bound(*stmt, id, day_text(from), day_text(until)); !done) return done;
    }
    return {};
  });
}

// One optional date a query answers; texts that are not dates count as none.
Result<std::optional<Day>> query_day(const PnlEnv& env, std::string_view sql) {
  return env.securities_pool().with_connection([&](sqlite::Connection& conn) -> Result<std::optional<Day>> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (*step == sqlite::Step::Done || stmt->column_type(0) == sqlite::ColumnType::Null) return std::optional<Day>();
    return parse_day_text(stmt->column_text(0));
  });
}

// The first day no settlement has made final yet: the day after the last settled one,
// today at the latest (nothing settles a day before its close). Absent: no settlement
// has ever run, so no day is final, however long ago.
Result<std::optional<Day>> first_unsettled_day(const PnlEnv& env) {
  const Day today(today_cst(*env.clock));
  auto last = query_day(env, "SELECT MAX(trade_date) FROM market_settlement_log");
  if (!last) return fail(last.error());
  if (!*last) return std::optional<Day>();
  return std::optional<Day>(std::min(**last + std::chrono::days(1), today));
}

// The earliest day since which some of the accounts has rows a close arrived for after
// they were written.
Result<std::optional<Day>> earliest_due_day(const PnlEnv& env, const std::vector<std::int64_t>& platforms) {
  return env.securities_pool().with_connection([&](sqlite::Connection& conn) -> Result<std::optional<Day>> {
    auto stmt = conn.prepare("SELECT from_date FROM daily_pnl_due WHERE platform_id = ?");
    if (!stmt) return fail(stmt.error());
    std::optional<Day> earliest;
    for (std::int64_t id : platforms) {
      if (auto bound = ledger_sql::bind_all(*stmt, id); !bound) return fail(bound.error());
      auto step = stmt->step();
      if (!step) return fail(step.error());
      if (*step == sqlite::Step::Row) {
        if (auto day = parse_day_text(stmt->column_text(0)); day && (!earliest || *day < *earliest)) earliest = day;
      }
      if (auto reset = stmt->reset(); !reset) return fail(reset.error());
    }
    return earliest;
  });
}

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
  return ms.count() < 0 ? 0 : ms.count();
}

Result<RecalcOutcome> run_locked(const PnlEnv& env, const RecalcRequest& request, std::vector<std::int64_t> chosen,
                                 std::chrono::steady_clock::time_point started) {
  RecalcOutcome outcome;
  // A day no settlement has made final yet has every active account's row or none: a
  // change in one account rewrites the others' rows of those days beside its own, so
  // that the sums of a day never mix figures of different moments.
  std::size_t chosen_count = chosen.size();
  Day unsettled = request.end_date + std::chrono::days(1);
  bool none_settled = false;
  if (request.platform_id) {
    auto first = first_unsettled_day(env);
    if (!first) return fail(first.error());
    none_settled = !*first;
    if (none_settled || **first <= request.end_date) {
      auto all = chosen_platforms(env, RecalcRequest{std::nullopt, request.start_date, request.end_date});
      if (!all) return fail(all.error());
      if (*first) unsettled = **first;
      for (std::int64_t id : *all) {
        if (id != *request.platform_id) chosen.push_back(id);
      }
    }
  }
  const std::vector<std::int64_t>* platforms = &chosen;

  auto activities = first_activities(env, *platforms);
  if (!activities) return fail(activities.error());
  if (none_settled) {
    // Every day since the first activity of any account is still open.
    for (const auto& day : *activities) {
      if (day && *day < unsettled) unsettled = *day;
    }
  }
  std::optional<Day> earliest;
  for (std::size_t i = 0; i < chosen_count; ++i) {
    const auto& day = (*activities)[i];
    if (day && (!earliest || *day < *earliest)) earliest = day;
  }
  const std::vector<std::int64_t> chosen_only(platforms->begin(), platforms->begin() + static_cast<std::ptrdiff_t>(chosen_count));
  const std::vector<std::optional<Day>> chosen_activities(activities->begin(),
                                                          activities->begin() + static_cast<std::ptrdiff_t>(chosen_count));
  Day start = earliest && *earliest > request.start_date ? *earliest : request.start_date;
  if (earliest && start <= request.end_date) {
    auto hole = first_unwritten_day(env, chosen_only, chosen_activities, start);
    if (!hole) return fail(hole.error());
    if (*hole) start = **hole;
    // Rows valued without a close that has arrived since are written again.
    if (request.overwrite) {
      auto due = earliest_due_day(env, chosen_only);
      if (!due) return fail(due.error());
      if (*due && **due < start) start = std::max(**due, *earliest);
    }
  }
  start = with_weekend_before(start);
  // Each account's days begin at its own first activity (or the run's start, when that
  // is later): an account active later, or not at all, gets no rows before it, whether
  // it is replayed alone or with the others, so its series has the same days however
  // it was made. The accounts taken in for the unsettled days begin there.
  std::vector<Day> own_starts;
  for (std::size_t i = 0; i < activities->size(); ++i) {
    const auto& activity = (*activities)[i];
    Day own = activity ? std::max(start, with_weekend_before(*activity)) : request.end_date + std::chrono::days(1);
    if (i >= chosen_count) own = std::max(own, with_weekend_before(unsettled));
    own_starts.push_back(own);
  }
  // Rows of the range before an account's first activity belong to a ledger that no
  // longer has those days (the earliest row moved later, went to another account or was
  // deleted); no replay writes them, so an overwrite removes them.
  if (request.overwrite) {
    for (std::size_t i = 0; i < chosen_count; ++i) {
      const Day until = !earliest || start > request.end_date ? request.end_date + std::chrono::days(1)
                                                              : std::min(own_starts[i], request.end_date + std::chrono::days(1));
      if (auto removed = remove_rows_before(env, {(*platforms)[i]}, request.start_date, until); !removed) {
        return fail(removed.error());
      }
    }
  }
  if (!earliest || start > request.end_date) {
    outcome.elapsed_ms = elapsed_ms(started);
    return outcome;
  }

  std::vector<Day> days;
  for (Day d = start; d <= request.end_date; d += std::chrono::days(1)) {
    if (is_weekday(d)) days.push_back(d);
  }
  std::int64_t total = 0;
  for (const Day own : own_starts) {
    total += std::count_if(days.begin(), days.end(), [&](Day d) { return d >= own; });
  }
  if (auto sent = progress(env, "load", 0, total, "开始加载重算数据"); !sent) return fail(sent.error());

  RecalcRequest moved = request;
  moved.start_date = start;
  if (request.fetch_budget.count() > 0) moved.fetch_deadline = std::chrono::steady_clock::now() + request.fetch_budget;
  std::int64_t current = 0;
  std::int64_t sent_percent = -1;
  for (std::size_t p = 0; p < platforms->size(); ++p) {
    const std::int64_t platform_id = (*platforms)[p];
    const auto from = std::lower_bound(days.begin(), days.end(), own_starts[p]);
    if (from == days.end()) continue;
    RecalcRequest own = moved;
    own.start_date = std::max(start, own_starts[p]);
    auto statuses = replay_daily_pnl(env, own, platform_id, std::span<const Day>(&*from, static_cast<std::size_t>(days.end() - from)));
    if (!statuses) return fail(statuses.error());
    for (std::size_t k = 0; k < statuses->size(); ++k) {
      auto& status = (*statuses)[k];
      ++current;
      if (status.status == kRecalcSuccess) {
        ++outcome.success_count;
      } else if (status.status == kRecalcSkipped) {
        ++outcome.skipped_count;
      } else {
        ++outcome.fail_count;
      }
      // Every window evaluates every event: one per whole percent of the run and one for
      // each account's last day say as much as one per day, at a hundredth of the cost
      // when years of days are replayed.
      const std::int64_t percent = recalc_progress_percent(current, total);
      if (percent != sent_percent || k + 1 == statuses->size()) {
        sent_percent = percent;
        if (auto sent = progress(env, "replay", current, total,
                                 fmt::format("平台 {} 日期 {} {}", platform_id, status.date, status.status));
            !sent) {
          return fail(sent.error());
        }
      }
      outcome.details.push_back(std::move(status));
    }
  }
  outcome.elapsed_ms = elapsed_ms(started);
  if (auto sent = progress(env, "finish", total, total, "重算任务完成"); !sent) return fail(sent.error());
  return outcome;
}

}  // namespace

Result<RecalcOutcome> run_pnl_recalculation(const PnlEnv& env, const RecalcRequest& request) {
  if (request.start_date > request.end_date) {
    return fail(AppError::invalid_argument(std::string(kRecalcStartAfterEndMessage)));
  }
  const auto started = std::chrono::steady_clock::now();  // the wait for the lock counts
  HeldLock held(env.recalculation_lock);

  auto platforms = chosen_platforms(env, request);
  if (!platforms) return fail(platforms.error());
  RecalcOutcome outcome;
  if (platforms->empty()) return outcome;

  // A trading day has no row before its session opens: its figures would be the day
  // before's, counted as a day of their own.
  RecalcRequest clipped = request;
  if (env.unopened_today && clipped.end_date >= *env.unopened_today) {
    clipped.end_date = *env.unopened_today - std::chrono::days(1);
    if (request.overwrite) {
      for (std::int64_t id : *platforms) {
        if (auto removed = remove_rows_before(env, {id}, *env.unopened_today, *env.unopened_today + std::chrono::days(1));
            !removed) {
          return fail(removed.error());
        }
      }
    }
    if (clipped.start_date > clipped.end_date) {
      outcome.elapsed_ms = elapsed_ms(started);
      return outcome;
    }
  }
  return run_locked(env, clipped, *platforms, started);
}

Result<std::vector<std::pair<std::int64_t, std::chrono::local_days>>> due_recalculations(const DbPool& pool) {
  return pool.with_connection(
      [](sqlite::Connection& conn) -> Result<std::vector<std::pair<std::int64_t, std::chrono::local_days>>> {
        auto stmt = conn.prepare("SELECT platform_id, from_date FROM daily_pnl_due ORDER BY platform_id");
        if (!stmt) return fail(stmt.error());
        std::vector<std::pair<std::int64_t, std::chrono::local_days>> out;
        for (;;) {
          auto step = stmt->step();
          if (!step) return fail(step.error());
          if (*step == sqlite::Step::Done) return out;
          if (auto day = parse_day_text(stmt->column_text(1))) out.emplace_back(stmt->column_i64(0), *day);
        }
      });
}

Result<bool> active_account_behind_series(const DbPool& pool) {
  return pool.with_connection([](sqlite::Connection& conn) -> Result<bool> {
    auto stmt = conn.prepare(
        "SELECT 1 FROM platforms p WHERE COALESCE((SELECT MAX(d.date) FROM daily_pnl d WHERE d.platform_id = p.id), "
        "'') < COALESCE((SELECT MAX(date) FROM daily_pnl), '9999') AND (EXISTS (SELECT 1 FROM transactions t WHERE t.platform_id = p.id) OR EXISTS (SELECT 1 FROM "
        "platform_fund_flows f WHERE f.platform_id = p.id) OR EXISTS (SELECT 1 FROM platform_balance_edits e WHERE "
        "e.platform_id = p.id)) LIMIT 1");
    if (!stmt) return fail(stmt.error());
    auto step = stmt->step();
    if (!step) return fail(step.error());
    return *step == sqlite::Step::Row;
  });
}

}  // namespace vorlane
