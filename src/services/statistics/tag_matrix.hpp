// The closed cycles of a query by the tags on their transactions: one item per tag,
// best expectancy first, and a summary with the disciplined and undisciplined win
// rates. A cycle carries a tag when any of its transactions does.
#pragma once

#include <optional>
#include <string>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/queries.hpp"
#include "domain/models/statistics_replies.hpp"

namespace vorlane {

// The cycles and their tag links are read in one read transaction, the links by one
// statement joined to the same closed-cycle filter (so a ledger of any size is one
// statement with at most three bound values). The category is trimmed and upper-cased;
// empty or ALL is no filter. The win rates and the tagged count cover every tag.
Result<TagMatrixReport> compute_tag_matrix(const DbPool& pool, const std::optional<AnalysisQuery>& query,
                                           const std::optional<std::string>& category);

}  // namespace vorlane
