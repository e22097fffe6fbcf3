// The closed cycles grouped by platform, security and industry, each list ordered by
// net profit, largest first.
//
// Order: a stable sort on the 2-place net profit descending, then the trade count
// descending. Rows equal in both keep the order in which their group first appears in
// the load order (latest close first), so a list never reorders between two calls on
// the same data.
#pragma once

#include <vector>

#include "core/error.hpp"
#include "domain/models/statistics_replies.hpp"
#include "services/statistics/closed_cycles.hpp"

namespace vorlane {

// The industry of the cycles without one: no industry, an empty or all-blank text.
inline constexpr std::string_view kUnclassifiedIndustry = "未分类";

Result<std::vector<PlatformContributionRow>> platform_contributions(const ClosedCycleSet& set);
Result<std::vector<SecurityContributionRow>> security_contributions(const ClosedCycleSet& set);
// Keyed by the industry trimmed of Unicode white space; each group names its cycle of
// the largest absolute net profit (the first in load order among equals).
Result<std::vector<IndustryContributionRow>> industry_contributions(const ClosedCycleSet& set);

}  // namespace vorlane
