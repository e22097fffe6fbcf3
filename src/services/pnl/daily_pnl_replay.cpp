#include "services/pnl/daily_pnl_replay.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "db/row.hpp"
#include "db/unicode_text.hpp"
#include "domain/models/trade_cycle.hpp"
#include "services/ledger/cycles.hpp"
#include "services/ledger/balance_snapshots.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/pnl/close_series.hpp"
#include "services/pnl/close_series_cache.hpp"
#include "services/pnl/day_return.hpp"
#include "services/pnl/kept_books.hpp"
#include "services/quote_history/kline_history.hpp"

namespace vorlane {

using ledger_sql::prepare_bound;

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

// The cash after one move, to the fen as the ledger keeps the stored balance: a flow of
// 1.005 leaves 381.00 there, and the rows must carry the same cash on every day.
Result<Decimal> round_cash(const DecimalResult& value) {
  auto v = exact(value);
  if (!v) return v;
  return v->round_dp(2);
}

// Whether no weekday of the day's month comes after it.
bool last_weekday_of_month(Day day) {
  Day next = day + std::chrono::days(1);
  while (std::chrono::weekday(next) == std::chrono::Saturday || std::chrono::weekday(next) == std::chrono::Sunday) {
    next += std::chrono::days(1);
  }
  return std::chrono::year_month_day(next).month() != std::chrono::year_month_day(day).month();
}

// What a transaction does to the book, from its type text.
enum class BookMove { None, Buy, Sell, Dividend, StockDividend };

BookMove book_move(std::string_view txn_type) {
  const std::string type = ascii_upper(txn_type);
  if (type == "BUY") return BookMove::Buy;
  if (type == "SELL") return BookMove::Sell;
  if (type == "DIVIDEND") return BookMove::Dividend;
  if (type == "DIVIDENDSTOCK" || type == "DIVIDEND_STOCK") return BookMove::StockDividend;
  return BookMove::None;
}

bool moves_shares(BookMove move) {
  return move == BookMove::Buy || move == BookMove::Sell || move == BookMove::StockDividend;
}

Status move_cash(Decimal& cash, BookMove move, const Decimal& amount) {
  DecimalResult next = cash;
  if (move == BookMove::Buy) next = cash - amount;
  if (move == BookMove::Sell || move == BookMove::Dividend) next = cash + amount;
  auto rounded = round_cash(next);
  if (!rounded) return fail(rounded.error());
  cash = *rounded;
  return {};
}

// The shares after the move; the caller drops a holding left below 1.
Status move_shares(std::int64_t& held, BookMove move, std::int64_t quantity) {
  std::int64_t next = 0;
  const bool overflow = move == BookMove::Sell ? __builtin_sub_overflow(held, quantity, &next)
                                               : __builtin_add_overflow(held, quantity, &next);
  if (overflow) return fail(AppError::analysis("daily P&L share count out of range"));
  held = next;
  return {};
}

// The shares of one security after a trade; a holding below 1 share is gone (0).
Status shares_after(std::int64_t& shares, BookMove move, std::int64_t quantity) {
  if (!moves_shares(move)) return {};
  if (auto moved = move_shares(shares, move, quantity); !moved) return moved;
  if (shares < 1) shares = 0;
  return {};
}

// One holding added to a market value being summed: rounded after each addition.
Status add_holding_value(Decimal& sum, const Decimal& close, std::int64_t quantity) {
  auto next = round6(sum + close * Decimal::from_i64(quantity));
  if (!next) return fail(next.error());
  sum = *next;
  return {};
}

// The market value summed as add_holding_value sums it, in plain integers: while every
// close is non-negative with at most 6 places and no product or sum leaves the 96-bit
// mantissa, each rounding to 6 places there keeps the value as it is, so the sum is
// exact and its scale the largest of its terms'. Anything else has no value here and
// is summed with the decimal steps.
class ExactSum {
 public:
  void add(const Decimal& close, std::int64_t quantity) {
    if (!ok_) return;
    const unsigned scale = close.scale();
    if (close.is_negative() || scale > 6 || close.mantissa() > std::numeric_limits<std::uint64_t>::max()) {
      ok_ = false;
      return;
    }
    // Below 2^64 times below 2^63: no overflow of the 128 bits.
    const unsigned __int128 product = close.mantissa() * static_cast<unsigned __int128>(quantity);
    if (product >= kMantissaLimit) {
      ok_ = false;
      return;
    }
    sum_ += product * kPow10[6 - scale];
    if (sum_ >= kMantissaLimit) {
      ok_ = false;
      return;
    }
    max_scale_ = std::max(max_scale_, scale);
  }

  std::optional<Decimal> value() const {
    if (!ok_) return std::nullopt;
    auto sum = Decimal::from_parts(sum_ / kPow10[6 - max_scale_], max_scale_, false);
    if (!sum) return std::nullopt;
    return *sum;
  }

 private:
  static constexpr unsigned __int128 kMantissaLimit = static_cast<unsigned __int128>(1) << 96;
  static constexpr std::array<std::uint32_t, 7> kPow10{1, 10, 100, 1'000, 10'000, 100'000, 1'000'000};
  unsigned __int128 sum_ = 0;
  unsigned max_scale_ = 0;
  bool ok_ = true;
};

// One day's row through the prepared upsert: date, account, the six figures in column
// order, the time stamp. The texts are bound without a copy, as they outlive the write.
Status write_day(sqlite::Statement& insert, const std::string& date, std::int64_t platform_id,
                 const std::array<Decimal, 6>& figures, const std::string& stamp) {
  std::array<std::string, 6> texts;
  for (std::size_t i = 0; i < figures.size(); ++i) texts[i] = figures[i].to_string();
  if (auto reset = insert.reset(); !reset) return reset;
  Status bound = insert.bind_text_unowned(1, date);
  if (bound) bound = insert.bind_i64(2, platform_id);
  for (std::size_t i = 0; bound && i < texts.size(); ++i) bound = insert.bind_text_unowned(static_cast<int>(i) + 3, texts[i]);
  if (bound) bound = insert.bind_text_unowned(9, stamp);
  if (!bound) return bound;
  return insert.run();
}

// A statement prepared once, reset and bound for its next use.
template <class... Args>
Status rebind(sqlite::Statement& stmt, const Args&... args) {
  if (auto reset = stmt.reset(); !reset) return reset;
  return ledger_sql::bind_all(stmt, args...);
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
  for (const auto& r : rows) out.push_back(Dated<Row>{day_of(r), &r});
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.day < b.day; });
  return out;
}

struct Carry {
  Decimal total_asset;
  Decimal total_profit;
  Decimal net_value;
};

// A stretch of days, both ends included.
struct DaySpan {
  Day first;
  Day last;
};

// The closes of one security the walk can use, oldest first. A close matters only on
// the days the security is held, so only those spans are read: for each, the last close
// on or before its first day and every close after it up to its last day. Rows whose
// trade_date is not a date are left out.
//
// A stored close that does not decode fails the account, but only once the history
// fetch had its chance to rewrite the security's closes: until then its day stands in
// the list (with no value) and the error waits in bad_close.
struct SecurityCloses {
  std::int64_t security_id = 0;
  std::vector<DaySpan> held;
  std::vector<DatedClose> closes;
  std::optional<AppError> bad_close;
};

// Where a security stands in the list, by its id (the list is in ascending id order and
// holds every security the account traded).
std::size_t security_index(const std::vector<SecurityCloses>& securities, std::int64_t security_id) {
  return static_cast<std::size_t>(
      std::lower_bound(securities.begin(), securities.end(), security_id,
                       [](const SecurityCloses& s, std::int64_t id) { return s.security_id < id; }) -
      securities.begin());
}

// The spans of days each security is held at a valuation, clipped to [first_valued,
// last_valued], from the trades by day: the walk values the book the day before the
// start and on each listed day after that day's trades, and between two trade days of
// a security its shares stand still. `opening`: the shares (by index) before the first
// of the trades, those of the book the replay starts from.
void note_held_spans(const std::vector<Dated<ReplayTradeRow>>& trade_days, std::vector<SecurityCloses>& securities,
                     const std::vector<std::int64_t>& opening, Day first_valued, Day last_valued) {
  std::vector<std::int64_t> shares = opening;
  std::vector<std::optional<Day>> held_since(securities.size());
  for (std::size_t i = 0; i < securities.size(); ++i) {
    if (shares[i] >= 1) held_since[i] = first_valued;
  }
  // A share count beyond its range fails the walk there; the security counts as held.
  std::vector<bool> unknown(securities.size(), false);
  auto add_span = [&](std::size_t i, Day first, Day last) {
    first = std::max(first, first_valued);
    last = std::min(last, last_valued);
    if (first <= last) securities[i].held.push_back(DaySpan{first, last});
  };
  std::vector<std::size_t> touched;
  for (std::size_t k = 0; k < trade_days.size();) {
    const Day day = trade_days[k].day;
    touched.clear();
    for (; k < trade_days.size() && trade_days[k].day == day; ++k) {
      const ReplayTradeRow& t = *trade_days[k].row;
      const std::size_t i = security_index(securities, t.security_id);
      if (unknown[i]) continue;
      if (!shares_after(shares[i], book_move(t.txn_type), t.quantity)) unknown[i] = true;
      touched.push_back(i);
    }
    for (std::size_t i : touched) {
      const bool holds = unknown[i] || shares[i] >= 1;
      if (holds && !held_since[i]) held_since[i] = day;
      if (!holds && held_since[i]) {
        add_span(i, *held_since[i], day - std::chrono::days(1));
        held_since[i].reset();
      }
    }
  }
  for (std::size_t i = 0; i < securities.size(); ++i) {
    if (held_since[i]) add_span(i, *held_since[i], last_valued);
  }
}

// Dates read in order, as the closes of a security come: the month of the last date
// read is kept, so a date of the same month needs only its day checked and added.
// Reads exactly what parse_day_text reads.
class OrderedDayReader {
 public:
  std::optional<Day> read(std::string_view text) {
    // The month's "YYYY-MM-" is compared as one 8-byte word: a call to compare texts
    // took a third of the read, once for each of a series' thousands of rows.
    if (text.size() == 10 && month_days_ != 0 && head_of(text) == prefix_) {
      const unsigned tens = static_cast<unsigned char>(text[8]) - '0';
      const unsigned ones = static_cast<unsigned char>(text[9]) - '0';
      if (tens > 9 || ones > 9) return parse_day_text(text);
      const unsigned d = tens * 10 + ones;
      if (d >= 1 && d <= month_days_) return month_first_ + std::chrono::days(d - 1);
      return std::nullopt;
    }
    auto day = parse_day_text(text);
    if (!day) return day;
    const std::chrono::year_month_day ymd(*day);
    prefix_ = head_of(text);
    month_first_ = Day(ymd.year() / ymd.month() / 1);
    month_days_ = static_cast<unsigned>(std::chrono::year_month_day_last(ymd.year() / ymd.month() / std::chrono::last).day());
    return day;
  }

 private:
  static std::uint64_t head_of(std::string_view text) {
    std::uint64_t head = 0;
    std::memcpy(&head, text.data(), sizeof head);
    return head;
  }

  std::uint64_t prefix_ = 0;
  Day month_first_{};
  unsigned month_days_ = 0;  // 0 until a date was read
};

// The closes after the kept series that a replay reads from the quotes before it makes
// the series again: about a quarter of settled days.
constexpr std::size_t kSeriesTailLimit = 64;

// The statements that read a security's held spans, prepared once on one connection.
struct SpanReader {
  sqlite::Statement before;
  sqlite::Statement visit;
  std::optional<sqlite::Statement> range;
  OrderedDayReader days;

  static Result<SpanReader> prepare(sqlite::Connection& conn) {
    auto before = conn.prepare(
        "SELECT trade_date, close FROM quotes WHERE security_id = ? AND trade_date <= ? ORDER BY trade_date DESC");
    if (!before) return fail(before.error());
    // The rows of a span are handed over from inside SQLite's loop, in the order of the
    // quotes key; the ordered statement reads a span again whose rows did not come in
    // date order or hold a close that is not a decimal text, so that any such row meets
    // the row reader's rules and its error.
    // The scan has no upper bound: the visitor ends it after the span's last day, which
    // spares a comparison of the key against the bound on every row.
    auto visit = conn.prepare("SELECT visit_rows(trade_date, close) FROM quotes WHERE security_id = ? AND trade_date > ?");
    if (!visit) return fail(visit.error());
    return SpanReader{std::move(*before), std::move(*visit), std::nullopt, {}};
  }

  // The closes of every held span of the security, after those already in its list:
  // for each span the last close on or before its first day, then every close after it
  // up to its last day. With a kept series (rows up to `through`), the closes it holds
  // come from it and only the rows after `through` from the quotes. Answers how many
  // closes it took from the rows after `through` (all of them without a series).
  Result<std::size_t> read(sqlite::Connection& conn, SecurityCloses& security, const std::vector<DatedClose>* series,
                           std::string_view through) {
    std::vector<DatedClose>& closes = security.closes;
    std::size_t tail = 0;
    for (const DaySpan& span : security.held) {
      const std::string first = day_text(span.first);
      // The kept closes after the span's first day.
      std::vector<DatedClose>::const_iterator after;
      if (series != nullptr) {
        after = std::upper_bound(series->begin(), series->end(), span.first,
                                 [](Day day, const DatedClose& c) { return day < c.day; });
      }
      if (series != nullptr && first <= through) {
        if (after != series->begin()) closes.push_back(*std::prev(after));
      } else if (auto found = read_before(security, first); !found) {
        return fail(found.error());
      }
      std::string lower = first;
      if (series != nullptr) {
        const auto through_span = std::upper_bound(after, series->end(), span.last,
                                                   [](Day day, const DatedClose& c) { return day < c.day; });
        closes.insert(closes.end(), after, through_span);
        const std::string last = day_text(span.last);
        if (last <= through) continue;
        if (through > lower) lower = std::string(through);
      }
      const std::size_t kept = closes.size();
      if (auto bound = rebind(visit, security.security_id, lower); !bound) return fail(bound.error());
      // A date text parses only in its one fixed form, whose text order is the order of
      // its days: the rows come in date order when their days rise.
      bool in_order = true;
      auto visited = visit.visit_rows([&](const sqlite::VisitedRow& row) {
        const auto date = row.value(0);
        const auto close_text = row.value(1);
        if (date.type != sqlite::ColumnType::Text || close_text.type != sqlite::ColumnType::Text) {
          in_order = false;
          return false;
        }
        const auto day = days.read(date.text);
        if (!day) return true;
        if (*day > span.last) return false;
        auto close = Decimal::parse(close_text.text);
        if (!close || (!closes.empty() && closes.back().day >= *day)) {
          in_order = false;
          return false;
        }
        closes.push_back(DatedClose{*day, *close});
        return true;
      });
      if (!visited) return fail(visited.error());
      if (in_order) {
        tail += closes.size() - kept;
        continue;
      }
      closes.erase(closes.begin() + static_cast<std::ptrdiff_t>(kept), closes.end());
      if (!range) {
        auto prepared = conn.prepare(
            "SELECT trade_date, close FROM quotes WHERE security_id = ? AND trade_date > ? AND trade_date <= ? "
            "ORDER BY trade_date");
        if (!prepared) return fail(prepared.error());
        range = std::move(*prepared);
      }
      if (auto bound = rebind(*range, security.security_id, lower, day_text(span.last)); !bound) {
        return fail(bound.error());
      }
      for (;;) {
        auto step = range->step();
        if (!step) return fail(step.error());
        if (*step == sqlite::Step::Done) break;
        if (auto day = days.read(range->column_text(0))) add_close(*range, *day, security);
      }
      tail += closes.size() - kept;
    }
    return tail;
  }

  // The last row on or before `first` whose date is a date.
  Status read_before(SecurityCloses& security, const std::string& first) {
    if (auto bound = rebind(before, security.security_id, first); !bound) return bound;
    for (;;) {
      auto step = before.step();
      if (!step) return fail(step.error());
      if (*step == sqlite::Step::Done) return {};
      if (auto day = days.read(before.column_text(0))) {
        add_close(before, *day, security);
        return {};
      }
    }
  }

  // A close that does not decode fails the account, as any stored figure does.
  static void add_close(const sqlite::Statement& stmt, Day day, SecurityCloses& security) {
    std::vector<DatedClose>& closes = security.closes;
    const bool passed = !closes.empty() && closes.back().day >= day;
    // Decimal texts are ASCII, so a stored text that parses needs no UTF-8 check; any
    // other is decoded as the row reader does, for its error.
    if (const auto stored = stmt.column_stored(1); stored.type == sqlite::ColumnType::Text) {
      if (auto close = Decimal::parse(stored.text)) {
        if (!passed) closes.push_back(DatedClose{day, *close});
        return;
      }
    }
    auto close = ColumnCodec<Decimal>::read(stmt, 1);
    if (!close && !security.bad_close) {
      security.bad_close =
          RowError{close.error().type_mismatch ? RowError::Kind::TypeMismatch : RowError::Kind::Conversion, "close", 1,
                   std::move(close.error().detail)}
              .to_app_error();
    }
    if (!passed) closes.push_back(DatedClose{day, close ? *close : Decimal()});
  }
};

void start_closes(SecurityCloses& security) {
  security.closes.clear();
  security.bad_close.reset();
  std::size_t weekdays = 0;  // about one close each
  for (const DaySpan& span : security.held) {
    weekdays += static_cast<std::size_t>((span.last - span.first).count()) * 5 / 7 + 2;
  }
  security.closes.reserve(weekdays);
}

// Makes the security's series from all its quotes rows and keeps it, then reads its held
// spans from it; run inside a write transaction, so that no write of its quotes falls
// between the read and the kept series. A security with a row the series cannot hold (a
// close that is not a decimal text, or too long for a record) keeps none, and its spans
// are read from the quotes.
Status build_series(sqlite::Connection& conn, sqlite::Statement& all_rows, sqlite::Statement& keep,
                    sqlite::Statement& drop, SpanReader& reader, SecurityCloses& security,
                    std::vector<DatedClose>& all) {
  start_closes(security);
  all.clear();
  CloseSeriesWriter writer;
  OrderedDayReader days;
  // The rows come in the order of the key, so the last one's date is the largest text.
  // It is kept in a fixed buffer while it fits one: a string assigned on every row took
  // an eighth of the visitor's time.
  std::array<char, 32> last_date{};
  std::size_t last_size = 0;
  std::string long_date;  // the last date, when it did not fit the buffer
  if (auto bound = rebind(all_rows, security.security_id); !bound) return bound;
  auto visited = all_rows.visit_rows([&](const sqlite::VisitedRow& row) {
    const auto date = row.value(0);
    const auto close_text = row.value(1);
    if (date.type != sqlite::ColumnType::Text || close_text.type != sqlite::ColumnType::Text) {
      writer.give_up();
      return false;
    }
    if (date.text.size() == 10) {  // a date's length, copied without a call
      std::memcpy(last_date.data(), date.text.data(), 10);
      last_size = 10;
    } else if (date.text.size() <= last_date.size()) {
      std::memcpy(last_date.data(), date.text.data(), date.text.size());
      last_size = date.text.size();
    } else {
      long_date.assign(date.text);
      last_size = std::string_view::npos;
    }
    const auto day = days.read(date.text);
    if (!day) return true;
    auto close = Decimal::parse(close_text.text);
    if (!close) {
      writer.give_up();
      return false;
    }
    all.push_back(DatedClose{*day, *close});
    return writer.add(*day, *close);
  });
  if (!visited) return visited;
  if (!writer.ok()) {
    if (auto bound = rebind(drop, security.security_id); !bound) return bound;
    if (auto dropped = drop.run(); !dropped) return dropped;
    if (auto spans = reader.read(conn, security, nullptr, {}); !spans) return fail(spans.error());
    return {};
  }
  // No row yet: an empty series through "", which a later close does not drop.
  const std::string through =
      last_size == std::string_view::npos ? std::move(long_date) : std::string(last_date.data(), last_size);
  if (auto bound = rebind(keep, security.security_id, through); !bound) return bound;
  if (auto bound = keep.bind_blob(3, writer.bytes()); !bound) return bound;
  if (auto kept = keep.run(); !kept) return kept;
  if (auto spans = reader.read(conn, security, &all, through); !spans) return fail(spans.error());
  return {};
}

// Reads the closes of the held spans of each security marked in `which` (every one when
// empty): from its kept series and the quotes rows after it, or, where it has none or
// its tail of rows has grown long, from all its quotes rows, keeping the series they
// make. A security read again starts from nothing.
Status load_closes(const PnlEnv& env, std::vector<SecurityCloses>& securities, const std::vector<bool>& which = {}) {
  std::vector<std::size_t> to_build;
  auto read = env.securities_pool().with_connection([&](sqlite::Connection& conn) -> Status {
    auto reader = SpanReader::prepare(conn);
    if (!reader) return fail(reader.error());
    auto series_of = conn.prepare("SELECT through_date, closes FROM quotes_close_series WHERE security_id = ?");
    if (!series_of) return fail(series_of.error());
    for (std::size_t s = 0; s < securities.size(); ++s) {
      if (!which.empty() && !which[s]) continue;
      SecurityCloses& security = securities[s];
      start_closes(security);
      if (security.held.empty()) continue;
      if (auto bound = rebind(*series_of, security.security_id); !bound) return bound;
      auto found = series_of->step();
      if (!found) return fail(found.error());
      std::shared_ptr<const std::vector<DatedClose>> kept;
      if (*found == sqlite::Step::Row && series_of->column_type(0) == sqlite::ColumnType::Text) {
        kept = decoded_series_cache().read(security.security_id, series_of->column_blob(1));
      }
      if (!kept) {
        to_build.push_back(s);
        continue;
      }
      auto tail = reader->read(conn, security, kept.get(), series_of->column_text(0));
      if (!tail) return fail(tail.error());
      if (*tail > kSeriesTailLimit) to_build.push_back(s);
    }
    return {};
  });
  if (!read) return read;
  if (to_build.empty()) return {};
  auto built = env.securities_pool().transaction([&](sqlite::Connection& conn) -> Status {
    auto reader = SpanReader::prepare(conn);
    if (!reader) return fail(reader.error());
    auto all_rows = conn.prepare("SELECT visit_rows(trade_date, close) FROM quotes WHERE security_id = ?");
    if (!all_rows) return fail(all_rows.error());
    auto keep = conn.prepare(
        "INSERT INTO quotes_close_series (security_id, through_date, closes) VALUES (?, ?, ?) ON CONFLICT(security_id) "
        "DO UPDATE SET through_date = excluded.through_date, closes = excluded.closes");
    if (!keep) return fail(keep.error());
    auto drop = conn.prepare("DELETE FROM quotes_close_series WHERE security_id = ?");
    if (!drop) return fail(drop.error());
    std::vector<DatedClose> all;  // one security's at a time
    for (std::size_t s : to_build) {
      if (auto done = build_series(conn, *all_rows, *keep, *drop, *reader, securities[s], all); !done) return done;
    }
    return {};
  });
  if (built) return {};
  // The series is only kept to spare later reads: when it cannot be written (the file
  // is busy or read-only), the spans are read from the quotes as they stand.
  return env.securities_pool().with_connection([&](sqlite::Connection& conn) -> Status {
    auto reader = SpanReader::prepare(conn);
    if (!reader) return fail(reader.error());
    for (std::size_t s : to_build) {
      start_closes(securities[s]);
      if (auto spans = reader->read(conn, securities[s], nullptr, {}); !spans) return fail(spans.error());
    }
    return {};
  });
}

// How far before a first purchase the last close is looked for.
constexpr std::chrono::days kLookBack{14};

// The latest day whose close may be stored: the last closed day (today once the market
// has closed), without one the day before today.
Day last_final_close_day(const PnlEnv& env) {
  if (env.last_closed_day) return env.last_closed_day();
  return Day(today_cst(*env.clock)) - std::chrono::days(1);
}

// The weekdays off the user's holiday list are the days a close can be missing on.
class TradingDays {
 public:
  explicit TradingDays(std::span<const std::string> holidays) {
    for (const auto& text : holidays) {
      if (auto day = parse_day_text(trim_unicode_white_space(text))) holidays_.insert(*day);
    }
  }
  bool contains(Day day) const {
    const std::chrono::weekday wd(day);
    return wd != std::chrono::Saturday && wd != std::chrono::Sunday && !holidays_.contains(day);
  }

 private:
  std::set<Day> holidays_;
};

// The dates of one security's rows of a table over [first, last], in order.
Result<std::vector<Day>> stored_days(sqlite::Statement& stmt, std::int64_t security_id, Day first, Day last) {
  if (auto bound = rebind(stmt, security_id, day_text(first), day_text(last)); !bound) return fail(bound.error());
  std::vector<Day> days;
  for (;;) {
    auto step = stmt.step();
    if (!step) return fail(step.error());
    if (*step == sqlite::Step::Done) return days;
    if (auto day = parse_day_text(stmt.column_text(0))) days.push_back(*day);
  }
}

// The trading days of a security's held spans up to `last` that have neither a stored
// close nor a remembered answer without a bar, as stretches of consecutive trading days
// (a weekend or holiday inside a stretch does not end it). `last` is the day before
// today at the latest: today's close comes from the settlement and the end-date step.
// The stored days are those of the security's loaded closes, which hold every stored
// date of its held spans.
//
// With `look_back`, a span that has no close on or before its first day (a security
// bought for the first time, on a day whose close is not out yet) also misses the two
// weeks before it: the last close before the purchase values it until its own close.
Result<std::vector<DaySpan>> missing_closes(sqlite::Statement& remembered, const SecurityCloses& security, Day last,
                                            const TradingDays& trading, bool look_back) {
  std::vector<DaySpan> missing;
  const std::vector<DatedClose>& stored = security.closes;
  for (const DaySpan& held : security.held) {
    const Day to = std::min(held.last, last);
    Day from = held.first;
    if (look_back && (stored.empty() || stored.front().day > held.first)) from -= kLookBack;
    if (from > to) continue;
    auto answered = stored_days(remembered, security.security_id, from, to);
    if (!answered) return fail(answered.error());
    std::size_t s = static_cast<std::size_t>(
        std::lower_bound(stored.begin(), stored.end(), from,
                         [](const DatedClose& c, Day day) { return c.day < day; }) -
        stored.begin());
    std::size_t a = 0;
    bool open = false;
    for (Day d = from; d <= to; d += std::chrono::days(1)) {
      while (s < stored.size() && stored[s].day < d) ++s;
      const bool has_close = s < stored.size() && stored[s].day == d;
      // Outside a stretch a day with a close changes nothing, trading day or not: most
      // days are such, and need no further look.
      if (has_close && !open) continue;
      if (!trading.contains(d)) continue;
      while (a < answered->size() && (*answered)[a] < d) ++a;
      const bool known = has_close || (a < answered->size() && (*answered)[a] == d);
      if (known) {
        open = false;
      } else if (open) {
        missing.back().last = d;
      } else {
        missing.push_back(DaySpan{d, d});
        open = true;
      }
    }
  }
  return missing;
}

// After the service answered for [from, to]: the missing trading days in it that still
// have no close are remembered as days without a bar.
Status remember_days_without_bar(const PnlEnv& env, std::int64_t security_id, const std::vector<DaySpan>& missing,
                                 Day from, Day to, const TradingDays& trading) {
  return env.securities_pool().transaction([&](sqlite::Connection& conn) -> Status {
    auto insert = conn.prepare(
        "INSERT OR IGNORE INTO quote_missing_days (security_id, trade_date) SELECT ?1, ?2 WHERE NOT EXISTS (SELECT 1 "
        "FROM quotes WHERE security_id = ?1 AND trade_date = ?2)");
    if (!insert) return fail(insert.error());
    for (const DaySpan& span : missing) {
      for (Day d = std::max(span.first, from); d <= std::min(span.last, to); d += std::chrono::days(1)) {
        if (!trading.contains(d)) continue;
        if (auto done = ledger_sql::rerun_bound(*insert, security_id, day_text(d)); !done) return done;
      }
    }
    return {};
  });
}

// Steps 3 and 4: the history fetch of each security whose stored closes lack trading
// days it is held on (a covered one is not asked, in either mode): the whole range, or
// with HistoryFetch::Gaps each stretch of missing days; then the end-date closes from
// live prices refreshed on the end date after the close. The securities' closes are
// loaded; `changed` marks (by index) each security whose stored closes a request or
// the end-date step may have written, to be read again.
Status complete_quotes(const PnlEnv& env, const RecalcRequest& request, const std::vector<SecurityCloses>& securities,
                       const std::string& end_text, std::vector<bool>& changed) {
  changed.assign(securities.size(), false);
  const auto mark = [&](std::int64_t id) { changed[security_index(securities, id)] = true; };
  const bool can_fetch = env.fetch_missing_closes || env.quote_history != nullptr;
  if (can_fetch && request.quotes != HistoryFetch::None) {
    const TradingDays trading(env.holiday_pause_dates);
    const Day last = std::min(request.end_date, last_final_close_day(env));
    std::vector<std::pair<std::int64_t, std::vector<DaySpan>>> gaps;
    auto found = env.securities_pool().with_connection([&](sqlite::Connection& conn) -> Status {
      auto remembered = conn.prepare(
          "SELECT trade_date FROM quote_missing_days WHERE security_id = ? AND trade_date >= ? AND trade_date <= ? "
          "ORDER BY trade_date");
      if (!remembered) return fail(remembered.error());
      for (const auto& security : securities) {
        auto missing = missing_closes(*remembered, security, last, trading, true);
        if (!missing) return fail(missing.error());
        if (!missing->empty()) gaps.emplace_back(security.security_id, std::move(*missing));
      }
      return {};
    });
    if (!found) return found;
    for (const auto& [id, missing] : gaps) {
      std::vector<DaySpan> asks;
      if (request.quotes == HistoryFetch::Gaps) {
        asks = missing;
      } else {
        asks.push_back(DaySpan{std::min(request.start_date, missing.front().first), request.end_date});
      }
      for (const DaySpan& ask : asks) {
        const std::string from = day_text(ask.first), to = day_text(ask.last);
        auto timeout = kHistoryRequestTimeout;
        if (request.fetch_deadline) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*request.fetch_deadline -
                                                                                  std::chrono::steady_clock::now());
          if (left.count() <= 0) {
            // A spent budget does not come back: one line for the rest of the security's
            // asks, from this one's first day to the last one's last.
            env.log(fmt::format("补齐重算区间行情失败，security_id={}, start={}, end={}: {}", id, from,
                                day_text(asks.back().last), "本次重算的行情请求时限已用完"));
            break;
          }
          timeout = std::min(timeout, left);
        }
        Result<bool> answered = false;
        if (env.fetch_missing_closes) {
          // Only a request that was answered wrote anything.
          answered = env.fetch_missing_closes(env.securities_pool(), id, from, to, timeout);
          if (answered && *answered) mark(id);
        } else {
          const bool force = request.quotes == HistoryFetch::Gaps || request.overwrite;
          auto ensured = env.quote_history->ensure_quote_history(env.securities_pool(), id, from, to, force, timeout);
          if (!ensured) answered = fail(ensured.error());
          if (env.quote_history->may_write_quotes()) mark(id);
        }
        if (!answered) {
          env.log(fmt::format("补齐重算区间行情失败，security_id={}, start={}, end={}: {}", id, from, to,
                              format_app_error(answered.error())));
          continue;
        }
        if (!*answered) continue;
        // Only a later request is saved by the memory: a failed write loses nothing else.
        if (auto kept = remember_days_without_bar(env, id, missing, ask.first, ask.last, trading); !kept) {
          env.log(fmt::format("记录无行情交易日失败，security_id={}: {}", id, format_app_error(kept.error())));
        }
      }
    }
  }

  constexpr auto kAfterClose = std::chrono::hours(15) + std::chrono::minutes(30);
  std::vector<QuoteRowItem> taken;
  auto looked = env.securities_pool().with_connection([&](sqlite::Connection& conn) -> Status {
    auto has_close = conn.prepare("SELECT 1 FROM quotes WHERE security_id = ? AND trade_date = ? LIMIT 1");
    if (!has_close) return fail(has_close.error());
    auto live = conn.prepare("SELECT id, current_price, prev_close, updated_at FROM securities WHERE id = ?");
    if (!live) return fail(live.error());
    for (const auto& security : securities) {
      const std::int64_t id = security.security_id;
      if (auto bound = rebind(*has_close, id, end_text); !bound) return bound;
      auto found = has_close->step();
      if (!found) return fail(found.error());
      if (*found == sqlite::Step::Row) continue;
      if (auto bound = rebind(*live, id); !bound) return bound;
      auto row = read_first_row<EndDatePriceRow>(*live);
      if (!row) return fail(row.error());
      if (!*row || !(*row)->updated_at || (*row)->current_price.signum() <= 0) continue;
      const auto refreshed = parse_date_time_text(*(*row)->updated_at);
      if (!refreshed || day_text(refreshed->day()) != end_text || refreshed->time_of_day() < kAfterClose) continue;
      taken.push_back(QuoteRowItem{(*row)->current_price, id, (*row)->prev_close});
      mark(id);
    }
    return {};
  });
  if (!looked) return looked;
  if (taken.empty()) return {};
  return upsert_quote_row(env.securities_pool(), end_text, taken);
}

// Per security (by index), the stretches of trading days of its held spans up to
// `last` that still have neither a close nor a remembered answer without a bar: the
// days its value stands in for a close.
Result<std::vector<std::vector<DaySpan>>> unpriced_spans(const PnlEnv& env, const std::vector<SecurityCloses>& securities,
                                                         Day last, const TradingDays& trading) {
  return env.securities_pool().with_connection([&](sqlite::Connection& conn) -> Result<std::vector<std::vector<DaySpan>>> {
    auto remembered = conn.prepare(
        "SELECT trade_date FROM quote_missing_days WHERE security_id = ? AND trade_date >= ? AND trade_date <= ? "
        "ORDER BY trade_date");
    if (!remembered) return fail(remembered.error());
    std::vector<std::vector<DaySpan>> out;
    out.reserve(securities.size());
    for (const auto& security : securities) {
      auto missing = missing_closes(*remembered, security, last, trading, false);
      if (!missing) return fail(missing.error());
      out.push_back(std::move(*missing));
    }
    return out;
  });
}

// The prices the account bought or sold a security at, by day (a day's last one), for
// the days before its first stored close: a position is worth what was paid for it
// until the market says otherwise, never nothing. From a book (`book_bound`, the last
// date-time it holds) only the last price up to it matters, with those after it.
Result<std::vector<DatedClose>> trade_prices(const PnlEnv& env, std::int64_t platform_id, std::int64_t security_id,
                                             const std::string& end_bound, const std::optional<std::string>& book_bound) {
  return env.securities_pool().with_connection([&](sqlite::Connection& conn) -> Result<std::vector<DatedClose>> {
    std::vector<DatedClose> out;
    auto add = [&](sqlite::Statement& stmt, bool last_only) -> Status {
      for (;;) {
        auto step = stmt.step();
        if (!step) return fail(step.error());
        if (*step == sqlite::Step::Done) return {};
        const auto at = parse_date_time_text(stmt.column_text(0));
        auto price = Decimal::parse(stmt.column_text(1));
        if (!at || !price || price->signum() <= 0) continue;
        if (!out.empty() && out.back().day == at->day()) {
          out.back().close = *price;
        } else {
          out.push_back(DatedClose{at->day(), *price});
        }
        if (last_only) return {};
      }
    };
    constexpr std::string_view kPrices =
        "SELECT txn_date, price FROM transactions WHERE platform_id = ? AND security_id = ? AND txn_date > ? AND "
        "txn_date <= ? AND upper(txn_type) IN ('BUY', 'SELL') ORDER BY txn_date, id";
    if (book_bound) {
      auto before = prepare_bound(conn,
                                  "SELECT txn_date, price FROM transactions WHERE platform_id = ? AND security_id = ? "
                                  "AND txn_date <= ? AND upper(txn_type) IN ('BUY', 'SELL') ORDER BY txn_date DESC, "
                                  "id DESC",
                                  platform_id, security_id, *book_bound);
      if (!before) return fail(before.error());
      if (auto added = add(*before, true); !added) return fail(added.error());
    }
    auto stmt = prepare_bound(conn, kPrices, platform_id, security_id, book_bound.value_or(std::string()), end_bound);
    if (!stmt) return fail(stmt.error());
    if (auto added = add(*stmt, false); !added) return fail(added.error());
    return out;
  });
}

// The account's stored balance; 0 without the account.
Result<Decimal> stored_balance(const PnlEnv& env, std::int64_t platform_id) {
  return env.securities_pool().with_connection([&](sqlite::Connection& conn) -> Result<Decimal> {
    auto balance = read_platform_balance(conn, platform_id);
    if (!balance && balance.error().kind() == AppError::Kind::NotFound) return Decimal();
    return balance;
  });
}

// The balance changes made by editing the account, as flows of their day: a deposit of
// the change (a withdrawal when it lowered the balance), counted in that day's inflow.
// `after`: those after `bound` (a date-time text), else those up to it.
Result<std::vector<ReplayFundFlowRow>> balance_edits(const PnlEnv& env, std::int64_t platform_id,
                                                     const std::string& bound, bool after) {
  const std::string_view sql =
      after ? "SELECT edited_on || ' 00:00:00' AS occurred_at, 'DEPOSIT' AS flow_type, change AS amount FROM "
              "platform_balance_edits WHERE platform_id = ? AND edited_on || ' 00:00:00' > ? ORDER BY edited_on, id"
            : "SELECT edited_on || ' 00:00:00' AS occurred_at, 'DEPOSIT' AS flow_type, change AS amount FROM "
              "platform_balance_edits WHERE platform_id = ? AND edited_on || ' 00:00:00' <= ? ORDER BY edited_on, id";
  return load_rows<ReplayFundFlowRow>(env, sql, [&](sqlite::Connection& conn, std::string_view text) {
    return prepare_bound(conn, text, platform_id, bound);
  });
}

// The account's entries dated after `bound` (a date-time text), oldest first: its
// transactions, its flows and its balance edits. Along the date index: the account's
// entries after a day are few, while its own index would hand over every row it has.
struct LaterEntries {
  std::vector<ReplayTradeRow> trades;
  std::vector<ReplayFundFlowRow> flows;
  std::vector<ReplayFundFlowRow> edits;
};

Result<LaterEntries> entries_after(const PnlEnv& env, std::int64_t platform_id, const std::string& bound) {
  const auto bind = [&](sqlite::Connection& conn, std::string_view sql) {
    return prepare_bound(conn, sql, platform_id, bound);
  };
  auto trades = load_rows<ReplayTradeRow>(
      env,
      "SELECT txn_date, security_id, txn_type, quantity, amount FROM transactions WHERE +platform_id = ? AND "
      "txn_date > ? ORDER BY txn_date ASC, id ASC",
      bind);
  if (!trades) return fail(trades.error());
  auto flows = load_rows<ReplayFundFlowRow>(
      env,
      "SELECT occurred_at, flow_type, amount FROM platform_fund_flows WHERE platform_id = ? AND occurred_at > ? "
      "ORDER BY occurred_at ASC, id ASC",
      bind);
  if (!flows) return fail(flows.error());
  auto edits = balance_edits(env, platform_id, bound, true);
  if (!edits) return fail(edits.error());
  return LaterEntries{std::move(*trades), std::move(*flows), std::move(*edits)};
}

// The cash the account held before its first trade or flow: the stored balance, which
// every trade, flow and reconciliation moved, less all those moves (those after the end
// too). An account opened with a balance and no deposit starts from that balance
// rather than from 0, or every day of it would be valued a balance short.
Result<Decimal> opening_cash(const PnlEnv& env, std::int64_t platform_id, const std::string& end_bound,
                             const std::vector<ReplayTradeRow>& trades, const std::vector<ReplayFundFlowRow>& flows) {
  auto stored = stored_balance(env, platform_id);
  if (!stored) return fail(stored.error());
  auto later = entries_after(env, platform_id, end_bound);
  if (!later) return fail(later.error());
  later->flows.insert(later->flows.end(), later->edits.begin(), later->edits.end());
  const std::vector<ReplayTradeRow>& trades_after = later->trades;
  const std::vector<ReplayFundFlowRow>& flows_after = later->flows;
  Decimal moved;
  for (const std::vector<ReplayTradeRow>* rows : {&trades, &trades_after}) {
    for (const auto& t : *rows) {
      if (auto m = move_cash(moved, book_move(t.txn_type), t.amount); !m) return fail(m.error());
    }
  }
  for (const std::vector<ReplayFundFlowRow>* rows : {&flows, &flows_after}) {
    for (const auto& f : *rows) {
      auto next = round_cash(moved + fund_flow_cash_delta(f.flow_type, f.amount));
      if (!next) return fail(next.error());
      moved = *next;
    }
  }
  // Without trailing zeros: the stored balance's scale must not reach the rows' texts.
  auto opening = round6(*stored - moved);
  if (!opening) return opening;
  return opening->normalize();
}

// The entries of the account a replay walks, from its newest book before the start that
// the ledger agrees with (services/pnl/kept_books.hpp), or from its first entry.
struct LoadedLedger {
  std::vector<ReplayTradeRow> trades;    // after the book, up to the end, oldest first
  std::vector<ReplayFundFlowRow> flows;  // the same of the flows, then the balance edits
  Decimal cash;                          // at the book, or before the first entry
  std::optional<KeptBook> book;
  // The account's first activity when books may be written (its dates are all in the
  // form the reads after a book bound by day).
  std::optional<Day> first_activity;
  // The account had books the ledger no longer agrees with (its balance was set outside
  // the ledger): they all go.
  bool forget_books = false;
};

// The entries dated up to the end day from `rows`, in order; the later ones' cash moves
// are summed into `moved`, which stays set only while each is whole fen.
template <class Row, class DayOf, class Delta>
std::vector<Row> through_end(std::vector<Row>&& rows, Day end, DayOf&& day_of, Delta&& delta,
                             std::optional<Decimal>& moved) {
  std::vector<Row> kept;
  kept.reserve(rows.size());
  for (Row& r : rows) {
    const Decimal d = delta(r);
    if (moved) {
      auto next = *moved + d;
      if (!whole_fen(d) || !next) {
        moved.reset();
      } else {
        moved = *next;
      }
    }
    if (day_of(r) <= end) kept.push_back(std::move(r));
  }
  return kept;
}

// Read from the newest book before the start: the entries after it (those after the end
// too, to check it), the stored balance. None when the ledger does not agree with it.
Result<std::optional<LoadedLedger>> load_from_book(const PnlEnv& env, std::int64_t platform_id, const KeptBook& book,
                                                   Day end) {
  auto later = entries_after(env, platform_id, day_text(book.date) + " 23:59:59");
  if (!later) return fail(later.error());
  auto stored = stored_balance(env, platform_id);
  if (!stored) return fail(stored.error());

  std::optional<Decimal> moved = Decimal();
  LoadedLedger out;
  out.trades = through_end(
      std::move(later->trades), end, [](const ReplayTradeRow& r) { return r.txn_date.day(); },
      [](const ReplayTradeRow& r) { return trade_cash_delta(r.txn_type, r.amount); }, moved);
  const auto flow_day = [](const ReplayFundFlowRow& r) { return r.occurred_at.day(); };
  const auto flow_delta = [](const ReplayFundFlowRow& r) { return fund_flow_cash_delta(r.flow_type, r.amount); };
  out.flows = through_end(std::move(later->flows), end, flow_day, flow_delta, moved);
  auto kept_edits = through_end(std::move(later->edits), end, flow_day, flow_delta, moved);
  out.flows.insert(out.flows.end(), kept_edits.begin(), kept_edits.end());
  if (!moved) return std::optional<LoadedLedger>();
  const auto expected = *stored - *moved;
  if (!expected || !(*expected == book.cash)) return std::optional<LoadedLedger>();
  out.cash = book.cash;
  out.first_activity = book.first_activity;
  out.book = book;
  return std::optional<LoadedLedger>(std::move(out));
}

Result<LoadedLedger> load_ledger(const PnlEnv& env, std::int64_t platform_id, Day start, Day end,
                                 const std::string& end_bound) {
  struct Found {
    std::optional<KeptBook> book;
    bool plain = false;
  };
  auto found = env.securities_pool().with_connection([&](sqlite::Connection& conn) -> Result<Found> {
    auto book = latest_book_before(conn, platform_id, start);
    if (!book) return fail(book.error());
    return Found{std::move(*book), false};
  });
  if (!found) return fail(found.error());
  bool forget = false;
  if (found->book) {
    auto from_book = load_from_book(env, platform_id, *found->book, end);
    if (!from_book) return fail(from_book.error());
    if (*from_book) return std::move(**from_book);
    forget = true;
  }

  LoadedLedger out;
  out.forget_books = forget;
  auto trades = load_rows<ReplayTradeRow>(
      env,
      "SELECT txn_date, security_id, txn_type, quantity, amount FROM transactions WHERE platform_id = ? AND "
      "txn_date <= ? ORDER BY txn_date ASC, id ASC",
      [&](sqlite::Connection& conn, std::string_view sql) { return prepare_bound(conn, sql, platform_id, end_bound); });
  if (!trades) return fail(trades.error());
  out.trades = std::move(*trades);
  auto flows = load_rows<ReplayFundFlowRow>(
      env,
      "SELECT occurred_at, flow_type, amount FROM platform_fund_flows WHERE platform_id = ? AND occurred_at <= ? "
      "ORDER BY occurred_at ASC, id ASC",
      [&](sqlite::Connection& conn, std::string_view sql) { return prepare_bound(conn, sql, platform_id, end_bound); });
  if (!flows) return fail(flows.error());
  out.flows = std::move(*flows);
  {
    auto edits = balance_edits(env, platform_id, end_bound, false);
    if (!edits) return fail(edits.error());
    out.flows.insert(out.flows.end(), edits->begin(), edits->end());
  }
  auto opening = opening_cash(env, platform_id, end_bound, out.trades, out.flows);
  if (!opening) return fail(opening.error());
  out.cash = *opening;

  // Books are kept only for a ledger whose dates all have the stored form; its first
  // activity is then its earliest entry's day, up to the end (an account whose entries
  // all come later gets no book, as none would be on or after it).
  auto plain = env.securities_pool().with_connection(
      [&](sqlite::Connection& conn) { return ledger_dates_are_plain(conn, platform_id); });
  if (!plain) return fail(plain.error());
  if (*plain) {
    std::optional<Day> first;
    auto note = [&](Day d) {
      if (!first || d < *first) first = d;
    };
    if (!out.trades.empty()) note(out.trades.front().txn_date.day());
    for (const auto& f : out.flows) note(f.occurred_at.day());
    out.first_activity = first;
  }
  return out;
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

Decimal trade_cash_delta(std::string_view txn_type, const Decimal& amount) {
  const BookMove move = book_move(txn_type);
  if (move == BookMove::Buy) return amount.neg();
  if (move == BookMove::Sell || move == BookMove::Dividend) return amount;
  return Decimal();
}

Status apply_transaction_to_book(PnlBook& book, const ReplayTradeRow& trade) {
  const BookMove move = book_move(trade.txn_type);
  if (move == BookMove::None) return {};
  if (auto cash = move_cash(book.cash, move, trade.amount); !cash) return cash;
  if (!moves_shares(move)) return {};
  auto it = book.holdings.try_emplace(trade.security_id, 0).first;
  if (auto moved = move_shares(it->second, move, trade.quantity); !moved) return moved;
  if (it->second < 1) book.holdings.erase(it);
  return {};
}

Result<Decimal> holdings_market_value(const PnlBook& book) {
  Decimal sum;
  for (const auto& [security_id, quantity] : book.holdings) {
    if (quantity <= 0) continue;
    const auto close = book.closes.find(security_id);
    if (close == book.closes.end()) continue;
    if (auto added = add_holding_value(sum, close->second, quantity); !added) return fail(added.error());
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

  // 2, 5. Every transaction and fund flow of the account up to the end, oldest first:
  // those after its newest kept book before the start, or all of them.
  auto ledger = load_ledger(env, platform_id, request.start_date, request.end_date, end_bound);
  if (!ledger) return fail(ledger.error());
  const std::vector<ReplayTradeRow>* trades = &ledger->trades;
  std::vector<ReplayFundFlowRow>* flows = &ledger->flows;
  const std::optional<KeptBook>& book = ledger->book;

  // 8 (trades). By calendar date.
  const auto trade_days = by_day(*trades, [](const ReplayTradeRow& r) { return r.txn_date.day(); });

  // The securities the account traded by the end (no other can be held), indexed below
  // by their place in ascending id order, with the days they are held; the book's
  // shares are the opening ones.
  std::vector<SecurityCloses> securities;
  {
    std::set<std::int64_t> ids;
    for (const auto& t : *trades) ids.insert(t.security_id);
    if (book) {
      for (const KeptShares& k : book->shares) ids.insert(k.security_id);
    }
    securities.reserve(ids.size());
    for (std::int64_t id : ids) securities.push_back(SecurityCloses{id, {}, {}, std::nullopt});
  }
  auto index_of = [&](std::int64_t security_id) { return security_index(securities, security_id); };
  std::vector<std::int64_t> opening_shares(securities.size(), 0);
  // Whether a security had a trade up to the walk's day: a book names every one.
  std::vector<bool> traded(securities.size(), false);
  if (book) {
    for (const KeptShares& k : book->shares) {
      opening_shares[index_of(k.security_id)] = k.shares;
      traded[index_of(k.security_id)] = true;
    }
  }
  note_held_spans(trade_days, securities, opening_shares, request.start_date - std::chrono::days(1), request.end_date);

  // 6. The closes of the days they are held, read once: they also tell which days
  // lack one.
  if (auto loaded = load_closes(env, securities); !loaded) return fail(loaded.error());

  // 3, 4. Those closes completed from the history service; a security whose stored
  // closes may have changed is read again.
  {
    std::vector<bool> changed;
    if (auto completed = complete_quotes(env, request, securities, end_text, changed); !completed) {
      return fail(completed.error());
    }
    if (std::find(changed.begin(), changed.end(), true) != changed.end()) {
      if (auto reloaded = load_closes(env, securities, changed); !reloaded) return fail(reloaded.error());
    }
  }
  for (const SecurityCloses& security : securities) {
    if (security.bad_close) return fail(*security.bad_close);
  }

  // The days each held security is valued without its close, and the trade prices of
  // those held before any close is stored.
  const TradingDays trading(env.holiday_pause_dates);
  std::map<Day, std::vector<std::int64_t>> unpriced_on;
  std::vector<std::vector<DatedClose>> bought_at(securities.size());
  {
    auto spans = unpriced_spans(env, securities, request.end_date, trading);
    if (!spans) return fail(spans.error());
    for (std::size_t i = 0; i < securities.size(); ++i) {
      for (const DaySpan& span : (*spans)[i]) {
        for (Day d = std::max(span.first, request.start_date); d <= span.last; d += std::chrono::days(1)) {
          if (trading.contains(d)) unpriced_on[d].push_back(securities[i].security_id);
        }
      }
      const SecurityCloses& security = securities[i];
      if (security.held.empty()) continue;
      if (!security.closes.empty() && security.closes.front().day <= security.held.front().first) continue;
      auto prices = trade_prices(env, platform_id, security.security_id, end_bound,
                                 book ? std::optional<std::string>(day_text(book->date) + " 23:59:59") : std::nullopt);
      if (!prices) return fail(prices.error());
      bought_at[i] = std::move(*prices);
    }
  }

  // 7. The rows already stored in the range: the fill mode keeps them; an overwrite
  // writes every day whatever is stored.
  std::map<Day, Carry> existing;
  if (!request.overwrite) {
    auto existing_rows = load_rows<PnlBaselineRow>(
        env,
        "SELECT date, total_asset, total_profit, net_value FROM daily_pnl WHERE platform_id = ? AND date >= ? AND "
        "date <= ? ORDER BY date ASC",
        [&](sqlite::Connection& conn, std::string_view sql) {
          return prepare_bound(conn, sql, platform_id, start_text, end_text);
        });
    if (!existing_rows) return fail(existing_rows.error());
    for (const auto& r : *existing_rows) {
      if (auto d = parse_day_text(r.date)) existing[*d] = Carry{r.total_asset, r.total_profit, r.net_value};
    }
  }

  // 8 (flows). By calendar date.
  const auto flow_days = by_day(*flows, [](const ReplayFundFlowRow& r) { return r.occurred_at.day(); });
  std::size_t ti = 0, fi = 0;

  // The running book: cash, and per security (by index) the shares held (0 when not
  // held), the next close not yet passed and the last known close.
  Decimal cash = ledger->cash;
  std::vector<std::int64_t> held = opening_shares;
  std::vector<std::size_t> next_close(securities.size(), 0);
  std::vector<const Decimal*> known(securities.size(), nullptr);
  // Before a security's first close: the next trade price not yet passed and the last.
  std::vector<std::size_t> next_bought(securities.size(), 0);
  std::vector<const Decimal*> paid(securities.size(), nullptr);
  auto apply_trade = [&](const ReplayTradeRow& t) -> Status {
    traded[index_of(t.security_id)] = true;
    const BookMove move = book_move(t.txn_type);
    if (move == BookMove::None) return {};
    if (auto moved = move_cash(cash, move, t.amount); !moved) return moved;
    return shares_after(held[index_of(t.security_id)], move, t.quantity);
  };
  // The price a holding is valued at: its last close on or before the day, before any
  // close the last price it was traded at.
  auto price_of = [&](std::size_t i) { return known[i] != nullptr ? known[i] : paid[i]; };
  // The holdings at the last close on or before `day` of each, in ascending id order.
  auto market_value = [&](Day day) -> Result<Decimal> {
    ExactSum exact_sum;
    for (std::size_t i = 0; i < securities.size(); ++i) {
      if (held[i] <= 0) continue;
      const auto& closes = securities[i].closes;
      for (std::size_t& c = next_close[i]; c < closes.size() && closes[c].day <= day; ++c) known[i] = &closes[c].close;
      const auto& prices = bought_at[i];
      for (std::size_t& b = next_bought[i]; b < prices.size() && prices[b].day <= day; ++b) paid[i] = &prices[b].close;
      if (const Decimal* price = price_of(i)) exact_sum.add(*price, held[i]);
    }
    if (auto sum = exact_sum.value()) return *sum;
    Decimal sum;
    for (std::size_t i = 0; i < securities.size(); ++i) {
      const Decimal* price = price_of(i);
      if (held[i] <= 0 || price == nullptr) continue;
      if (auto added = add_holding_value(sum, *price, held[i]); !added) return fail(added.error());
    }
    return sum;
  };
  Decimal net_inflow;
  auto apply_flow = [&](const ReplayFundFlowRow& f, bool count_inflow) -> Status {
    auto moved = round_cash(cash + fund_flow_cash_delta(f.flow_type, f.amount));
    if (!moved) return fail(moved.error());
    cash = *moved;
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
  // Every trade and flow dated up to `day` (inclusive) not applied yet, date by date:
  // a date's trades, then its flows.
  auto apply_through = [&](Day day) -> Status {
    for (;;) {
      std::optional<Day> next;
      if (ti < trade_days.size()) next = trade_days[ti].day;
      if (fi < flow_days.size() && (!next || flow_days[fi].day < *next)) next = flow_days[fi].day;
      if (!next || *next > day) return {};
      for (; ti < trade_days.size() && trade_days[ti].day == *next; ++ti) {
        if (auto t = apply_trade(*trade_days[ti].row); !t) return t;
      }
      for (; fi < flow_days.size() && flow_days[fi].day == *next; ++fi) {
        if (auto f = apply_flow(*flow_days[fi].row, true); !f) return f;
      }
    }
  };

  // 9. The book up to the start: the trades, then the flows, valued at the closes
  // before the start.
  for (; ti < trade_days.size() && trade_days[ti].day < request.start_date; ++ti) {
    if (auto applied = apply_trade(*trade_days[ti].row); !applied) return fail(applied.error());
  }
  for (; fi < flow_days.size() && flow_days[fi].day < request.start_date; ++fi) {
    if (auto applied = apply_flow(*flow_days[fi].row, false); !applied) return fail(applied.error());
  }
  Carry carry{Decimal(), Decimal(), Decimal::from_i64(1)};
  if (*baseline) {
    carry.total_profit = (*baseline)->total_profit;
    carry.net_value = (*baseline)->net_value;
  }
  // Cash the ledger spent without having it (trades recorded without their deposit, a
  // deleted deposit) is money the user brought: the shortfall counts as an inflow while
  // it lasts and the asset counts it, so the returns are taken on what the account
  // held, not on a balance of a few yuan or below zero. The profit stays the ledger's.
  Decimal shortfall;
  auto money_asset = [&](const Decimal& market) -> Result<Decimal> {
    shortfall = cash.signum() < 0 ? cash.neg() : Decimal();
    return round6(cash + shortfall + market);
  };
  // An account's first row is measured from nothing: what it held before (its opening
  // balance) is that row's inflow, so a sum over accounts counts it as money paid in.
  Decimal opening_inflow;
  {
    auto market = market_value(request.start_date - std::chrono::days(1));
    if (!market) return fail(market.error());
    auto asset = money_asset(*market);
    if (!asset) return fail(asset.error());
    carry.total_asset = *asset;
    if (!*baseline) std::swap(carry.total_asset, opening_inflow);
  }

  // Each row is stamped with the time it is written; the text changes once a second.
  std::optional<std::chrono::sys_seconds> stamped_at;
  std::string stamp;
  auto now_text = [&]() -> const std::string& {
    const auto now = env.clock->now_utc();
    const auto second = std::chrono::floor<std::chrono::seconds>(now);
    if (second != stamped_at) {
      stamp = format_date_time(to_cst(now));
      stamped_at = second;
    }
    return stamp;
  };

  // 10. The days, all written in one transaction.
  std::vector<RecalcStatus> statuses;
  statuses.reserve(days.size());
  const Decimal one = Decimal::from_i64(1);
  auto walked = env.securities_pool().transaction([&](sqlite::Connection& conn) -> Status {
    auto insert = conn.prepare(
        "INSERT INTO daily_pnl (date, platform_id, total_asset, net_inflow, daily_profit, total_profit, "
        "daily_return_rate, net_value, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(date, platform_id) "
        "DO UPDATE SET total_asset = excluded.total_asset, net_inflow = excluded.net_inflow, daily_profit = "
        "excluded.daily_profit, total_profit = excluded.total_profit, daily_return_rate = excluded.daily_return_rate, "
        "net_value = excluded.net_value, updated_at = excluded.updated_at");
    if (!insert) return fail(insert.error());
    // The securities each written day valued without their close, in place of those the
    // day had before.
    auto forget_unpriced = conn.prepare("DELETE FROM daily_pnl_unpriced WHERE platform_id = ? AND date = ?");
    if (!forget_unpriced) return fail(forget_unpriced.error());
    // The days of the range that have such securities now, read once: most days have
    // none, and a delete for each of them was a good part of the walk's writes.
    std::set<std::string> had_unpriced;
    {
      auto dated = prepare_bound(conn,
                                 "SELECT DISTINCT date FROM daily_pnl_unpriced WHERE platform_id = ? AND date >= ? AND "
                                 "date <= ?",
                                 platform_id, day_text(days.front()), day_text(days.back()));
      if (!dated) return fail(dated.error());
      for (;;) {
        auto step = dated->step();
        if (!step) return fail(step.error());
        if (*step == sqlite::Step::Done) break;
        had_unpriced.emplace(dated->column_text(0));
      }
    }
    auto note_unpriced = conn.prepare(
        "INSERT OR IGNORE INTO daily_pnl_unpriced (security_id, date, platform_id) VALUES (?, ?, ?)");
    if (!note_unpriced) return fail(note_unpriced.error());
    // The books kept on the way: before the first day, at each month's last weekday, and
    // on the day before the last, from which a change of the last day replays.
    auto books = BookWriter::prepare(conn);
    if (!books) return fail(books.error());
    if (ledger->forget_books) {
      if (auto forgotten = books->forget_all(platform_id); !forgotten) return forgotten;
    }
    bool kept_any = false;
    auto keep_book = [&](Day day, bool month_end) -> Status {
      const std::optional<Day>& first = ledger->first_activity;
      if (!first || day < *first || !whole_fen(cash)) return {};
      KeptBook kept{day, cash, *first, {}};
      for (std::size_t i = 0; i < securities.size(); ++i) {
        if (traded[i]) kept.shares.push_back(KeptShares{securities[i].security_id, held[i]});
      }
      kept_any = true;
      return books->keep(platform_id, kept, month_end);
    };
    if (auto kept = keep_book(request.start_date - std::chrono::days(1), false); !kept) return kept;
    const std::optional<Day> before_last =
        days.size() >= 2 ? std::optional<Day>(days[days.size() - 2]) : std::nullopt;
    for (const Day day : days) {
      std::string date = day_text(day);
      net_inflow = Decimal();
      if (auto applied = apply_through(day); !applied) return applied;
      if (const bool month_end = last_weekday_of_month(day); month_end || day == before_last) {
        if (auto kept = keep_book(day, month_end); !kept) return kept;
      }
      const Decimal shortfall_before = shortfall;
      auto market = market_value(day);
      if (!market) return fail(market.error());
      auto total_asset = money_asset(*market);
      if (!total_asset) return fail(total_asset.error());
      auto inflow = round6(net_inflow + opening_inflow + (shortfall - shortfall_before));
      if (!inflow) return fail(inflow.error());
      net_inflow = *inflow;
      opening_inflow = Decimal();

      if (!request.overwrite) {
        if (auto kept = existing.find(day); kept != existing.end()) {
          carry = kept->second;
          statuses.push_back(RecalcStatus{std::move(date), platform_id, std::string(kRecalcSkipped),
                                          "已有快照，按仅补缺失模式跳过"});
          continue;
        }
      }

      auto daily_profit = round6(*total_asset - carry.total_asset - net_inflow);
      if (!daily_profit) return fail(daily_profit.error());
      auto rate = exact(day_return(carry.total_asset, net_inflow, *total_asset, *daily_profit, 6, 10));
      if (!rate) return fail(rate.error());
      auto net_value = exact(carry.net_value * (one + *rate));
      if (!net_value) return fail(net_value.error());
      auto total_profit = round6(carry.total_profit + *daily_profit);
      if (!total_profit) return fail(total_profit.error());
      const Decimal nv = net_value->round_dp(10);

      auto written = write_day(*insert, date, platform_id,
                               {*total_asset, net_inflow, *daily_profit, *total_profit, *rate, nv}, now_text());
      if (!written) {
        // The day's message is the SQL layer's own wording of what went wrong.
        const auto& cause = written.error().detail();
        statuses.push_back(RecalcStatus{std::move(date), platform_id, std::string(kRecalcFailed),
                                        cause.empty() ? format_app_error(written.error()) : cause});
        continue;
      }
      carry = Carry{*total_asset, *total_profit, nv};
      if (had_unpriced.contains(date)) {
        if (auto forgotten = ledger_sql::rerun_bound(*forget_unpriced, platform_id, date); !forgotten) return forgotten;
      }
      if (auto unpriced = unpriced_on.find(day); unpriced != unpriced_on.end()) {
        for (std::int64_t security_id : unpriced->second) {
          if (auto noted = ledger_sql::rerun_bound(*note_unpriced, security_id, date, platform_id); !noted) return noted;
        }
      }
      statuses.push_back(
          RecalcStatus{std::move(date), platform_id, std::string(kRecalcSuccess), "计算并写入成功"});
    }
    if (kept_any) {
      if (auto pruned = books->prune(platform_id, before_last.value_or(request.start_date - std::chrono::days(1)));
          !pruned) {
        return pruned;
      }
    }
    // The rows a close arrived for since they were written are written again now.
    if (request.overwrite) {
      return ledger_sql::run_bound(
          conn, "DELETE FROM daily_pnl_due WHERE platform_id = ? AND from_date >= ? AND from_date <= ?", platform_id,
          start_text, end_text);
    }
    return {};
  });
  if (!walked) return fail(walked.error());
  return statuses;
}

}  // namespace vorlane
