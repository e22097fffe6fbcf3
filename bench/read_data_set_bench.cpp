// Every read a page opens with, through the dispatcher, at the read data set (20,000
// trades, 500 open positions, 25,000 daily rows, 2,500 stored closes a security): the
// holdings page's list and summary, the T-statistics panel's first page and its picker's
// universe, the transactions page's first 200 rows, and the analysis page's seventeen
// loads, each on its own and all at once. Beside the main ones, the statements the
// service issued, replayed on a bare connection. The aim is 50 ms a read.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_app.hpp"
#include "read_data_set.hpp"
#include "same_sql_baseline.hpp"
#include "main/register_commands.hpp"
#include "services/asset_series/asset_series.hpp"
#include "services/holdings/holdings.hpp"
#include "services/holdings/holdings_summary.hpp"
#include "services/ledger/transaction_query.hpp"
#include "services/performance_metrics/performance_metrics.hpp"
#include "services/statistics/t_statistics_overview.hpp"

namespace {

using namespace vorlane;

struct ReadPages : bench::BenchApp {
  bench::ReadDataSet data;

  ReadPages() {
    // No read may reach a public service: every address meets a closed port.
    for (const char* name : {"VORLANE_KLINE_BASE_URL", "VORLANE_QUOTE_LIST_BASE_URL", "VORLANE_QUOTE_PORTAL_BASE_URL",
                             "VORLANE_COMPANY_OVERVIEW_BASE_URL", "VORLANE_SSE_QUERY_BASE_URL",
                             "VORLANE_SZSE_REPORT_BASE_URL"}) {
      setenv(name, "http://127.0.0.1:9", 1);
    }
    if (!error.empty()) return;
    if (error = data.fill(app, *state); !error.empty()) return;
    std::vector<RealtimeQuote> quotes;
    for (std::int64_t id : data.held) quotes.push_back({id, {}, *Decimal::parse("10.60"), *Decimal::parse("10.40")});
    state->market_data.lock()->price_cache->update(quotes);
    serve(register_all_commands);
    const Reply holdings = call("get_holdings");
    if (!holdings.ok || Json::parse(holdings.json).size() != bench::ReadDataSet::kPositions) {
      error = "get_holdings: " + holdings.json.substr(0, 200);
    }
  }
  double database_mb() const {
    const auto path = state->securities_pool().path();
    std::error_code ec;
    double bytes = 0;
    for (const char* suffix : {"", "-wal"}) {
      auto size = std::filesystem::file_size(path.string() + suffix, ec);
      if (!ec) bytes += static_cast<double>(size);
    }
    return bytes / 1e6;
  }
};

ReadPages& pages() {
  static ReadPages p;
  return p;
}

// The arguments the pages send on opening.
Json t_page_args() {
  return Json::parse(R"({"query":{"platformId":null,"securityId":null,"startDate":null,"endDate":null,)"
                     R"("timeScope":"TRADE_DATE","sequenceType":"ALL","pnlRange":"ALL","page":1,"pageSize":20}})");
}
Json t_universe_args() {
  return Json::parse(R"({"query":{"platformId":null,"timeScope":"TRADE_DATE","sequenceType":"ALL",)"
                     R"("pnlRange":"ALL","pageSize":200,"page":1}})");
}
Json transactions_args() { return Json::parse(R"({"query":{"limit":200}})"); }
Json analysis_args(const char* key) { return Json::parse(fmt::format(R"({{"{}":{{}}}})", key)); }

std::vector<bench::Request> analysis_load() {
  std::vector<bench::Request> r;
  r.push_back({"get_performance_metrics", analysis_args("input")});
  for (const char* name : {"get_asset_trend", "get_cumulative_return_vs_benchmarks", "get_drawdown",
                           "get_performance_notes", "get_trade_outcome_summary", "get_platform_contribution",
                           "get_industry_contribution", "get_holding_days_analysis", "get_loss_streak_analysis",
                           "get_trade_weekday_analysis", "get_trade_review_candidates", "get_tag_matrix_analytics"}) {
    r.push_back({name, analysis_args("query")});
  }
  r.push_back({"get_trade_journals", Json::object()});
  r.push_back({"get_tilt_index", Json::object()});
  r.push_back({"get_trading_time_slot_analysis", analysis_args("query")});
  r.push_back({"get_daily_pnl_multi_account_breakdown", analysis_args("query")});
  return r;
}

std::vector<bench::Request> page_reads() {
  std::vector<bench::Request> r{
      {"get_holdings", Json::object()},
      {"get_holdings_summary", Json::object()},
      {"get_platforms", Json::object()},
      {"get_securities", Json::object()},
      {"get_t_statistics", t_page_args()},
      {"get_t_statistics", t_universe_args()},
      {"get_transactions", transactions_args()},
  };
  for (auto& a : analysis_load()) r.push_back(std::move(a));
  return r;
}

void time_read(benchmark::State& state, const bench::Request& request) {
  ReadPages& p = pages();
  bench::time_commands(state, p, std::span<const bench::Request>(&request, 1));
  state.counters["database_mb"] = p.database_mb();
  // How many rows a paged reply covers, or a list reply holds.
  if (!p.error.empty()) return;
  const Json reply = Json::parse(p.call_together(std::span<const bench::Request>(&request, 1)).front().json);
  if (reply.is_array()) state.counters["rows"] = static_cast<double>(reply.size());
  if (reply.is_object() && reply.contains("total")) state.counters["rows"] = reply["total"].get<double>();
}

// The argument decoded as the dispatcher decodes it, for the baselines' service calls.
template <class A>
A decoded(const char* key, const Json& args) {
  return *detail::decode_arg<A>("bench", key, Payload{args});
}

HoldingsView view_of(const DbPool& pool) {
  return HoldingsView{pool, pages().state->market_data.lock()->price_cache->snapshot(), false,
                      std::chrono::year{2024} / 6 / 8, "2024-06-08", "2024-06-07"};
}

// SQLite's own cost of the statements the command's service issues.
template <class Read>
void same_sql(benchmark::State& state, Read read) {
  ReadPages& p = pages();
  if (!p.error.empty()) return state.SkipWithError(p.error.c_str());
  bench::time_same_sql(state, p.state->securities_pool(), read);
}

const bool registered = [] {
  for (const auto& request : page_reads()) {
    std::string name = std::string("BM_ReadDataSet/") + request.name;
    if (request.args.contains("query") && request.args["query"].contains("pageSize")) {
      name += fmt::format("/pageSize:{}", request.args["query"]["pageSize"].get<int>());
    }
    benchmark::RegisterBenchmark(name.c_str(), [request](benchmark::State& s) { time_read(s, request); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  // The analysis page's load as it is sent: all seventeen at once, until the last reply.
  benchmark::RegisterBenchmark("BM_ReadDataSet/analysis_page_load",
                               [](benchmark::State& s) {
                                 const auto load = analysis_load();
                                 bench::time_commands(s, pages(), std::span<const bench::Request>(load));
                               })
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  auto baseline = [](const char* name, auto read) {
    benchmark::RegisterBenchmark((std::string("BM_ReadDataSetSameSql/") + name).c_str(),
                                 [read](benchmark::State& s) { same_sql(s, read); })
        ->Unit(benchmark::kMillisecond);
  };
  baseline("get_holdings", [](const DbPool& pool) { return load_holdings(view_of(pool)); });
  baseline("get_holdings_summary", [](const DbPool& pool) { return load_holdings_summary(view_of(pool)); });
  baseline("get_t_statistics/pageSize:20", [](const DbPool& pool) {
    return get_t_statistics(pool, decoded<std::optional<TStatisticsQuery>>("query", t_page_args()), "2024-06-08");
  });
  baseline("get_t_statistics/pageSize:200", [](const DbPool& pool) {
    return get_t_statistics(pool, decoded<std::optional<TStatisticsQuery>>("query", t_universe_args()), "2024-06-08");
  });
  baseline("get_transactions", [](const DbPool& pool) {
    return list_transactions_json(pool, decoded<std::optional<TransactionQuery>>("query", transactions_args()));
  });
  baseline("get_performance_metrics", [](const DbPool& pool) {
    return compute_performance_metrics(pool, decoded<std::optional<PerformanceMetricsInput>>("input", analysis_args("input")));
  });
  baseline("get_asset_trend", [](const DbPool& pool) {
    return get_asset_trend(pool, decoded<std::optional<AnalysisQuery>>("query", analysis_args("query")));
  });
  return true;
}();

}  // namespace
