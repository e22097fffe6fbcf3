#include "services/quote_history/kline_history.hpp"

namespace vorlane {

// Placeholder bodies until the history fetch is built: nothing is fetched or written.
Result<std::vector<KlineRow>> fetch_kline_range(const HttpClient&, std::string_view, std::string_view,
                                                std::string_view, std::string_view) {
  return std::vector<KlineRow>{};
}

Result<std::uint64_t> upsert_quotes(const DbPool&, std::int64_t, std::span<const KlineRow>) { return 0; }

Result<std::uint64_t> ensure_quote_history(const DbPool&, std::int64_t, std::string_view, std::string_view, bool,
                                           std::string_view) {
  return 0;
}

Result<std::uint64_t> backfill_held_history(const DbPool&, std::string_view) { return 0; }

Status KlineQuoteHistory::ensure_quote_history(const DbPool& pool, std::int64_t security_id, std::string_view start,
                                               std::string_view end, bool force) const {
  auto written = vorlane::ensure_quote_history(pool, security_id, start, end, force, kline_base_);
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace vorlane
