// The filters that the analysis, T-statistics and finance-list commands take under
// their argument key `query`.
//
// Every key is optional and the records carry no defaults, bounds or date checks: the
// commands give absent keys their meaning. The generic reader of the field table gives
// exactly the decoding these arguments need, so a command declares
// arg<std::optional<AnalysisQuery>>("query") and nothing more:
//   - no `query` in the payload, a null `query` or a payload that is not an object:
//     no query, without error;
//   - an object: members in ascending byte order of their names (the order the parsed
//     payload holds them), other names (also those that differ only in letter case)
//     ignored, null members absent, the first failing member ends the decoding;
//   - an array: exactly one value per key in field order, null for absent; shorter is
//     "invalid length N, expected struct X with M elements", longer "invalid length N,
//     expected fewer elements in array";
//   - anything else: "invalid type: ..., expected struct X".
// Integers are checked against their width (i64, i32 for year, u32 for month), and a
// number with a fraction or an exponent is the wrong type even when it is whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "domain/models/enums.hpp"

namespace vorlane {

struct AnalysisQuery {
  std::optional<std::int64_t> platform_id;  // absent: every account
  std::optional<std::string> start_date;    // "%Y-%m-%d", checked by the commands
  std::optional<std::string> end_date;

  bool operator==(const AnalysisQuery&) const = default;
};

template <>
inline constexpr auto kRecord<AnalysisQuery> = record<AnalysisQuery>(
    "AnalysisQuery", field("platformId", &AnalysisQuery::platform_id),
    field("startDate", &AnalysisQuery::start_date), field("endDate", &AnalysisQuery::end_date));

struct TStatisticsQuery {
  std::optional<std::int64_t> platform_id;
  std::optional<std::int64_t> security_id;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<TimeScope> time_scope;
  std::optional<SequenceType> sequence_type;
  std::optional<PnlRange> pnl_range;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> page_size;

  bool operator==(const TStatisticsQuery&) const = default;
};

template <>
inline constexpr auto kRecord<TStatisticsQuery> = record<TStatisticsQuery>(
    "TStatisticsQuery", field("platformId", &TStatisticsQuery::platform_id),
    field("securityId", &TStatisticsQuery::security_id), field("startDate", &TStatisticsQuery::start_date),
    field("endDate", &TStatisticsQuery::end_date), field("timeScope", &TStatisticsQuery::time_scope),
    field("sequenceType", &TStatisticsQuery::sequence_type), field("pnlRange", &TStatisticsQuery::pnl_range),
    field("page", &TStatisticsQuery::page), field("pageSize", &TStatisticsQuery::page_size));

struct FinanceTransactionQuery {
  std::optional<std::int64_t> category_id;
  std::optional<std::string> txn_type;  // checked by the finance ledger
  std::optional<std::string> keyword;
  std::optional<std::int32_t> year;
  std::optional<std::uint32_t> month;
  std::optional<std::string> sort_order;
  std::optional<std::int64_t> limit;

  bool operator==(const FinanceTransactionQuery&) const = default;
};

template <>
inline constexpr auto kRecord<FinanceTransactionQuery> = record<FinanceTransactionQuery>(
    "FinanceTransactionQuery", field("categoryId", &FinanceTransactionQuery::category_id),
    field("txnType", &FinanceTransactionQuery::txn_type), field("keyword", &FinanceTransactionQuery::keyword),
    field("year", &FinanceTransactionQuery::year), field("month", &FinanceTransactionQuery::month),
    field("sortOrder", &FinanceTransactionQuery::sort_order),
    field("limit", &FinanceTransactionQuery::limit));

}  // namespace vorlane
