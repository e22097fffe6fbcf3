// Row records of the ledger's and the holdings views' list queries. Each field is named
// exactly like the result column it is read from; a value that the query computes or
// reads under another name arrives under that name by an alias (AS). Decoding supplies
// nothing: see db/row.hpp for the NULL and storage-class rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/date_time.hpp"
#include "core/record.hpp"
#include "db/row.hpp"
#include "db/types/db_decimal.hpp"
#include "domain/models/enums.hpp"

namespace vorlane {

// ---- The ledger ----

// A cycle's transactions by txn_date, id (rebuild_position).
struct PositionTradeRow {
  TransactionType txn_type = TransactionType::Buy;
  Decimal price;
  std::int64_t quantity = 0;
  Decimal fee_total;
};
template <>
inline constexpr auto kRecord<PositionTradeRow> = record<PositionTradeRow>(
    "PositionTradeRow", field("txn_type", &PositionTradeRow::txn_type),
    field("price", &PositionTradeRow::price), field("quantity", &PositionTradeRow::quantity),
    field("fee_total", &PositionTradeRow::fee_total));

// Every transaction of a pair (pair_cash_effect).
struct CashEffectRow {
  TransactionType txn_type = TransactionType::Buy;
  Decimal amount;
};
template <>
inline constexpr auto kRecord<CashEffectRow> = record<CashEffectRow>(
    "CashEffectRow", field("txn_type", &CashEffectRow::txn_type), field("amount", &CashEffectRow::amount));

// A cycle's transactions by txn_date, id: the holding periods behind a sale's dividend tax.
struct DividendTaxTradeRow {
  TransactionType txn_type = TransactionType::Buy;
  DateTime txn_date;
  std::int64_t quantity = 0;
  Decimal amount;
};
template <>
inline constexpr auto kRecord<DividendTaxTradeRow> = record<DividendTaxTradeRow>(
    "DividendTaxTradeRow", field("txn_type", &DividendTaxTradeRow::txn_type),
    field("txn_date", &DividendTaxTradeRow::txn_date), field("quantity", &DividendTaxTradeRow::quantity),
    field("amount", &DividendTaxTradeRow::amount));

// A cycle's transactions (close_trade_cycle).
struct CycleCloseTradeRow {
  TransactionType txn_type = TransactionType::Buy;
  Decimal price;
  std::int64_t quantity = 0;
  Decimal amount;
};
template <>
inline constexpr auto kRecord<CycleCloseTradeRow> = record<CycleCloseTradeRow>(
    "CycleCloseTradeRow", field("txn_type", &CycleCloseTradeRow::txn_type),
    field("price", &CycleCloseTradeRow::price), field("quantity", &CycleCloseTradeRow::quantity),
    field("amount", &CycleCloseTradeRow::amount));

// Every transaction of a pair by txn_date, id (rebuild_pair_ledger).
struct PairReplayTradeRow {
  std::int64_t id = 0;
  DateTime txn_date;
  TransactionType txn_type = TransactionType::Buy;
  Decimal price;
  std::int64_t quantity = 0;
  Decimal amount;  // as stored before the replay
  // The stored fees, read back only when fees_given marks them as a statement's.
  Decimal fee_commission;
  Decimal fee_tax;
  Decimal fee_transfer;
  Decimal fee_other;
  Decimal fee_misc;
  std::int64_t fees_given = 0;
};
template <>
inline constexpr auto kRecord<PairReplayTradeRow> = record<PairReplayTradeRow>(
    "PairReplayTradeRow", field("id", &PairReplayTradeRow::id),
    field("txn_date", &PairReplayTradeRow::txn_date), field("txn_type", &PairReplayTradeRow::txn_type),
    field("price", &PairReplayTradeRow::price), field("quantity", &PairReplayTradeRow::quantity),
    field("amount", &PairReplayTradeRow::amount), field("fee_commission", &PairReplayTradeRow::fee_commission), field("fee_tax", &PairReplayTradeRow::fee_tax),
    field("fee_transfer", &PairReplayTradeRow::fee_transfer), field("fee_other", &PairReplayTradeRow::fee_other),
    field("fee_misc", &PairReplayTradeRow::fee_misc), field("fees_given", &PairReplayTradeRow::fees_given));

// ---- Holdings and trade-cycle views ----

// Every position with its security and platform (platform_name: the platform's name).
struct HoldingRow {
  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
  std::int64_t quantity = 0;
  Decimal average_cost;
  std::string code;
  std::string name;
  Decimal current_price;
  Decimal prev_close;
  SecurityType sec_type = SecurityType::Stock;
  std::optional<std::string> industry;
  std::string platform_name;
};
template <>
inline constexpr auto kRecord<HoldingRow> = record<HoldingRow>(
    "HoldingRow", field("platform_id", &HoldingRow::platform_id),
    field("security_id", &HoldingRow::security_id), field("quantity", &HoldingRow::quantity),
    field("average_cost", &HoldingRow::average_cost), field("code", &HoldingRow::code),
    field("name", &HoldingRow::name), field("current_price", &HoldingRow::current_price),
    field("prev_close", &HoldingRow::prev_close), field("sec_type", &HoldingRow::sec_type),
    field("industry", &HoldingRow::industry), field("platform_name", &HoldingRow::platform_name));

// The seven newest closes of a security.
struct TrendCloseRow {
  std::string trade_date;
  Decimal close;
};
template <>
inline constexpr auto kRecord<TrendCloseRow> = record<TrendCloseRow>(
    "TrendCloseRow", field("trade_date", &TrendCloseRow::trade_date), field("close", &TrendCloseRow::close));

// MAX(holding_days) AS holding_days per pair with OPEN cycles.
struct OpenHoldingDaysRow {
  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
  std::int64_t holding_days = 0;
};
template <>
inline constexpr auto kRecord<OpenHoldingDaysRow> =
    record<OpenHoldingDaysRow>("OpenHoldingDaysRow", field("platform_id", &OpenHoldingDaysRow::platform_id),
                               field("security_id", &OpenHoldingDaysRow::security_id),
                               field("holding_days", &OpenHoldingDaysRow::holding_days));

// holding_daily_snapshots of the latest trade date before a day.
struct PreviousDayProfitRow {
  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
  Decimal daily_profit;
};
template <>
inline constexpr auto kRecord<PreviousDayProfitRow> = record<PreviousDayProfitRow>(
    "PreviousDayProfitRow", field("platform_id", &PreviousDayProfitRow::platform_id),
    field("security_id", &PreviousDayProfitRow::security_id),
    field("daily_profit", &PreviousDayProfitRow::daily_profit));

// Positions with their security, or a day's traded pairs with quantity 0.
struct PairPriceRow {
  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
  std::int64_t quantity = 0;
  Decimal current_price;
  Decimal prev_close;
};
template <>
inline constexpr auto kRecord<PairPriceRow> = record<PairPriceRow>(
    "PairPriceRow", field("platform_id", &PairPriceRow::platform_id),
    field("security_id", &PairPriceRow::security_id), field("quantity", &PairPriceRow::quantity),
    field("current_price", &PairPriceRow::current_price), field("prev_close", &PairPriceRow::prev_close));

// The transactions of one day.
struct DayTradeRow {
  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
  TransactionType txn_type = TransactionType::Buy;
  std::int64_t quantity = 0;
  Decimal amount;
};
template <>
inline constexpr auto kRecord<DayTradeRow> = record<DayTradeRow>(
    "DayTradeRow", field("platform_id", &DayTradeRow::platform_id),
    field("security_id", &DayTradeRow::security_id), field("txn_type", &DayTradeRow::txn_type),
    field("quantity", &DayTradeRow::quantity), field("amount", &DayTradeRow::amount));

// The latest close of each security of a list; none for a security without quotes.
struct LatestCloseRow {
  std::int64_t security_id = 0;
  Decimal close;
};
template <>
inline constexpr auto kRecord<LatestCloseRow> =
    record<LatestCloseRow>("LatestCloseRow", field("security_id", &LatestCloseRow::security_id),
                           field("close", &LatestCloseRow::close));

// Every platform: id AS platform_id, name AS platform_name.
struct PlatformBalanceRow {
  std::int64_t platform_id = 0;
  std::string platform_name;
  Decimal balance;
};
template <>
inline constexpr auto kRecord<PlatformBalanceRow> =
    record<PlatformBalanceRow>("PlatformBalanceRow", field("platform_id", &PlatformBalanceRow::platform_id),
                               field("platform_name", &PlatformBalanceRow::platform_name),
                               field("balance", &PlatformBalanceRow::balance));

// The fund flows of one day, or all of them.
struct FundFlowAmountRow {
  std::int64_t platform_id = 0;
  FundFlowType flow_type = FundFlowType::Deposit;
  Decimal amount;
};
template <>
inline constexpr auto kRecord<FundFlowAmountRow> = record<FundFlowAmountRow>(
    "FundFlowAmountRow", field("platform_id", &FundFlowAmountRow::platform_id),
    field("flow_type", &FundFlowAmountRow::flow_type), field("amount", &FundFlowAmountRow::amount));

// Read by position: id, code, name of the securities with a cycle or a held position.
struct TickerSecurityRow {
  std::int64_t id = 0;
  std::string code;
  std::string name;
};
template <>
inline constexpr auto kRecord<TickerSecurityRow> = record<TickerSecurityRow>(
    "TickerSecurityRow", field("id", &TickerSecurityRow::id), field("code", &TickerSecurityRow::code),
    field("name", &TickerSecurityRow::name));
template <>
inline constexpr bool kRowByPosition<TickerSecurityRow> = true;

// Every trade cycle with its platform's name; status is the stored text, unchecked.
struct TickerCycleRow {
  std::int64_t security_id = 0;
  std::string status;
  Decimal net_profit;
  std::int64_t holding_days = 0;
  Decimal total_dividend_amount;
  std::string start_date;
  std::optional<std::string> end_date;
  std::string platform_name;
};
template <>
inline constexpr auto kRecord<TickerCycleRow> = record<TickerCycleRow>(
    "TickerCycleRow", field("security_id", &TickerCycleRow::security_id),
    field("status", &TickerCycleRow::status), field("net_profit", &TickerCycleRow::net_profit),
    field("holding_days", &TickerCycleRow::holding_days),
    field("total_dividend_amount", &TickerCycleRow::total_dividend_amount),
    field("start_date", &TickerCycleRow::start_date), field("end_date", &TickerCycleRow::end_date),
    field("platform_name", &TickerCycleRow::platform_name));

// Held positions per security, quantity summed.
struct TickerPositionRow {
  std::int64_t security_id = 0;
  std::int64_t quantity = 0;
  Decimal average_cost;
  std::optional<Decimal> current_price;
  std::optional<Decimal> prev_close;
};
template <>
inline constexpr auto kRecord<TickerPositionRow> = record<TickerPositionRow>(
    "TickerPositionRow", field("security_id", &TickerPositionRow::security_id),
    field("quantity", &TickerPositionRow::quantity), field("average_cost", &TickerPositionRow::average_cost),
    field("current_price", &TickerPositionRow::current_price),
    field("prev_close", &TickerPositionRow::prev_close));

// The cycles of one security with their platform's name.
struct TickerRoundRow {
  std::int64_t id = 0;
  std::string status;
  std::string start_date;
  std::optional<std::string> end_date;
  std::int64_t holding_days = 0;
  Decimal total_buy_amount;
  Decimal total_sell_amount;
  Decimal net_profit;
  Decimal return_rate;
  std::string platform_name;
};
template <>
inline constexpr auto kRecord<TickerRoundRow> = record<TickerRoundRow>(
    "TickerRoundRow", field("id", &TickerRoundRow::id), field("status", &TickerRoundRow::status),
    field("start_date", &TickerRoundRow::start_date), field("end_date", &TickerRoundRow::end_date),
    field("holding_days", &TickerRoundRow::holding_days),
    field("total_buy_amount", &TickerRoundRow::total_buy_amount),
    field("total_sell_amount", &TickerRoundRow::total_sell_amount),
    field("net_profit", &TickerRoundRow::net_profit), field("return_rate", &TickerRoundRow::return_rate),
    field("platform_name", &TickerRoundRow::platform_name));

// CycleDetailTransactionRow, the typed transactions of a cycle, is CycleDetailTransaction
// (domain/models/analysis.hpp): its JSON keys and columns come from one table.

}  // namespace vorlane
