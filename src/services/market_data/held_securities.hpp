// The securities whose live prices are kept fresh: every security with a `positions`
// row, whatever its quantity, each once.
#pragma once

#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "services/market_data/realtime_quotes.hpp"

namespace vorlane {

// DbError when the query fails or a row does not decode (an unknown market text).
Result<std::vector<QuoteTarget>> load_held_quote_targets(const DbPool& securities_pool);

}  // namespace vorlane
