// What one securities-list synchronisation works with, handed to every step of it: where
// progress goes, the clock, the run's HTTP client, the service addresses and how the
// run waits (the pauses that spare the public services, and the retry back-off).
//
// Everything it points to must outlive the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/mod/events.hpp"
#include "services/net/http_client.hpp"
#include "services/net/service_addresses.hpp"

namespace vorlane {

inline constexpr std::string_view kUpdateSecuritiesTask = "update_securities";

// Every body the run reads is refused beyond these sizes.
inline constexpr std::size_t kListPageMaxBytes = 16u << 20;
inline constexpr std::size_t kSnapshotMaxBytes = 64u << 20;

struct SyncRun {
  EventSink* events = nullptr;
  const Clock* clock = &system_clock_instance();
  const HttpClient* http = nullptr;
  ServiceAddresses addresses;
  // Waits the given time; the real sleep unless a test replaces it. Called from several
  // threads at once by the industry lookups.
  std::function<void(std::chrono::milliseconds)> sleep;
  // When the run must have given up; the default (none set) is replaced by the start
  // of sync_securities_list with its start plus kSecuritiesSyncBudget.
  std::chrono::steady_clock::time_point deadline{};

  // Waits the given time, but never past the deadline.
  void pause(std::chrono::milliseconds wait) const;
  // The time the run has left (zero once it is up; the whole budget with no deadline).
  std::chrono::milliseconds time_left() const;
  // The request with its time-outs cut to the time the run has left.
  HttpRequest within_budget(HttpRequest request) const;
};

// However every source stalls, trickles or fails, a run ends within one task's time.
inline constexpr std::chrono::milliseconds kSecuritiesSyncBudget{30'000};
// The failure of a request the run had no time left for.
inline constexpr std::string_view kSyncOutOfTime = "证券列表同步已超过 30 秒，已停止等待数据源";

// The run's client: 5 s to connect, 10 s for the whole request with its body, so a peer
// that stalls or trickles ends there.
HttpClientOptions sync_http_options();

// One task_progress event of the task "update_securities"; a failed send is
// InvalidArgument with the sink's text.
Status emit_update_securities_progress(const SyncRun& run, std::uint8_t percent, std::string_view message);

// GET with up to four attempts: a transport failure, a status 400-599 or a body over the
// page cap fails an attempt; after attempt n (1-3) the run waits 250 x 2^(n-1) ms. Each
// attempt has only the time the run has left; none is made once it is up (the failure is
// then kSyncOutOfTime). The
// body is decoded to text by its bytes (UTF-8, a byte-order mark, else GBK). Gives up
// with InvalidArgument "请求失败（重试后仍失败）: {}" and the last failure's text.
Result<std::string> http_get_with_retry(const SyncRun& run, const HttpRequest& request);

// The Shenzhen exchange's report page `page` of catalogue `catalog_id`, not yet sent.
HttpRequest szse_report_request(const SyncRun& run, std::string_view catalog_id, std::uint64_t page);

}  // namespace vorlane
