// The securities whose live prices are kept fresh: every security with a `positions`
// row, whatever its quantity, each once.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "services/market_data/realtime_quotes.hpp"

namespace vorlane {

// DbError when the query fails or a row does not decode (an unknown market text).
Result<std::vector<QuoteTarget>> load_held_quote_targets(const DbPool& securities_pool);
// Every security of the list, held or not; failures as above.
Result<std::vector<QuoteTarget>> load_quote_targets(const DbPool& securities_pool);

// The first column of every row of `sql` as ids, in row order.
Result<std::vector<std::int64_t>> load_security_ids(const DbPool& securities_pool, std::string_view sql);

}  // namespace vorlane
