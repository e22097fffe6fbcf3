// The records that chart, analysis, recalculation and import replies carry in their
// lists, and the whole import preview. Built by the commands that compute them and only
// written here; ImportParsedRow is also read back (execute_import_transactions takes the
// preview's rows again), so it must survive being written and read unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date_time.hpp"
#include "core/record.hpp"
#include "db/types/db_decimal.hpp"
#include "domain/models/enums.hpp"

namespace vorlane {

// One trading day of a review chart.
struct Candle {
  std::string trade_date;  // "%Y-%m-%d", as stored with the quotes
  Decimal open;
  Decimal high;
  Decimal low;
  Decimal close;
  std::optional<std::int64_t> volume;
};

template <>
inline constexpr auto kRecord<Candle> = record<Candle>("Candle", field("tradeDate", &Candle::trade_date),
                                                       field("open", &Candle::open),
                                                       field("high", &Candle::high),
                                                       field("low", &Candle::low),
                                                       field("close", &Candle::close),
                                                       field("volume", &Candle::volume));

// One transaction of a cycle on the review chart. Its date and type are texts because
// the two builders differ: the review commands give the date-time's stored form
// (DateTime::to_stored_text) and the JSON text of the type, the T-trade detail gives
// both exactly as stored.
struct TradeMarker {
  std::int64_t txn_id = 0;
  std::string txn_date;
  std::string txn_type;
  Decimal price;
  std::int64_t quantity = 0;
  Decimal amount;
  Decimal fee_total;
  std::optional<std::string> note;
};

template <>
inline constexpr auto kRecord<TradeMarker> = record<TradeMarker>(
    "TradeMarker", field("txnId", &TradeMarker::txn_id), field("txnDate", &TradeMarker::txn_date),
    field("txnType", &TradeMarker::txn_type), field("price", &TradeMarker::price),
    field("quantity", &TradeMarker::quantity), field("amount", &TradeMarker::amount),
    field("feeTotal", &TradeMarker::fee_total), field("note", &TradeMarker::note));

// One transaction of a trade cycle in a cycle detail, in two forms that differ only in
// the types of the date and the kind, and so share one field table:
//   - CycleDetailTransaction (typed): a DateTime written with the letter T and a
//     TransactionType written as its JSON text; it is also the row record of the
//     cycle's transactions (CycleDetailTransactionRow), whose columns are the keys'
//     snake_case;
//   - CycleDetailTransactionText: both as stored, unchecked (TDetailTransactionRow).
template <class When, class Kind>
struct BasicCycleDetailTransaction {
  std::int64_t id = 0;
  When txn_date{};
  Kind txn_type{};
  Decimal price;
  std::int64_t quantity = 0;
  Decimal amount;
  Decimal fee_total;
  std::optional<std::string> note;
};

template <class When, class Kind>
inline constexpr auto kRecord<BasicCycleDetailTransaction<When, Kind>> =
    record<BasicCycleDetailTransaction<When, Kind>>(
        "CycleDetailTransaction", field("id", &BasicCycleDetailTransaction<When, Kind>::id),
        field("txnDate", &BasicCycleDetailTransaction<When, Kind>::txn_date),
        field("txnType", &BasicCycleDetailTransaction<When, Kind>::txn_type),
        field("price", &BasicCycleDetailTransaction<When, Kind>::price),
        field("quantity", &BasicCycleDetailTransaction<When, Kind>::quantity),
        field("amount", &BasicCycleDetailTransaction<When, Kind>::amount),
        field("feeTotal", &BasicCycleDetailTransaction<When, Kind>::fee_total),
        field("note", &BasicCycleDetailTransaction<When, Kind>::note));

using CycleDetailTransaction = BasicCycleDetailTransaction<DateTime, TransactionType>;
using CycleDetailTransactionText = BasicCycleDetailTransaction<std::string, std::string>;
using CycleDetailTransactionRow = CycleDetailTransaction;
using TDetailTransactionRow = CycleDetailTransactionText;

// One transaction of the cycle in the T-trade detail; JSON and row alike, date and type
// as stored.
struct CycleTransaction {
  std::int64_t id = 0;
  std::string txn_date;
  std::string txn_type;
  Decimal price;
  std::int64_t quantity = 0;
  Decimal amount;
  Decimal fee_total;
  Decimal fee_tax;
  std::optional<std::string> note;
};

template <>
inline constexpr auto kRecord<CycleTransaction> = record<CycleTransaction>(
    "CycleTransaction", field("id", &CycleTransaction::id), field("txnDate", &CycleTransaction::txn_date),
    field("txnType", &CycleTransaction::txn_type), field("price", &CycleTransaction::price),
    field("quantity", &CycleTransaction::quantity), field("amount", &CycleTransaction::amount),
    field("feeTotal", &CycleTransaction::fee_total), field("feeTax", &CycleTransaction::fee_tax),
    field("note", &CycleTransaction::note));

// One leg of a matching group of T trades.
struct MatchedLot {
  std::int64_t transaction_id = 0;
  std::string txn_date;
  std::string txn_type;
  Decimal price;
  std::int64_t original_quantity = 0;
  std::int64_t matched_quantity = 0;
  Decimal amount;
  Decimal fee_total;
};

template <>
inline constexpr auto kRecord<MatchedLot> = record<MatchedLot>(
    "MatchedLot", field("transactionId", &MatchedLot::transaction_id),
    field("txnDate", &MatchedLot::txn_date), field("txnType", &MatchedLot::txn_type),
    field("price", &MatchedLot::price), field("originalQuantity", &MatchedLot::original_quantity),
    field("matchedQuantity", &MatchedLot::matched_quantity), field("amount", &MatchedLot::amount),
    field("feeTotal", &MatchedLot::fee_total));

// One closed cycle among the largest winners of the outcome summary.
struct TopContributor {
  std::int64_t cycle_id = 0;
  std::int64_t platform_id = 0;
  std::string platform_name;
  std::int64_t security_id = 0;
  std::string code;
  std::string name;
  std::string close_date;
  Decimal net_profit;
  Decimal cumulative_contribution_rate;
};

template <>
inline constexpr auto kRecord<TopContributor> = record<TopContributor>(
    "TopContributor", field("cycleId", &TopContributor::cycle_id),
    field("platformId", &TopContributor::platform_id), field("platformName", &TopContributor::platform_name),
    field("securityId", &TopContributor::security_id), field("code", &TopContributor::code),
    field("name", &TopContributor::name), field("closeDate", &TopContributor::close_date),
    field("netProfit", &TopContributor::net_profit),
    field("cumulativeContributionRate", &TopContributor::cumulative_contribution_rate));

// The closed cycles that opened or closed on one weekday.
struct WeekdayStats {
  std::uint32_t weekday_index = 1;  // 1 Monday .. 7 Sunday
  std::string weekday_label;        // 周一 .. 周日
  std::int64_t trade_count = 0;
  std::int64_t win_count = 0;
  Decimal win_rate;
  Decimal net_profit;
  Decimal average_return_rate;
};

template <>
inline constexpr auto kRecord<WeekdayStats> = record<WeekdayStats>(
    "WeekdayStats", field("weekdayIndex", &WeekdayStats::weekday_index),
    field("weekdayLabel", &WeekdayStats::weekday_label), field("tradeCount", &WeekdayStats::trade_count),
    field("winCount", &WeekdayStats::win_count), field("winRate", &WeekdayStats::win_rate),
    field("netProfit", &WeekdayStats::net_profit),
    field("averageReturnRate", &WeekdayStats::average_return_rate));

// The outcome of recalculating one day of one account.
struct RecalcStatus {
  std::string date;
  std::int64_t platform_id = 0;
  std::string status;  // success, skipped or failed
  std::string message;
};

template <>
inline constexpr auto kRecord<RecalcStatus> = record<RecalcStatus>(
    "RecalcStatus", field("date", &RecalcStatus::date), field("platformId", &RecalcStatus::platform_id),
    field("status", &RecalcStatus::status), field("message", &RecalcStatus::message));

// One parsed statement row of the import preview.
struct ImportParsedRow {
  std::uint64_t row_index = 0;
  std::string txn_date;
  std::string platform_name;
  std::string security_code;
  std::string security_name;
  std::string txn_type;
  std::string txn_type_label;
  Decimal price;
  std::int64_t quantity = 0;
  Decimal fee_commission;
  Decimal fee_tax;
  Decimal fee_transfer;
  Decimal fee_other;
  std::optional<std::string> note;
  bool is_valid = false;
  std::optional<std::string> error_msg;
  bool is_duplicate = false;

  bool operator==(const ImportParsedRow&) const = default;
};

template <>
inline constexpr auto kRecord<ImportParsedRow> = record<ImportParsedRow>(
    "ImportParsedRow", field("rowIndex", &ImportParsedRow::row_index),
    field("txnDate", &ImportParsedRow::txn_date), field("platformName", &ImportParsedRow::platform_name),
    field("securityCode", &ImportParsedRow::security_code),
    field("securityName", &ImportParsedRow::security_name), field("txnType", &ImportParsedRow::txn_type),
    field("txnTypeLabel", &ImportParsedRow::txn_type_label), field("price", &ImportParsedRow::price),
    field("quantity", &ImportParsedRow::quantity), field("feeCommission", &ImportParsedRow::fee_commission),
    field("feeTax", &ImportParsedRow::fee_tax), field("feeTransfer", &ImportParsedRow::fee_transfer),
    field("feeOther", &ImportParsedRow::fee_other), field("note", &ImportParsedRow::note),
    field("isValid", &ImportParsedRow::is_valid), field("errorMsg", &ImportParsedRow::error_msg),
    field("isDuplicate", &ImportParsedRow::is_duplicate));

// The whole reply of parse_import_file and parse_clipboard_text.
struct ImportPreview {
  std::uint64_t total_rows = 0;
  std::uint64_t valid_count = 0;
  std::uint64_t invalid_count = 0;
  std::uint64_t duplicate_count = 0;
  std::vector<ImportParsedRow> rows;
};

template <>
inline constexpr auto kRecord<ImportPreview> = record<ImportPreview>(
    "ImportPreview", field("totalRows", &ImportPreview::total_rows),
    field("validCount", &ImportPreview::valid_count), field("invalidCount", &ImportPreview::invalid_count),
    field("duplicateCount", &ImportPreview::duplicate_count), field("rows", &ImportPreview::rows));

}  // namespace vorlane
