// Row records of the trade statistics. They type status, sec_type and txn_type as text:
// the stored database texts, unchecked. Fields are named like their result columns; see
// db/row.hpp for the decoding rules. The performance-note and finance rows are the
// records of domain/models/tags_journal.hpp, CycleTransaction and TDetailTransactionRow
// those of domain/models/analysis.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "db/types/db_decimal.hpp"

namespace vorlane {

// The CLOSED cycles with platform and security; close_date is end_date, or start_date
// where end_date is NULL.
struct ClosedCycleRow {
  std::int64_t cycle_id = 0;
  std::int64_t platform_id = 0;
  std::string platform_name;
  std::int64_t security_id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> industry;
  std::string open_date;
  std::string close_date;
  std::int64_t holding_days = 0;
  Decimal net_profit;
  Decimal return_rate;
};
template <>
inline constexpr auto kRecord<ClosedCycleRow> = record<ClosedCycleRow>(
    "ClosedCycleRow", field("cycle_id", &ClosedCycleRow::cycle_id),
    field("platform_id", &ClosedCycleRow::platform_id),
    field("platform_name", &ClosedCycleRow::platform_name),
    field("security_id", &ClosedCycleRow::security_id), field("code", &ClosedCycleRow::code),
    field("name", &ClosedCycleRow::name), field("industry", &ClosedCycleRow::industry),
    field("open_date", &ClosedCycleRow::open_date), field("close_date", &ClosedCycleRow::close_date),
    field("holding_days", &ClosedCycleRow::holding_days), field("net_profit", &ClosedCycleRow::net_profit),
    field("return_rate", &ClosedCycleRow::return_rate));

// Every transaction of a CLOSED cycle.
struct CycleFeeRow {
  std::int64_t cycle_id = 0;
  Decimal fee_total;
  Decimal fee_tax;
};
template <>
inline constexpr auto kRecord<CycleFeeRow> = record<CycleFeeRow>("CycleFeeRow",
                                                                 field("cycle_id", &CycleFeeRow::cycle_id),
                                                                 field("fee_total", &CycleFeeRow::fee_total),
                                                                 field("fee_tax", &CycleFeeRow::fee_tax));

// Cycles of any status under the T-statistics filter; close_date absent while open.
struct TCycleRow {
  std::int64_t cycle_id = 0;
  std::int64_t platform_id = 0;
  std::string platform_name;
  std::int64_t security_id = 0;
  std::string sec_type;
  std::string code;
  std::string name;
  std::optional<std::string> industry;
  std::string status;
  std::string open_date;
  std::optional<std::string> close_date;
  Decimal return_rate;
};
template <>
inline constexpr auto kRecord<TCycleRow> = record<TCycleRow>(
    "TCycleRow", field("cycle_id", &TCycleRow::cycle_id), field("platform_id", &TCycleRow::platform_id),
    field("platform_name", &TCycleRow::platform_name), field("security_id", &TCycleRow::security_id),
    field("sec_type", &TCycleRow::sec_type), field("code", &TCycleRow::code), field("name", &TCycleRow::name),
    field("industry", &TCycleRow::industry), field("status", &TCycleRow::status),
    field("open_date", &TCycleRow::open_date), field("close_date", &TCycleRow::close_date),
    field("return_rate", &TCycleRow::return_rate));

// The transactions of cycles; txn_day is date(txn_date), "" where SQLite gives NULL.
struct CycleDayTradeRow {
  std::int64_t cycle_id = 0;
  std::string txn_day;
  std::string txn_type;
  std::int64_t quantity = 0;
  Decimal amount;
  Decimal fee_total;
  Decimal fee_tax;
};
template <>
inline constexpr auto kRecord<CycleDayTradeRow> = record<CycleDayTradeRow>(
    "CycleDayTradeRow", field("cycle_id", &CycleDayTradeRow::cycle_id),
    field("txn_day", &CycleDayTradeRow::txn_day), field("txn_type", &CycleDayTradeRow::txn_type),
    field("quantity", &CycleDayTradeRow::quantity), field("amount", &CycleDayTradeRow::amount),
    field("fee_total", &CycleDayTradeRow::fee_total), field("fee_tax", &CycleDayTradeRow::fee_tax));

// Every position with its security and the close of its latest quote, if any.
struct PositionPriceRow {
  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
  std::int64_t quantity = 0;
  Decimal average_cost;
  Decimal current_price;
  std::optional<Decimal> latest_close;
};
template <>
inline constexpr auto kRecord<PositionPriceRow> = record<PositionPriceRow>(
    "PositionPriceRow", field("platform_id", &PositionPriceRow::platform_id),
    field("security_id", &PositionPriceRow::security_id), field("quantity", &PositionPriceRow::quantity),
    field("average_cost", &PositionPriceRow::average_cost),
    field("current_price", &PositionPriceRow::current_price),
    field("latest_close", &PositionPriceRow::latest_close));

// The 500 newest transactions (the tilt index).
struct TiltTradeRow {
  std::string txn_date;
  std::string txn_type;
};
template <>
inline constexpr auto kRecord<TiltTradeRow> = record<TiltTradeRow>(
    "TiltTradeRow", field("txn_date", &TiltTradeRow::txn_date), field("txn_type", &TiltTradeRow::txn_type));

// The 100 newest CLOSED cycles; net_profit is kept as its stored text.
struct TiltCycleRow {
  std::optional<std::string> close_date;
  std::string net_profit;
};
template <>
inline constexpr auto kRecord<TiltCycleRow> =
    record<TiltCycleRow>("TiltCycleRow", field("close_date", &TiltCycleRow::close_date),
                         field("net_profit", &TiltCycleRow::net_profit));

}  // namespace vorlane
