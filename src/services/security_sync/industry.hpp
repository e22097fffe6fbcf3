// Industries of the stock candidates from the company-overview service, remembered for
// 30 days in `security_industry_cache` so a later run asks only for new or expired codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "services/security_sync/candidates.hpp"
#include "services/security_sync/sync_run.hpp"

namespace vorlane {

inline constexpr std::string_view kIndustryCacheSource = "cninfo_f10_public_v2";
inline constexpr std::size_t kIndustryLookupsInFlight = 4;

// The answer for one code: the industry (none when the service names none), or the
// display text of the failure.
struct IndustryAnswer {
  std::string code;
  std::variant<std::optional<std::string>, std::string> result;

  bool failed() const { return result.index() == 1; }
};

// One lookup: waits 10 + (sum of the code's bytes mod 20) ms, then asks the service
// through http_get_with_retry. Never fails as a whole.
IndustryAnswer fetch_company_industry(const SyncRun& run, const std::string& code);

// Gives every STOCK candidate the cached or looked-up industry of its code, at most four
// lookups at a time, and returns how many candidates it changed. New answers that name
// an industry are cached (one transaction) before it returns. When every lookup fails:
// InvalidArgument "行业信息全部请求失败，未能补全股票行业信息", nothing changed.
Result<std::uint64_t> enrich_industries(const SyncRun& run, const DbPool& pool,
                                        std::vector<SecurityCandidate>& candidates);

}  // namespace vorlane
