// Keeping the `securities` table of one user in step with the listed stocks and funds.
//
// The list comes from the published snapshot, or, when none arrives, from the exchange
// and portal lists (topped up with the fund lists when the snapshot is small). It must
// pass a health check against the rows already stored, so that a truncated download
// cannot shrink the table, and is then written in one BEGIN IMMEDIATE transaction: new
// codes inserted, changed rows updated, rows no source names any more left alone.
// Nothing is deleted. Every step is reported as task_progress of "update_securities".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "domain/models/settings.hpp"
#include "services/security_sync/candidates.hpp"
#include "services/security_sync/sync_run.hpp"

namespace vorlane {

struct SyncSummary {
  std::uint64_t fetched = 0;    // candidates in the final list, skipped ones included
  std::uint64_t inserted = 0;
  std::uint64_t updated = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t skipped = 0;    // code or name blank after trimming

  bool operator==(const SyncSummary&) const = default;
};
template <>
inline constexpr auto kRecord<SyncSummary> = record<SyncSummary>(
    "SecuritySyncSummary", field("fetched", &SyncSummary::fetched), field("inserted", &SyncSummary::inserted),
    field("updated", &SyncSummary::updated), field("unchanged", &SyncSummary::unchanged),
    field("skipped", &SyncSummary::skipped));

// A snapshot with fewer elements is topped up with the fund lists.
inline constexpr std::size_t kSnapshotFullSize = 3000;

// The whole run. `settings` is asked once, after the list is gathered, for the health
// thresholds (the caller falls back to the defaults when the file cannot be read).
Result<SyncSummary> sync_securities_list(const SyncRun& run, const DbPool& pool,
                                         const std::function<SystemSettings()>& settings);

// The health check and the write, on a final list (ordered, one entry per code), for
// callers that gathered the list themselves. `fetched` is the list's length.
Result<SyncSummary> write_securities_list(const SyncRun& run, const DbPool& pool,
                                          const std::vector<SecurityCandidate>& list, const SystemSettings& settings);

}  // namespace vorlane
