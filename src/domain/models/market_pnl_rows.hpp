// Row records of the market-data and daily profit-and-loss queries. Fields are named
// like their result columns; see db/row.hpp for the decoding rules.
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

// ---- Market data ----

// The quotes of a security between two days; a quote always has its close.
struct DailyQuoteRow {
  std::string trade_date;
  std::optional<Decimal> open;
  std::optional<Decimal> high;
  std::optional<Decimal> low;
  Decimal close;
  std::optional<std::int64_t> volume;
};
template <>
inline constexpr auto kRecord<DailyQuoteRow> = record<DailyQuoteRow>(
    "DailyQuoteRow", field("trade_date", &DailyQuoteRow::trade_date), field("open", &DailyQuoteRow::open),
    field("high", &DailyQuoteRow::high), field("low", &DailyQuoteRow::low),
    field("close", &DailyQuoteRow::close), field("volume", &DailyQuoteRow::volume));

// A held security with few stored quote days (quote_count: distinct trade dates).
struct ThinHistoryRow {
  std::int64_t id = 0;
  std::string code;
  std::optional<std::string> api_code;
  Market market = Market::SH;
  std::int64_t quote_count = 0;
};
template <>
inline constexpr auto kRecord<ThinHistoryRow> = record<ThinHistoryRow>(
    "ThinHistoryRow", field("id", &ThinHistoryRow::id), field("code", &ThinHistoryRow::code),
    field("api_code", &ThinHistoryRow::api_code), field("market", &ThinHistoryRow::market),
    field("quote_count", &ThinHistoryRow::quote_count));

// An unexpired entry of the industry cache.
struct IndustryCacheRow {
  std::string code;
  std::optional<std::string> industry;
};
template <>
inline constexpr auto kRecord<IndustryCacheRow> =
    record<IndustryCacheRow>("IndustryCacheRow", field("code", &IndustryCacheRow::code),
                             field("industry", &IndustryCacheRow::industry));

// Every stored security, compared by code with a fetched list.
struct StoredSecurityRow {
  std::string code;
  std::string name;
  std::optional<std::string> api_code;
  std::optional<std::string> pinyin_abbr;
  std::optional<std::string> pinyin_full;
  std::optional<std::string> industry;
  Market market = Market::SH;
  SecurityType sec_type = SecurityType::Stock;
};
template <>
inline constexpr auto kRecord<StoredSecurityRow> = record<StoredSecurityRow>(
    "StoredSecurityRow", field("code", &StoredSecurityRow::code), field("name", &StoredSecurityRow::name),
    field("api_code", &StoredSecurityRow::api_code), field("pinyin_abbr", &StoredSecurityRow::pinyin_abbr),
    field("pinyin_full", &StoredSecurityRow::pinyin_full), field("industry", &StoredSecurityRow::industry),
    field("market", &StoredSecurityRow::market), field("sec_type", &StoredSecurityRow::sec_type));

// Read by position: the first column, a security id.
struct SecurityIdRow {
  std::int64_t security_id = 0;
};
template <>
inline constexpr auto kRecord<SecurityIdRow> =
    record<SecurityIdRow>("SecurityIdRow", field("security_id", &SecurityIdRow::security_id));
template <>
inline constexpr bool kRowByPosition<SecurityIdRow> = true;

// ---- Daily profit and loss ----

struct PlatformIdRow {
  std::int64_t id = 0;
};
template <>
inline constexpr auto kRecord<PlatformIdRow> = record<PlatformIdRow>("PlatformIdRow",
                                                                     field("id", &PlatformIdRow::id));

// A platform's transactions up to a bound; the replay matches the txn_type texts itself.
struct ReplayTradeRow {
  DateTime txn_date;
  std::int64_t security_id = 0;
  std::string txn_type;
  std::int64_t quantity = 0;
  Decimal amount;
};
template <>
inline constexpr auto kRecord<ReplayTradeRow> = record<ReplayTradeRow>(
    "ReplayTradeRow", field("txn_date", &ReplayTradeRow::txn_date),
    field("security_id", &ReplayTradeRow::security_id), field("txn_type", &ReplayTradeRow::txn_type),
    field("quantity", &ReplayTradeRow::quantity), field("amount", &ReplayTradeRow::amount));

// A platform's fund flows up to a bound; flow_type as stored.
struct ReplayFundFlowRow {
  DateTime occurred_at;
  std::string flow_type;
  Decimal amount;
};
template <>
inline constexpr auto kRecord<ReplayFundFlowRow> = record<ReplayFundFlowRow>(
    "ReplayFundFlowRow", field("occurred_at", &ReplayFundFlowRow::occurred_at),
    field("flow_type", &ReplayFundFlowRow::flow_type), field("amount", &ReplayFundFlowRow::amount));

// PnlBaselineRow is in domain/models/trade_cycle.hpp.

// The daily_pnl rows of one platform or all, by date (the asset series).
struct DailyPnlRow {
  std::string date;
  Decimal total_asset;
  Decimal net_inflow;
  Decimal daily_profit;
  Decimal total_profit;
  Decimal daily_return_rate;
};
template <>
inline constexpr auto kRecord<DailyPnlRow> = record<DailyPnlRow>(
    "DailyPnlRow", field("date", &DailyPnlRow::date), field("total_asset", &DailyPnlRow::total_asset),
    field("net_inflow", &DailyPnlRow::net_inflow), field("daily_profit", &DailyPnlRow::daily_profit),
    field("total_profit", &DailyPnlRow::total_profit),
    field("daily_return_rate", &DailyPnlRow::daily_return_rate));

// One platform's days, or every platform summed per date: the sums must arrive as text
// (CAST(SUM(total_asset) AS TEXT) AS total_asset), since a REAL fails a decimal field.
struct MetricsPnlRow {
  std::string date;
  Decimal total_asset;
  Decimal net_inflow;
  Decimal total_profit;
};
template <>
inline constexpr auto kRecord<MetricsPnlRow> = record<MetricsPnlRow>(
    "MetricsPnlRow", field("date", &MetricsPnlRow::date), field("total_asset", &MetricsPnlRow::total_asset),
    field("net_inflow", &MetricsPnlRow::net_inflow), field("total_profit", &MetricsPnlRow::total_profit));

}  // namespace vorlane

namespace vorlane {

// A security's live price as the last refresh stored it (the replay's end-date close).
struct EndDatePriceRow {
  std::int64_t id = 0;
  Decimal current_price;
  Decimal prev_close;
  std::optional<std::string> updated_at;
};
template <>
inline constexpr auto kRecord<EndDatePriceRow> = record<EndDatePriceRow>(
    "EndDatePriceRow", field("id", &EndDatePriceRow::id), field("current_price", &EndDatePriceRow::current_price),
    field("prev_close", &EndDatePriceRow::prev_close), field("updated_at", &EndDatePriceRow::updated_at));

}  // namespace vorlane
