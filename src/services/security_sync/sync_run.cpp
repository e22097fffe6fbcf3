/*
 * Shares one time budget among the requests of a run and holds the request helpers built on it.
 * Requests and pauses are both shortened to the time left, so retries cannot stretch a run far
 * past its deadline. The retry loop checks the remaining time before each attempt, then sends, and
 * pauses only if another attempt follows.
 */
#include "services/security_sync/sync_run.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "services/market_data/quote_text.hpp"
#include "services/net/http_reply.hpp"

namespace vorlane {

// Without a deadline the full budget is reported on each call and never shrinks. Less than a
// millisecond left counts as zero, which callers treat as out of time.
std::chrono::milliseconds SyncRun::time_left() const {
  using namespace std::chrono;
  if (deadline == steady_clock::time_point{}) return kSecuritiesSyncBudget;
  const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
  return left.count() > 0 ? left : milliseconds(0);
}

// With 7 s left and no limits on the request, the total becomes 7 s and the 5 s connect limit
// stands; with 3 s left both become 3 s. The floor of 1 ms keeps the limit above zero.
HttpRequest SyncRun::within_budget(HttpRequest request) const {
  // Only where the budget is the tighter limit: otherwise the client's own time-outs hold.
  const auto left = std::max(time_left(), std::chrono::milliseconds(1));
  const auto options = sync_http_options();
  if (left < request.timeout.value_or(options.timeout)) request.timeout = left;
  if (left < request.connect_timeout.value_or(options.connect_timeout)) request.connect_timeout = left;
  return request;
}

// A sleep callback, when set, replaces the real wait and receives the shortened time.
void SyncRun::pause(std::chrono::milliseconds wait) const {
  wait = std::min(wait, time_left());
  if (wait.count() <= 0) return;
  if (sleep) {
    sleep(wait);
  } else {
    std::this_thread::sleep_for(wait);
  }
}

HttpClientOptions sync_http_options() {
  HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.timeout = std::chrono::seconds(10);
  options.max_idle_connections = 4;
  return options;
}

// With no event sink this succeeds, so callers that stop on a failed report still run.
Status emit_update_securities_progress(const SyncRun& run, std::uint8_t percent, std::string_view message) {
  if (run.events == nullptr) return {};
  return emit_task_progress(*run.events, kUpdateSecuritiesTask, percent, message);
}

Result<std::string> http_get_with_retry(const SyncRun& run, const HttpRequest& request) {
  constexpr int kAttempts = 4;
  std::string last_failure;
  // The last attempt decides the kind: a service that never answered is a network
  // failure, one that answered with an error status is not.
  bool unreachable = false;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // Running out of time replaces the earlier failure text and is not classed as a network
    // failure.
    if (run.time_left().count() == 0) {
      last_failure = kSyncOutOfTime;
      unreachable = false;
      break;
    }
    auto reply = send_with_body_cap(*run.http, run.within_budget(request), kListPageMaxBytes);
    if (!reply) {
      last_failure = reply.error().message;
      unreachable = is_network_failure(reply.error());
    } else if (is_http_error_status(reply->status)) {
      last_failure = fmt::format("HTTP {} for url ({})", http_status_text(reply->status), request.url);
      unreachable = false;
    } else {
      return decode_quote_text(reply->body);
    }
    // Waits 250, 500 and 1000 ms between the four attempts.
    if (attempt < kAttempts) run.pause(std::chrono::milliseconds(250 << (attempt - 1)));
  }
  if (last_failure.empty()) last_failure = "unknown error";
  std::string text = fmt::format("请求失败（重试后仍失败）: {}", last_failure);
  return fail(unreachable ? AppError::network(std::move(text)) : AppError::invalid_argument(std::move(text)));
}

HttpRequest szse_report_request(const SyncRun& run, std::string_view catalog_id, std::uint64_t page) {
  using namespace std::chrono;
  const auto since_epoch = run.clock->now_utc().time_since_epoch();
  // The sub-second part of the clock: 1.25 s after the epoch gives 0.25, and a time before the
  // epoch gives 0.
  double fraction = 0;
  if (since_epoch.count() >= 0) {
    const auto nanos = duration_cast<nanoseconds>(since_epoch - duration_cast<seconds>(since_epoch)).count();
    fraction = static_cast<double>(nanos) / 1e9;
  }
  HttpRequest request;
  request.url = fmt::format("{}/api/report/ShowReport/data?SHOWTYPE=JSON&CATALOGID={}&TABKEY=tab1&PAGENO={}&random={}",
                            run.addresses.szse_report_base, form_urlencode(catalog_id), page, fraction);
  request.headers = {
      {"Referer", std::string(kSzseReferer)},
      {"User-Agent",
       "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 "
       "Safari/537.36"},
      {"Accept", "application/json, text/javascript, */*; q=0.01"},
      {"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"},
      {"Connection", "keep-alive"},
      {"X-Request-Type", "ajax"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"Content-Type", "application/json"},
  };
  return request;
}

}  // namespace vorlane
