#include "services/benchmarks/benchmark_comparison.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <unordered_map>

#include "services/analysis_dates.hpp"
#include "services/asset_series/asset_series.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/net/http_client.hpp"
#include "services/quote_history/kline_history.hpp"

namespace vorlane {

namespace {

using ledger_sql::checked;

struct DatedReturn {
  std::string date;
  Decimal value;
};

// One index over the account's dates; none when it is left out.
struct IndexReturns {
  BenchmarkSummary summary;
  std::vector<Decimal> by_date;  // parallel to the account's dates
};

Result<Decimal> cumulative(const Decimal& close, const Decimal& first) {
  auto r = checked((close - first) / first);
  if (!r) return fail(std::move(r.error()));
  return r->round_dp(4);
}

std::optional<IndexReturns> index_returns(std::string_view code, const std::vector<DatedReturn>& account,
                                          const Decimal& account_total, const IndexBarsFetch& fetch) {
  auto bars = fetch(code, account.front().date, account.back().date);
  if (!bars || bars->empty()) return std::nullopt;
  const Decimal first = bars->front().close;
  if (first.signum() <= 0) return std::nullopt;
  std::unordered_map<std::string_view, Decimal> closes;
  for (const auto& bar : *bars) closes.insert_or_assign(bar.date, bar.close);

  IndexReturns out;
  out.by_date.reserve(account.size());
  Decimal close = first;
  for (const auto& point : account) {
    if (auto it = closes.find(point.date); it != closes.end()) close = it->second;
    auto r = cumulative(close, first);
    if (!r) return std::nullopt;
    out.by_date.push_back(*r);
  }
  auto total = cumulative(close, first);
  if (!total) return std::nullopt;
  auto alpha = checked(account_total - *total);
  if (!alpha) return std::nullopt;
  out.summary = BenchmarkSummary{std::string(code), benchmark_name(code), *total, alpha->round_dp(4)};
  return out;
}

// At most this many indices are asked at a time; the default list of four goes out at once.
constexpr std::size_t kIndicesAskedTogether = 8;

// Every code's returns, in the order of `codes`, the indices asked together so that the
// command waits for the slowest one rather than for their sum: a service that accepts
// and stalls costs one whole-request limit, not one for each index.
std::vector<std::optional<IndexReturns>> all_index_returns(const std::vector<std::string>& codes,
                                                           const std::vector<DatedReturn>& account,
                                                           const Decimal& account_total, const IndexBarsFetch& fetch) {
  std::vector<std::optional<IndexReturns>> out(codes.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < codes.size();) out[i] = index_returns(codes[i], account, account_total, fetch);
  };
  std::vector<std::future<void>> workers;
  const std::size_t helpers = std::min(codes.size(), kIndicesAskedTogether);
  for (std::size_t k = 1; k < helpers; ++k) workers.push_back(std::async(std::launch::async, work));
  if (!codes.empty()) work();
  for (auto& w : workers) w.get();
  return out;
}

}  // namespace

std::string benchmark_name(std::string_view code) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"sh000001", "上证指数"}, {"sh000300", "沪深300"}, {"sz399006", "创业板指"},
      {"sh000905", "中证500"},  {"sz399001", "深证成指"},
  };
  for (const auto& [known, name] : kNames) {
    if (known == code) return std::string(name);
  }
  return std::string(code);
}

IndexBarsFetch kline_index_fetch(std::string kline_base, std::chrono::milliseconds request_timeout) {
  return [base = std::move(kline_base), request_timeout](std::string_view code, std::string_view start,
                                        std::string_view end) -> Result<std::vector<KlineBar>> {
    HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(5);
    options.timeout = request_timeout;
    options.http1_only = true;
    options.max_idle_connections = 2;
    const HttpClient client(options);
    // The service answers the latest 640 bars of a longer range: a long series asks in
    // pieces it answers whole, or its first years would have no index to compare with.
    std::vector<KlineBar> bars;
    for (const auto& [from, to] : kline_pieces(start, end)) {
      auto piece = fetch_kline_range(client, base, code, from, to);
      if (!piece) return fail(std::move(piece.error()));
      bars.insert(bars.end(), std::make_move_iterator(piece->begin()), std::make_move_iterator(piece->end()));
    }
    return bars;
  };
}

Result<BenchmarkComparison> cumulative_return_vs_benchmarks(const DbPool& pool,
                                                            const std::optional<BenchmarkCompareQuery>& query,
                                                            const IndexBarsFetch& fetch) {
  std::optional<AnalysisQuery> range;
  if (query) range = AnalysisQuery{query->platform_id, query->start_date, query->end_date};
  if (auto checked_dates = validate_query_dates(range); !checked_dates) return fail(std::move(checked_dates.error()));
  auto series = load_asset_series(pool, range);
  if (!series) return fail(std::move(series.error()));

  BenchmarkComparison reply;
  if (series->empty()) return reply;

  // The first date is the base: its own rate is not applied.
  std::vector<DatedReturn> account;
  account.reserve(series->size());
  const Decimal one = Decimal::from_i64(1);
  Decimal net = one;
  for (std::size_t i = 0; i < series->size(); ++i) {
    const AssetPoint& point = (*series)[i];
    if (i > 0) {
      auto next = checked(net * (one + point.daily_return_rate));
      if (!next) return fail(std::move(next.error()));
      net = next->round_dp(6);
    }
    auto r = checked(net - one);
    if (!r) return fail(std::move(r.error()));
    account.push_back(DatedReturn{point.date, r->round_dp(4)});
  }
  auto total = checked(net - one);
  if (!total) return fail(std::move(total.error()));
  reply.account_total_return = total->round_dp(4);

  std::vector<std::string> codes;
  if (query && query->benchmark_codes) {
    codes = *query->benchmark_codes;
  } else {
    codes.assign(kDefaultBenchmarkCodes.begin(), kDefaultBenchmarkCodes.end());
  }

  // Code -> its returns by date; a later index of the same code replaces the earlier.
  std::vector<std::pair<std::string, std::vector<Decimal>>> per_code;
  auto indices = all_index_returns(codes, account, reply.account_total_return, fetch);
  for (std::size_t k = 0; k < codes.size(); ++k) {
    const std::string& code = codes[k];
    auto& index = indices[k];
    if (!index) continue;
    reply.benchmarks.push_back(std::move(index->summary));
    auto same = std::find_if(per_code.begin(), per_code.end(), [&](const auto& entry) { return entry.first == code; });
    if (same != per_code.end()) {
      same->second = std::move(index->by_date);
    } else {
      per_code.emplace_back(code, std::move(index->by_date));
    }
  }

  reply.series.reserve(account.size());
  for (std::size_t i = 0; i < account.size(); ++i) {
    BenchmarkPoint point{account[i].date, account[i].value, {}};
    point.benchmark_returns.by_code.reserve(per_code.size());
    for (const auto& [code, values] : per_code) point.benchmark_returns.by_code.emplace_back(code, values[i]);
    reply.series.push_back(std::move(point));
  }
  return reply;
}

}  // namespace vorlane
