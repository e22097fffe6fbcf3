// One account's daily profit-and-loss rows, replayed from its whole ledger.
//
// The replay never reads the stored balance or positions: cash and holdings are rebuilt
// from every transaction and fund flow of the account up to the end of the range, the
// holdings valued at the last known daily close of each security, and each listed day
// chained to the one before. Of a stored row before the start only the total profit and
// the net value carry over (absent: 0 and 1); the asset before the start comes from the
// ledger. Entries dated on days not in the list (a weekend) count on the next listed
// day, deposits and withdrawals in its net inflow. Money keeps 6 places, the rate and the
// net value 10, all half to even.
//
// The cash starts from the account's opening balance: the stored balance less every
// cash move of its ledger (an account made with a balance and no deposit). The first
// row of an account (no stored row before the range) is measured from nothing, what the
// account held before it counting as that row's inflow, so the opening balance is money
// paid in wherever rows are summed. Cash spent below zero (trades recorded without
// their deposit) is counted as an inflow for as long as it is short, and the total asset
// counts it too: the day's profit is the ledger's, and the return is taken on the money
// the account held (services/pnl/day_return.hpp).
//
// The cash moves to the fen, as the ledger moves the stored balance. A balance set by
// editing the account (platform_balance_edits) is a deposit of the change on its day.
//
// Before it computes, the replay asks the quote history for each of the account's
// securities whose stored closes lack a trading day (a weekday off the user's holiday
// list, up to the last closed day) on which the security is held, and the two weeks
// before a span held with no close on or before its first day; a day the service
// answered without a bar (a suspension) is remembered in quote_missing_days and not
// asked for again; a failure is one line through the log. A holding is valued at its
// last close on or before the day, before any close at the last price the account
// traded it at. Each written day notes in daily_pnl_unpriced the securities it valued
// without that day's close (nor a remembered answer without a bar); a close stored
// for one of them later makes the account due from that day (daily_pnl_due, kept by a
// trigger on the quotes), and an overwrite that replays a due day clears it. Then it writes an end-date close from a
// security's live price, when the end date has no close and the price was refreshed on
// the end date at 15:30 or later: an earlier refresh is an intraday price, and a later
// day's price is no close of the end date.
//
// Each kind of data is read once per account; the closes of a security only for the
// days it is held (known from the trades before any close is read), from the series of
// its closes kept beside the quotes (services/pnl/close_series.hpp) and the rows settled
// after it. A security without a series has all its quotes read once, in date order
// along the key, and keeps the series they make. Those closes also tell which days lack
// one; a security is read again only when the history request or the end-date step may
// have written to it. The walk keeps running books: shares per security, and per
// security the last close passed, so a day costs its holdings and its new closes.
//
// All days of the account are written in one BEGIN IMMEDIATE transaction, so a reader
// never sees half a range. A day whose write fails is reported "failed" and the next day
// is measured against the last day written or kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "domain/models/analysis.hpp"
#include "domain/models/market_pnl_rows.hpp"
#include "services/pnl/pnl_env.hpp"

namespace vorlane {

inline constexpr std::string_view kRecalcSuccess = "success";
inline constexpr std::string_view kRecalcSkipped = "skipped";
inline constexpr std::string_view kRecalcFailed = "failed";

// Cash, shares held (only counts of at least 1) and the last known close per security.
struct PnlBook {
  Decimal cash;
  std::map<std::int64_t, std::int64_t> holdings;
  std::unordered_map<std::int64_t, Decimal> closes;
};

// + amount for DEPOSIT, INTEREST, DIVIDEND, OTHERINCOME, OTHER_INCOME; - amount for
// WITHDRAW, TAX, OTHEREXPENSE, OTHER_EXPENSE (any ASCII letter case); 0 otherwise.
Decimal fund_flow_cash_delta(std::string_view flow_type, const Decimal& amount);

// - amount for BUY, + amount for SELL and DIVIDEND (any ASCII letter case); 0 otherwise.
Decimal trade_cash_delta(std::string_view txn_type, const Decimal& amount);

// BUY: cash - amount, shares + quantity; SELL: cash + amount, shares - quantity;
// DIVIDEND: cash + amount; DIVIDENDSTOCK or DIVIDEND_STOCK: shares + quantity (any ASCII
// letter case); anything else changes nothing. A holding below 1 share leaves the book.
// AnalysisError when a figure leaves its range.
Status apply_transaction_to_book(PnlBook& book, const ReplayTradeRow& trade);

// Sum over the holdings of close (0 when unknown) x shares, rounded to 6 places after
// each addition.
Result<Decimal> holdings_market_value(const PnlBook& book);

// One entry per listed day, in list order. Errors fail the whole account: a loading
// statement or a stored value that does not decode (DbError), the end-date close
// (DbError), a figure beyond the decimal range (AnalysisError; nothing of the account
// is written then).
Result<std::vector<RecalcStatus>> replay_daily_pnl(const PnlEnv& env, const RecalcRequest& request,
                                                   std::int64_t platform_id,
                                                   std::span<const std::chrono::local_days> days);

}  // namespace vorlane
