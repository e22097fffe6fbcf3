// The listed stocks and exchange-traded funds gathered from the exchanges' public list
// services and a quote portal's market lists, for runs that have no usable snapshot.
//
// Every source is tried in a fixed order; one that fails is recorded and the next one
// runs, and a source that fails after its first page keeps what it gathered. Requests go
// one at a time with a pause before each, progress goes out as task_progress of the task
// "update_securities". Nothing is written but the industry cache (industry.hpp).
#pragma once

#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "services/security_sync/candidates.hpp"
#include "services/security_sync/sync_run.hpp"

namespace vorlane {

// SSE, SZSE and portal stock lists, then the industry unification over all of them.
// Nothing gathered: InvalidArgument "股票源全部失败：{}" with the failures joined by " | ".
Result<std::vector<SecurityCandidate>> fetch_stock_lists(const SyncRun& run, const DbPool& pool);

// SSE, SZSE and portal fund lists. Nothing gathered: InvalidArgument "ETF 源全部失败：{}".
Result<std::vector<SecurityCandidate>> fetch_etf_lists(const SyncRun& run);

}  // namespace vorlane
