/*
 * Finds the price for a trade entered without one. The stored fallback is worked out first, so an
 * unknown security or an undecodable price fails before the live side is asked. During a session
 * the cache is tried, then live_lookup, which may fetch a quote and store it for others. Whatever
 * goes wrong in that lookup is logged, and control drops through to the fallback.
 */
#include "services/ledger/reference_price.hpp"

#include <cstdio>
#include <string>

#include "db/row.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/ledger/pair_activity.hpp"

namespace vorlane {

namespace {

// What the live lookup found: a quote, nothing usable, or a failure to report.
struct LiveLookup {
  // At most one of the two members is set; with both empty the caller falls back without logging.
  std::optional<Decimal> price;
  std::optional<AppError> failure;
};

LiveLookup live_lookup(const DbPool& pool, LivePrices& live, std::int64_t security_id) {
  // The clock may have left the session since the first look.
  if (live.session_state() != SessionState::InSession) return {};
  // Another task may have filled the cache meanwhile; its entry is the answer, whatever
  // its price.
  if (auto cached = live.cached_price(security_id)) return {*cached, std::nullopt};

  auto target = pool.with_connection([security_id](sqlite::Connection& conn) -> Result<std::optional<QuoteTarget>> {
    auto stmt = ledger_sql::prepare_bound(conn, "SELECT id, code, api_code, market FROM securities WHERE id = ?",
                                          security_id);
    if (!stmt) return fail(stmt.error());
    return read_first_row<QuoteTarget>(*stmt);
  });
  // A database error is a failure to be logged, while a security that has no row simply yields no
  // price.
  if (!target) return {std::nullopt, target.error()};
  if (!*target) return {};

  const QuoteTarget targets[] = {**target};
  auto quotes = live.fetch_quotes(targets);
  if (!quotes) return {std::nullopt, quotes.error()};
  if (quotes->empty()) return {};
  // The quotes are stored before the price is used. If this step fails, the price just fetched is
  // not returned to the caller, who falls back instead.
  if (auto stored = live.store_and_announce(*quotes); !stored) return {std::nullopt, stored.error()};
  // One target was sent, so the first quote is taken as its answer.
  return {quotes->front().current_price, std::nullopt};
}

}  // namespace

void write_error_line(std::string_view line) {
  // The precision argument bounds the output, since a string_view need not end in a null
  // character.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

std::optional<Decimal> first_positive_price(const Decimal& first, const std::optional<Decimal>& second,
                                            const Decimal& third) {
  // The sign is tested before rounding, and zero or negative candidates are passed over: 0
  // followed by 12.34567 gives 12.3457.
  if (first.signum() > 0) return first.round_dp(4);
  if (second && second->signum() > 0) return second->round_dp(4);
  if (third.signum() > 0) return third.round_dp(4);
  return std::nullopt;
}

Result<Decimal> trade_reference_price(const DbPool& pool, LivePrices& live, std::int64_t security_id,
                                      const ErrorLine& log) {
  auto current = pool.with_connection([security_id](sqlite::Connection& conn) -> Result<Decimal> {
    auto stmt = ledger_sql::prepare_bound(conn, "SELECT current_price FROM securities WHERE id = ?", security_id);
    if (!stmt) return fail(stmt.error());
    auto step = stmt->step();
    if (!step) return fail(step.error());
    // No row means the security does not exist, which is kept apart from one that exists without a
    // usable price.
    if (*step == sqlite::Step::Done) return fail(AppError::not_found("证券 " + std::to_string(security_id)));
    auto price = ColumnCodec<Decimal>::read(*stmt, 0);
    if (!price) return fail(AppError::db("column \"current_price\": " + price.error().detail));
    return *price;
  });
  if (!current) return fail(current.error());

  const std::int64_t ids[] = {security_id};
  auto closes = load_latest_closes(pool, ids);
  if (!closes) return fail(closes.error());
  std::optional<Decimal> latest_close;
  if (auto it = closes->find(security_id); it != closes->end()) latest_close = it->second;
  // The third candidate is a zero and can never win, so only the stored price and the latest close
  // compete.
  const std::optional<Decimal> fallback = first_positive_price(*current, latest_close, Decimal());

  if (live.session_state() == SessionState::InSession) {
    const auto cached = live.cached_price(security_id);
    if (cached && cached->signum() > 0) return *cached;
    // An entry priced at 0 is read again by the lookup and so falls back without a fetch.
    const LiveLookup found = live_lookup(pool, live, security_id);
    // The failure goes to the log and not to the caller, so a quote outage does not stop a trade
    // from being entered.
    if (found.failure) {
      log("获取交易参考价失败，回退数据库价格: " + found.failure->text());
    } else if (found.price && found.price->signum() > 0) {
      return *found.price;
    }
  }
  // Reached outside a session too, and when the live price was missing or not above 0.
  if (fallback) return *fallback;
  return fail(AppError::not_found("证券 " + std::to_string(security_id) + " 暂无可用参考价"));
}

}  // namespace vorlane
