// Recording one trade: a BUY, a SELL, a cash DIVIDEND or bonus shares (DIVIDEND_STOCK).
//
// record_transaction validates the input, prices it (the reference price when no
// positive price is given), then in one BEGIN IMMEDIATE transaction finds or opens the
// pair's trade cycle, charges fees and, on a Shanghai or Shenzhen sale, the dividend
// withholding tax, stores the row, moves the account's cash, rebuilds the position and
// closes the cycle when a sale empties it. It commits only when every step succeeded:
// a refused or failed call stores nothing. It writes no balance snapshot, emits no
// event and starts no profit-and-loss recalculation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/clock.hpp"
#include "core/date_time.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/ledger.hpp"
#include "domain/models/ledger_inputs.hpp"
#include "domain/models/settings.hpp"
#include "services/ledger/cash_deltas.hpp"
#include "services/ledger/fees.hpp"

namespace vorlane {

inline constexpr std::string_view kQuantityNotPositiveMessage = "数量必须大于 0";
inline constexpr std::string_view kPriceNotPositiveMessage = "成交价必须大于 0";
inline constexpr std::string_view kOversellMessage = "卖出数量超出当前持仓";
inline constexpr std::string_view kDividendNotPositiveMessage = "每股分红金额必须大于 0";

// What recording needs from outside the database. The pool is asked for afresh before
// each database step, so a user switch in between is seen by the next step.
struct LedgerEnv {
  std::function<DbPool()> securities_pool;
  const Clock* clock = nullptr;
  // The current user's settings; read only for a sale that may owe withholding tax.
  std::function<Result<SystemSettings>()> settings;
  // The reference price of a security (trade_reference_price).
  std::function<Result<Decimal>(std::int64_t security_id)> reference_price;
  // The daily series of an account after an edit or deletion; none: not recomputed.
  PnlRecalculation recalculate_pnl;
  // Where a background failure is written.
  ErrorLine log = write_error_line;
};

// A trade date given by the user: "%Y-%m-%d %H:%M:%S" (or with a "T" in place of the
// blank, as the replies write it), else a day "%Y-%m-%d" at
// 00:00:00, the text taken as it is (not trimmed). Anything else is DateParse carrying
// the text.
Result<DateTime> parse_trade_date_time(std::string_view text);

// The price a trade is stored with: 0 for DIVIDEND_STOCK; a DIVIDEND's own price, which
// must be above 0 (kDividendNotPositiveMessage); otherwise the given price when above 0,
// else the reference price, which must be above 0 (kPriceNotPositiveMessage).
Result<Decimal> choose_trade_price(const LedgerEnv& env, TransactionType type, const Decimal& given,
                                   std::int64_t security_id);

// The values a stored trade is held to (services/value_checks.hpp), in this order: its
// day from the first trading day to today ("成交日期超出范围"), its shares and its
// price x quantity ("成交数量超出可记录范围", "成交金额超出可记录范围"), its note's
// length. Recording, editing and the import check every row with it.
// The price a trade's size is checked with before it is priced: none for bonus shares,
// whose given price is never used.
Decimal given_trade_price(TransactionType type, const Decimal& given);
Status check_trade_values(const Decimal& price, std::int64_t quantity, const DateTime& trade_date,
                          const std::optional<std::string>& note, const Clock& clock);

// The stored row as replied, with tradeTax and dividendWithholdingTax split out.
// NotFound "交易 {id}". Reads on the pool, outside any transaction.
Result<Transaction> load_transaction_tx(const DbPool& pool, std::int64_t id);
// The same on a connection, inside the caller's transaction.
Result<Transaction> load_transaction_on(sqlite::Connection& conn, std::int64_t id);

// A dividend is cash per share: a price of 0 or below is refused rather than replaced by
// the share's reference price, which would book a dividend as large as the position.
// BUY and SELL take the reference price.
//
// Errors, in the order they are checked:
//   InvalidArgument kQuantityNotPositiveMessage   quantity not above 0
//   DateParse (the txnDate text)                  neither date form
//   InvalidArgument (check_trade_values)          a day, a size or a note past its bound, with
//                                                 the given price and again with the one used
//   InvalidArgument kDividendNotPositiveMessage   DIVIDEND with a price not above 0
//   the reference price's error                   no positive price given, none available
//   InvalidArgument kPriceNotPositiveMessage      price not above 0 (not DIVIDEND_STOCK)
//   NotFound "平台 {id}", "证券 {id}"
//   InvalidArgument kNoOpenCycleMessage           SELL without an OPEN cycle; a dividend without
//                                                 one unless dated inside a cycle closed since
//   InvalidArgument kOversellMessage              SELL of more shares than the position holds
//   the settings' error                           Shanghai or Shenzhen sale only
//   InvalidArgument kNoOpenCycleMessage,          a row dated before others of its pair that
//           kOversellMessage                      the pair's replay in date order would refuse
//   InvalidArgument "数值超出计算范围"            shares beyond the 64-bit range
//   DbError                                       any database failure
// Nothing the replay of an edit or deletion would refuse is stored: a row dated before
// its cycle's first row, or a back-dated sale above the holding at its date, would
// otherwise make every later edit or deletion of the pair fail. A row dated before
// another of its pair is stored as an edit stores it: the pair replayed (cycles, fees,
// withholding tax, position) and the cash moved by the pair's change, in the same
// transaction; a row after the pair's newest keeps the step-by-step path. Should only the read
// back after the commit fail, the row is stored and the error is still returned.
//
// `statement_fees` (an imported statement's own charges) replaces the fees computed from
// the platform's rates: commission, stamp tax, transfer fee and other charges (fee_misc)
// as given, their sum as fee_total, inside the same transaction, so the amount, the
// cash, the position's cost and the cycle's totals follow them. The row is stored with
// fees_given = 1, which keeps those fees through every replay of its pair. A Shanghai or
// Shenzhen sale still adds its withholding tax on top (fee_tax, fee_other, fee_total). A dividend's cash and a stock dividend's nil amount are
// reduced by the statement's fee total. A sum beyond the decimal range is refused
// (InvalidArgument "数值超出计算范围") and nothing is stored.
//
// `repriced` (optional) receives, per platform, the day of the earliest other row whose
// amount the replay of a back-dated row changed (see rebuild_pair_ledger): the daily
// series must be recalculated from there, not only from the new row's day.
Result<Transaction> record_transaction(const LedgerEnv& env, const CreateTransactionInput& input,
                                       const std::optional<GivenFees>& statement_fees = std::nullopt,
                                       RecalcStarts* repriced = nullptr);

struct StoredTrade {
  std::int64_t id = 0;
  // The row is dated before another of its pair and was inserted and checked, but its
  // pair is not replayed yet: the caller owes change_and_replay's work before it commits.
  bool replay_owed = false;
  Decimal pair_cash_before;  // the pair's cash effect before the row, when a replay is owed
  RecalcStarts repriced;     // rows the replay of a back-dated row re-priced, by platform
};

// record_transaction's steps after pricing, on the connection of the caller's open
// transaction (which the caller abandons on an error), without the read back. With
// `defer_replay` a back-dated row is stored as described at StoredTrade, so a caller
// recording many rows of one pair (a statement) replays it once instead of once a row.
Result<StoredTrade> store_trade_on(sqlite::Connection& conn, const LedgerEnv& env, const CreateTransactionInput& input,
                                   const Decimal& price, const DateTime& trade_date,
                                   const std::optional<GivenFees>& statement_fees, bool defer_replay);

}  // namespace vorlane
