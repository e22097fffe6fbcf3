// The account's cumulative return over the stored daily P&L series beside the
// cumulative return of market indices over the same dates.
//
// The account side chains the series' daily return rates into a net value from 1 (the
// first date is the base). Each index is fetched on its own, all of them together, over
// the span of the series' dates, and compared with its first close in that span; a
// date without a bar carries the last close forward. An index that cannot be fetched,
// has no bar or a first close not above 0 is left out; the comparison still succeeds.
// Reads the database (before any fetch) and the history service; writes nothing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "db/types/db_decimal.hpp"
#include "services/quote_history/kline_reply.hpp"

namespace vorlane {

struct BenchmarkCompareQuery {
  std::optional<std::int64_t> platform_id;  // absent: every platform summed
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::vector<std::string>> benchmark_codes;  // absent: the defaults; present: as given

  bool operator==(const BenchmarkCompareQuery&) const = default;
};

template <>
inline constexpr auto kRecord<BenchmarkCompareQuery> = record<BenchmarkCompareQuery>(
    "BenchmarkCompareQuery", field("platformId", &BenchmarkCompareQuery::platform_id),
    field("startDate", &BenchmarkCompareQuery::start_date), field("endDate", &BenchmarkCompareQuery::end_date),
    field("benchmarkCodes", &BenchmarkCompareQuery::benchmark_codes));

struct BenchmarkSummary {
  std::string code;
  std::string name;
  Decimal total_return;  // 4 places
  Decimal alpha;         // account total return - total_return, 4 places
};

template <>
inline constexpr auto kRecord<BenchmarkSummary> = record<BenchmarkSummary>(
    "BenchmarkSummary", field("code", &BenchmarkSummary::code), field("name", &BenchmarkSummary::name),
    field("totalReturn", &BenchmarkSummary::total_return), field("alpha", &BenchmarkSummary::alpha));

// Index code -> its cumulative return on one date, each code once, written as a JSON
// object.
struct BenchmarkReturns {
  std::vector<std::pair<std::string, Decimal>> by_code;
};

template <>
struct JsonCodec<BenchmarkReturns> {
  static void write(JsonOut& out, const BenchmarkReturns& v) {
    out.begin_object();
    for (const auto& [code, value] : v.by_code) {
      out.key(code);
      JsonCodec<Decimal>::write(out, value);
    }
    out.end_object();
  }
};

struct BenchmarkPoint {
  std::string date;
  Decimal account_return;
  BenchmarkReturns benchmark_returns;
};

template <>
inline constexpr auto kRecord<BenchmarkPoint> = record<BenchmarkPoint>(
    "BenchmarkPoint", field("date", &BenchmarkPoint::date), field("accountReturn", &BenchmarkPoint::account_return),
    field("benchmarkReturns", &BenchmarkPoint::benchmark_returns));

struct BenchmarkComparison {
  Decimal account_total_return;
  std::vector<BenchmarkSummary> benchmarks;  // in the order of the codes; left-out indices missing
  std::vector<BenchmarkPoint> series;        // one per date of the asset series
};

template <>
inline constexpr auto kRecord<BenchmarkComparison> = record<BenchmarkComparison>(
    "BenchmarkComparison", field("accountTotalReturn", &BenchmarkComparison::account_total_return),
    field("benchmarks", &BenchmarkComparison::benchmarks), field("series", &BenchmarkComparison::series));

inline constexpr std::array<std::string_view, 4> kDefaultBenchmarkCodes = {"sh000001", "sh000300", "sz399006",
                                                                           "sh000905"};

// The display name of an index code (exact text); any other code is its own name.
std::string benchmark_name(std::string_view code);

// The daily bars of one index code over [start, end].
using IndexBarsFetch =
    std::function<Result<std::vector<KlineBar>>(std::string_view code, std::string_view start, std::string_view end)>;

// Each call builds a client of its own for that one index: HTTP/1.1 only, at most 2
// idle connections, the client's 5 s connect time-out, and 3 s for the whole request,
// connecting included, so a service that accepts and then stalls costs that index,
// never the command. The indices are asked together, so the command itself waits at most that
// limit for a stalled service. (A test shortens it.)
IndexBarsFetch kline_index_fetch(std::string kline_base,
                                 std::chrono::milliseconds request_timeout = std::chrono::seconds(3));

// DateParse for a bad startDate or endDate (start first) before anything is read; the
// series' own error when it cannot be read.
Result<BenchmarkComparison> cumulative_return_vs_benchmarks(const DbPool& pool,
                                                            const std::optional<BenchmarkCompareQuery>& query,
                                                            const IndexBarsFetch& fetch);

}  // namespace vorlane
