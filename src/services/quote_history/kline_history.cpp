/*
 * Brings daily price bars from an HTTP K-line service into the quotes table. One path fills a date
 * range of one security, cut into pieces; the other asks for recent bars of every security a
 * thin-history query selects and announces those that gained days. Both build and send the request
 * through get_klines, drop bars after the last closed day and write the rest with upsert_quotes.
 * The range path also shares one process-wide table of miss times, looked at before any database
 * or network work, so a security the service just failed on is left alone for a while.
 */
#include "services/quote_history/kline_history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "db/row.hpp"
#include "services/ledger/cycles.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/market_data/realtime_quotes.hpp"
#include "services/market_data/closed_day.hpp"
#include "services/net/charset.hpp"
#include "services/net/http_reply.hpp"
#include "services/net/service_addresses.hpp"

namespace vorlane {

namespace {

using namespace std::chrono_literals;

// A K-line reply of 640 bars is some 40 KB; anything far past that is no reply of the
// service and is refused before it fills the memory.
constexpr std::size_t kKlineBodyCap = 8u * 1024u * 1024u;

// Each text is put before the transport's own message, so one request function can report range
// and latest requests in different words.
struct RequestWords {
  std::string_view send_failed;  // the request could not be sent or failed in transport
  std::string_view read_failed;  // its body could not be read
};
constexpr RequestWords kRangeWords{"请求区间历史行情失败", "读取区间历史行情响应失败"};
constexpr RequestWords kLatestWords{"请求历史行情失败", "读取历史行情响应失败"};

// The history clients speak HTTP/1.1 only and keep at most two idle connections.
HttpClientOptions history_client_options(std::chrono::milliseconds timeout, std::chrono::milliseconds connect) {
  HttpClientOptions options;
  options.timeout = timeout;
  options.connect_timeout = connect;
  options.http1_only = true;
  options.max_idle_connections = 2;
  return options;
}

// "sh600000,day,2024-01-02,2024-03-29,640": each part percent-encoded as a query value
// (the symbol comes unchecked from api_code), the commas between them as they are.
std::string kline_param(std::string_view symbol, std::string_view start, std::string_view end, int limit) {
  std::string param = form_urlencode(symbol);
  param += ",day,";
  // Empty dates still leave their commas, so the limit keeps its place: no dates and a limit of 30
  // give "sh600000,day,,,30".
  param += form_urlencode(start);
  param += ',';
  param += form_urlencode(end);
  param += ',';
  param += std::to_string(limit);
  return param;
}

// `param` goes into the address as it stands, so it must be encoded already, as kline_param does.
// A transport failure comes back as InvalidArgument; a parser error is passed on unchanged.
Result<std::vector<KlineRow>> get_klines(const HttpClient& client, std::string_view kline_base, std::string_view symbol,
                                         const std::string& param, const RequestWords& words) {
  HttpRequest request;
  request.url = std::string(kline_base);
  request.url += kKlinePath;
  request.url += "?_var=kline_day&param=";
  request.url += param;
  request.headers.push_back({"User-Agent", "Mozilla/5.0"});
  request.headers.push_back({"Referer", std::string(kKlineReferer)});
  auto reply = send_with_body_cap(client, std::move(request), kKlineBodyCap);
  if (!reply) {
    const bool body_refused = reply.error().kind == HttpError::Kind::Aborted;
    return fail(AppError::invalid_argument(
        fmt::format("{}: {}", body_refused ? words.read_failed : words.send_failed, reply.error().message)));
  }
  // The status is not looked at: an error page fails the JSON step.
  if (is_valid_utf8_text(reply->body)) return parse_kline_reply(reply->body, symbol);
  // Bytes that are not valid UTF-8 are replaced instead of refusing the reply here, so the parser
  // still gets to judge the rest of it.
  return parse_kline_reply(decode_utf8_lossy(reply->body), symbol);
}

}  // namespace

// A miss exactly kHistoryMissWindow old no longer counts. Expired entries are not removed here,
// they just stop matching, which is why a shared lock is enough and readers do not block one
// another.
bool HistoryMissTimes::recent(std::int64_t security_id, Clock::time_point now) const {
  std::shared_lock lock(mutex_);
  const auto it = times_.find(security_id);
  return it != times_.end() && now - it->second < kHistoryMissWindow;
}

// A later miss overwrites the earlier time, so the window runs from the last one.
void HistoryMissTimes::record(std::int64_t security_id, Clock::time_point at) {
  std::unique_lock lock(mutex_);
  times_[security_id] = at;
}

void HistoryMissTimes::forget(std::int64_t security_id) {
  std::unique_lock lock(mutex_);
  times_.erase(security_id);
}

// The key is the security id alone, without a mark of the database it came from; this drops the
// entries of all of them at once.
void HistoryMissTimes::clear() {
  std::unique_lock lock(mutex_);
  times_.clear();
}

// Built on the first call, which the language makes thread-safe, and shared by all callers until
// the process ends.
HistoryMissTimes& history_miss_times() {
  static HistoryMissTimes times;
  return times;
}

// Makes a single request and neither splits the range nor drops a running bar: a caller with a
// long range cuts it with kline_pieces first and filters the result with closed_day_bars.
Result<std::vector<KlineRow>> fetch_kline_range(const HttpClient& client, std::string_view kline_base,
                                                std::string_view symbol, std::string_view start,
                                                std::string_view end) {
  return get_klines(client, kline_base, symbol, kline_param(symbol, start, end, kKlineRangeLimit), kRangeWords);
}

// All rows go in one transaction on one prepared statement. An empty batch returns before a
// transaction is opened.
Result<std::uint64_t> upsert_quotes(const DbPool& pool, std::int64_t security_id, std::span<const KlineRow> rows) {
  if (rows.empty()) return std::uint64_t{0};
  return pool.transaction([&](sqlite::Connection& conn) -> Result<std::uint64_t> {
    // Prices of a stored day are replaced, but a bar without a volume keeps the stored one: 1200
    // stays 1200 when the new volume is null.
    auto upsert = conn.prepare(
        "INSERT INTO quotes (security_id, trade_date, open, high, low, close, volume) VALUES (?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(security_id, trade_date) DO UPDATE SET open = excluded.open, high = excluded.high, "
        "low = excluded.low, close = excluded.close, volume = COALESCE(excluded.volume, quotes.volume)");
    if (!upsert) return fail(std::move(upsert.error()));
    std::uint64_t written = 0;
    for (const auto& row : rows) {
      if (auto done = ledger_sql::rerun_bound(*upsert, security_id, row.date, row.open, row.high, row.low, row.close,
                                              row.volume);
          !done) {
        return fail(std::move(done.error()));
      }
      // Replaced days count like new ones: writing 5 bars over 5 stored days gives 5. The result
      // tells how many bars were written, not how far the history grew.
      ++written;
    }
    return written;
  });
}

// Only the first ten characters are compared, so "2024-03-29 15:00" still belongs to a last closed
// day of "2024-03-29"; as a whole text it would sort after it and be dropped.
std::vector<KlineRow> closed_day_bars(std::vector<KlineRow> rows, std::string_view last_closed_day) {
  // "%Y-%m-%d" texts order as their days do.
  std::erase_if(rows, [&](const KlineRow& row) { return std::string_view(row.date).substr(0, 10) > last_closed_day; });
  return rows;
}

// Returns the bars written. Zero is also the answer for a range with no closed day, a recent miss,
// a covered range and a security without a symbol, so it does not mean the service was asked.
// `force` skips the coverage check only, not the miss window.
Result<std::uint64_t> ensure_quote_history(const DbPool& pool, std::int64_t security_id, std::string_view start,
                                           std::string_view end, bool force, std::string_view kline_base,
                                           std::string_view last_closed_day, std::chrono::milliseconds timeout) {
  // The days still trading have no close yet: asking for them would only bring the
  // running bar, and a range that ends today would never count as covered.
  if (end > last_closed_day) end = last_closed_day;
  // The clipping above can empty the range: a start of 2024-04-02 with 2024-04-01 as last closed
  // day ends here, and no miss is recorded.
  if (start > end) return std::uint64_t{0};
  auto& misses = history_miss_times();
  if (misses.recent(security_id, HistoryMissTimes::Clock::now())) return std::uint64_t{0};

  auto security = pool.with_connection([&](sqlite::Connection& conn) -> Result<std::optional<QuoteTarget>> {
    auto stmt = ledger_sql::prepare_bound(conn, "SELECT id, code, api_code, market FROM securities WHERE id = ?",
                                          security_id);
    if (!stmt) return fail(std::move(stmt.error()));
    return read_first_row<QuoteTarget>(*stmt);
  });
  if (!security) return fail(std::move(security.error()));
  if (!*security) return fail(AppError::not_found(fmt::format("证券 {}", security_id)));

  if (!force) {
    auto covered = pool.with_connection([&](sqlite::Connection& conn) -> Result<bool> {
      auto stmt = ledger_sql::prepare_bound(
          conn,
          "SELECT MIN(trade_date) as min_date, MAX(trade_date) as max_date, COUNT(*) as count FROM quotes "
          "WHERE security_id = ? AND date(trade_date) BETWEEN date(?) AND date(?)",
          security_id, start, end);
      if (!stmt) return fail(std::move(stmt.error()));
      auto step = stmt->step();
      if (!step) return fail(std::move(step.error()));
      if (*step == sqlite::Step::Done) return false;
      // An aggregate without GROUP BY answers one row even when nothing matches, with a count of 0
      // and null dates, so an empty range is caught here and not by Done.
      if (stmt->column_i64(2) < 1) return false;
      if (stmt->column_type(0) == sqlite::ColumnType::Null || stmt->column_type(1) == sqlite::ColumnType::Null) {
        return false;
      }
      // Byte-wise text comparison: "%Y-%m-%d" texts order as their days do.
      return stmt->column_text(0) <= start && stmt->column_text(1) >= end;
    });
    if (!covered) return fail(std::move(covered.error()));
    if (*covered) return std::uint64_t{0};
  }

  const auto& target = **security;
  const auto symbol = kline_symbol(target.code, target.api_code, target.market);
  if (!symbol) return std::uint64_t{0};

  // Connecting gets at most 1.2 seconds of the time-out: 3000 ms leaves 1200 for it, 800 ms leaves
  // 800.
  const HttpClient client(history_client_options(timeout, std::min<std::chrono::milliseconds>(timeout, 1'200ms)));
  // The service answers the latest 640 bars of a longer range: a range is asked in
  // pieces that each hold fewer weekdays than that, oldest first, each piece's bars
  // written as it comes.
  const auto pieces = kline_pieces(start, end);
  if (pieces.empty()) return std::uint64_t{0};
  std::uint64_t written = 0;
  for (const auto& [from, to] : pieces) {
    auto fetched = fetch_kline_range(client, kline_base, *symbol, from, to);
    if (!fetched) {
      // Pieces stored before this one stay. Until the window has passed, further calls for this
      // security return zero instead of this error.
      misses.record(security_id, HistoryMissTimes::Clock::now());
      return fail(std::move(fetched.error()));
    }
    const auto rows = closed_day_bars(std::move(*fetched), last_closed_day);
    auto stored = upsert_quotes(pool, security_id, rows);
    // No miss is recorded for a failed write: the service did answer, and miss times speak only of
    // the service.
    if (!stored) return stored;
    written += *stored;
  }
  // Judged after the last piece, so an early piece without bars, such as one before the listing,
  // does not stop the later ones from being asked.
  if (written == 0) {
    misses.record(security_id, HistoryMissTimes::Clock::now());
    return std::uint64_t{0};
  }
  // Removes an expired entry, or one a parallel call recorded meanwhile, now that the service has
  // given bars.
  misses.forget(security_id);
  return written;
}

// The pieces include both their ends and follow one another without gap or overlap. A start after
// the end gives none.
std::vector<std::pair<std::string, std::string>> kline_pieces(std::string_view start, std::string_view end) {
  std::vector<std::pair<std::string, std::string>> pieces;
  const auto first = parse_day_text(start);
  const auto last = parse_day_text(end);
  if (!first || !last) {
    // Not dates: the one request as given, for the service to judge.
    pieces.emplace_back(std::string(start), std::string(end));
    return pieces;
  }
  using std::chrono::local_days;
  const local_days stop = *last;
  local_days from = *first;
  while (from <= stop) {
    // `to` begins at `from`, so every round moves on by at least a day and the loop ends whatever
    // the limit is.
    local_days to = from;
    int weekdays = 0;
    for (local_days d = from; d <= stop; d += std::chrono::days(1)) {
      const std::chrono::weekday wd{d};
      // The weekday that reaches the limit is left for the next piece. With a limit of 3 from
      // Monday 2024-01-01, Monday and Tuesday form a piece and Wednesday opens the next; weekend
      // days do not count and stay with the days before them.
      if (wd != std::chrono::Saturday && wd != std::chrono::Sunday && ++weekdays >= kKlineRangeLimit) break;
      to = d;
    }
    pieces.emplace_back(day_text(from), day_text(to));
    from = to + std::chrono::days(1);
  }
  return pieces;
}

Result<PriceUpdate> stored_close_update(const DbPool& pool,
                                        std::span<const std::pair<std::int64_t, std::string>> securities) {
  return pool.with_connection([&](sqlite::Connection& conn) -> Result<PriceUpdate> {
    PriceUpdate update;
    for (const auto& [id, code] : securities) {
      auto stmt = ledger_sql::prepare_bound(
          conn, "SELECT close FROM quotes WHERE security_id = ? ORDER BY trade_date DESC LIMIT 2", id);
      if (!stmt) return fail(std::move(stmt.error()));
      std::vector<Decimal> closes;
      while (closes.size() < 2) {
        auto step = stmt->step();
        if (!step) return fail(std::move(step.error()));
        if (*step == sqlite::Step::Done) break;
        auto close = Decimal::parse(stmt->column_text(0));
        // An unreadable close ends the reading: if it is the newest, the security is left out; if
        // it is the second, the newest is used alone.
        if (!close) break;
        closes.push_back(*close);
      }
      if (closes.empty()) continue;
      // The latest close goes with the one before it, such as 10.50 and 10.00. With a single
      // stored close the same figure fills both places.
      update.items.push_back(PriceUpdateItem{id, code, closes[0], closes.size() > 1 ? closes[1] : closes[0]});
    }
    return update;
  });
}

// Tries each selected security once, without consulting or recording miss times. A service failure
// is held back until the end, while a failed write stops the run.
Result<std::uint64_t> backfill_held_history(const DbPool& pool, std::string_view kline_base,
                                            std::string_view last_closed_day, EventSink* events) {
  auto thin = pool.with_connection([](sqlite::Connection& conn) -> Result<std::vector<QuoteTarget>> {
    auto stmt = conn.prepare(kThinHeldHistoriesSql);
    if (!stmt) return fail(std::move(stmt.error()));
    return read_rows<QuoteTarget>(*stmt);
  });
  if (!thin) return fail(std::move(thin.error()));
  if (thin->empty()) return std::uint64_t{0};

  // Only securities that gained stored days are announced: a short history that stays
  // short (a new listing) would otherwise announce itself at every holdings read.
  std::vector<std::pair<std::int64_t, std::string>> grown;
  // Failures in here are only printed: the bars are already stored, and the result must not depend
  // on whether the event went out.
  const auto announce = [&]() {
    if (events == nullptr || grown.empty()) return;
    auto update = stored_close_update(pool, grown);
    if (!update) {
      std::fprintf(stderr, "持仓历史补齐后读取收盘价失败: %s\n", update.error().text().c_str());
      return;
    }
    if (update->items.empty()) return;
    if (auto sent = emit_price_update(*events, *update); !sent) {
      std::fprintf(stderr, "持仓历史补齐后发送行情事件失败: %s\n", sent.error().c_str());
    }
  };
  // Growth is measured in distinct days because the upsert count includes rewritten ones: 12 bars
  // over the same 12 stored days write 12 rows but add no day.
  const auto stored_days = [&](std::int64_t id) {
    return pool.with_connection([&](sqlite::Connection& conn) -> Result<std::int64_t> {
      auto stmt = ledger_sql::prepare_bound(conn, "SELECT COUNT(DISTINCT trade_date) FROM quotes WHERE security_id = ?", id);
      if (!stmt) return fail(std::move(stmt.error()));
      auto step = stmt->step();
      if (!step) return fail(std::move(step.error()));
      return *step == sqlite::Step::Done ? std::int64_t{0} : stmt->column_i64(0);
    });
  };

  const HttpClient client(history_client_options(3'000ms, 2'000ms));
  std::uint64_t total = 0;
  // One security the service cannot answer (an unknown symbol, a refusal) must not
  // leave every later one without closes.
  std::optional<AppError> first_failure;
  for (const auto& row : *thin) {
    const auto symbol = kline_symbol(row.code, row.api_code, row.market);
    if (!symbol) continue;
    // Must be read before the upsert, or there would be no growth to see.
    auto before = stored_days(row.id);
    auto bars = get_klines(client, kline_base, *symbol, kline_param(*symbol, "", "", 30), kLatestWords);
    if (!bars) {
      if (!first_failure) first_failure = std::move(bars.error());
      continue;
    }
    auto written = upsert_quotes(pool, row.id, closed_day_bars(std::move(*bars), last_closed_day));
    if (!written) {
      // The securities handled earlier already have their new days stored, so they are announced
      // before the run gives up.
      announce();
      return written;
    }
    total += *written;
    // If either count could not be read, the security just goes unannounced; its rows still count
    // in the total.
    if (auto after = stored_days(row.id); before && after && *after > *before) grown.emplace_back(row.id, row.code);
  }
  announce();
  // The first failure takes the place of the total, so an error here can come with bars stored and
  // announced for other securities.
  if (first_failure) return fail(std::move(*first_failure));
  return total;
}

KlineQuoteHistory::KlineQuoteHistory(std::string kline_base, LastClosedDay last_closed_day)
    : kline_base_(std::move(kline_base)), last_closed_day_(std::move(last_closed_day)) {
  if (!last_closed_day_) {
    // The clock is read at each call, not once at construction, so an object that lives for days
    // keeps moving to the newest closed day.
    last_closed_day_ = [] {
      return format_date(vorlane::last_closed_day(system_clock_instance().now_utc(), TradingSessionSettings{}));
    };
  }
}

Status KlineQuoteHistory::ensure_quote_history(const DbPool& pool, std::int64_t security_id, std::string_view start,
                                               std::string_view end, bool force,
                                               std::chrono::milliseconds timeout) const {
  // Kept in a local string because the function below takes a view of it, which must stay valid
  // through all its requests.
  const std::string closed = last_closed_day_();
  // The namespace is needed: a bare name would find this member function, which hides the free
  // one.
  auto written = vorlane::ensure_quote_history(pool, security_id, start, end, force, kline_base_, closed, timeout);
  // The count is dropped, so a range skipped after a recent miss looks the same to the caller as
  // one that was filled.
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace vorlane
