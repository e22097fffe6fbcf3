/*
 * Reads and changes a platform's balance, records balance snapshots, and supplies the time parsing
 * and arithmetic that go with them. The SQL functions work on the caller's connection and open no
 * transaction themselves, so the two writes of set_platform_balance stand or fall together only
 * inside a transaction of the caller. balance_after_change computes a new balance without storing
 * it. Snapshot times are written through fund_time_text, which gives them one text form.
 */
#include "services/ledger/balance_snapshots.hpp"

#include <fmt/format.h>

#include "db/row.hpp"
#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

namespace {

struct BalanceRow {
  Decimal balance;
};

}  // namespace

// Stands outside the unnamed namespace because a specialisation must be declared in a namespace
// enclosing its template, and ahead of the read_first_row call that needs it.
template <>
inline constexpr auto kRecord<BalanceRow> = record<BalanceRow>("BalanceRow",
                                                               field("balance", &BalanceRow::balance));

Result<Decimal> read_platform_balance(sqlite::Connection& conn, std::int64_t platform_id) {
  auto stmt = ledger_sql::prepare_bound(conn, "SELECT balance FROM platforms WHERE id = ?", platform_id);
  if (!stmt) return fail(std::move(stmt.error()));
  auto row = read_first_row<BalanceRow>(*stmt);
  if (!row) return fail(std::move(row.error()));
  // A missing platform is an error of its own, never a balance of zero.
  if (!*row) return fail(AppError::not_found(fmt::format("平台 {}", platform_id)));
  return (*row)->balance;
}

Status insert_balance_snapshot(sqlite::Connection& conn, std::int64_t platform_id, const Decimal& balance,
                               const DateTime& occurred_at, const std::optional<std::string>& note) {
  return ledger_sql::run_bound(
      conn,
      "INSERT INTO platform_balance_snapshots (platform_id, balance, occurred_at, note) VALUES (?, ?, ?, ?)",
      platform_id, balance, fund_time_text(occurred_at), note);
}

Status set_platform_balance(sqlite::Connection& conn, const Clock& clock, std::int64_t platform_id,
                            const Decimal& balance, const DateTime& occurred_at,
                            const std::optional<std::string>& note) {
  // updated_at takes the clock's present time, while the snapshot below takes occurred_at, which
  // may lie in the past. A failed update returns before any snapshot is added.
  if (auto updated =
          ledger_sql::run_bound(conn, "UPDATE platforms SET balance = ?, updated_at = ? WHERE id = ?",
                                balance, now_cst_text(clock), platform_id);
      !updated) {
    return updated;
  }
  return insert_balance_snapshot(conn, platform_id, balance, occurred_at, note);
}

std::string fund_time_text(const DateTime& t) {
  // The ISO text has exactly the stored form's fraction rule; only the separator differs.
  std::string text = t.to_iso_text();
  // Index 10 is the separator after a ten-character date: "2024-05-06T09:30:00" becomes
  // "2024-05-06 09:30:00".
  text[10] = ' ';
  return text;
}

namespace {

// Exactly `width` ASCII digits at `pos`.
std::optional<unsigned> fixed_digits(std::string_view text, std::size_t pos, std::size_t width) {
  // This length test is what lets callers pass fixed positions without measuring the text first.
  if (pos + width > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// "YYYY-MM-DD" at the start of the text.
struct Day {
  int year;
  unsigned month;
  unsigned day;
};
std::optional<Day> read_day(std::string_view text) {
  const auto y = fixed_digits(text, 0, 4);
  const auto m = fixed_digits(text, 5, 2);
  const auto d = fixed_digits(text, 8, 2);
  // The digit tests must come first: once the day at 8 and 9 was read, the text has at least ten
  // characters and indexes 4 and 7 exist. Ranges are not checked here, so month 13 gets through to
  // DateTime::from_fields.
  if (!y || !m || !d || text[4] != '-' || text[7] != '-') return std::nullopt;
  return Day{static_cast<int>(*y), *m, *d};
}

// The nanoseconds of a fraction ".d" to ".ddddddddd" (1 to 9 digits); none for any other text.
std::optional<std::uint32_t> fraction_nanos(std::string_view fraction) {
  if (fraction.size() < 2 || fraction.size() > 10 || fraction[0] != '.') return std::nullopt;
  std::uint32_t nanos = 0;
  // Runs nine rounds whatever the length, counting missing digits as zero: ".5" gives 500000000
  // and ".123" gives 123000000. The largest result, 999999999, fits 32 bits.
  for (std::size_t i = 1; i < 10; ++i) {
    unsigned digit = 0;
    if (i < fraction.size()) {
      if (fraction[i] < '0' || fraction[i] > '9') return std::nullopt;
      digit = static_cast<unsigned>(fraction[i] - '0');
    }
    nanos = nanos * 10 + digit;
  }
  return nanos;
}

}  // namespace

Result<DateTime> parse_user_date_time(std::string_view text, DayBound bound) {
  const auto day = read_day(text);
  // "T" between date and time, with the fraction a stored time may have, is the form the
  // replies carry: a page sends a date-time back as it was given.
  const bool iso = text.size() >= 19 && text[10] == 'T';
  // The form with a space must be exactly 19 characters, so a fraction is accepted only behind
  // "T".
  const bool plain = text.size() == 19 && text[10] == ' ';
  if (day && (iso || plain) && text[13] == ':' && text[16] == ':') {
    const auto h = fixed_digits(text, 11, 2);
    const auto mi = fixed_digits(text, 14, 2);
    const auto s = fixed_digits(text, 17, 2);
    // What follows the seconds must be a complete fraction: ".25" gives 250000000, while a
    // trailing "Z" gives none and ends in the parse error.
    const auto nanos = text.size() == 19 ? std::optional<std::uint32_t>(0) : fraction_nanos(text.substr(19));
    if (h && mi && s && nanos) {
      if (auto t = DateTime::from_fields(day->year, day->month, day->day, *h, *mi, *s, *nanos)) return *t;
    }
  }
  if (day && text.size() == 10) {
    // `bound` matters only for a day without a time: "2024-05-06" becomes 23:59:59 for End and
    // 00:00:00 otherwise.
    const bool end = bound == DayBound::End;
    if (auto t = DateTime::from_fields(day->year, day->month, day->day, end ? 23 : 0, end ? 59 : 0,
                                       end ? 59 : 0)) {
      return *t;
    }
  }
  return fail(AppError::date_parse(std::string(text)));
}

DateTime now_cst_date_time(const Clock& clock) {
  return DateTime::from_local(now_cst(clock));
}

Result<Decimal> balance_after_change(const Decimal& balance, const Decimal& change) {
  auto sum = ledger_sql::checked(balance + change);
  if (!sum) return sum;
  const Decimal next = sum->round_dp(2);
  // Judged on the rounded sum, and only for a negative change: 10 - 15 is refused, but -50 + 20 =
  // -30 is accepted, so a balance already below zero can still be paid up in steps.
  if (next.is_negative() && change.is_negative()) return fail(AppError::invalid_argument("余额不足"));
  return next;
}

}  // namespace vorlane
