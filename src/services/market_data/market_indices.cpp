/*
 * Turns a reply of the quote-list service into index quotes and caches the result. The fixed table
 * drives both ends: its symbols form the request, and only lines whose symbol it lists are parsed,
 * each by the field layout its prefix selects. The cache takes its lock twice around a fetch,
 * first to look for a fresh list and then to store the new one or fall back on the last non-empty
 * one.
 */
#include "services/market_data/market_indices.hpp"

#include <array>
#include <unordered_map>

namespace vorlane {

namespace {

struct IndexRow {
  std::string_view symbol;
  std::string_view code;
  std::string_view name;
  std::string_view market;
};

// A symbol's prefix must be one that rule_for knows; otherwise its line is skipped and the index
// never shows.
constexpr std::array<IndexRow, 9> kIndices = {{
    {"s_sh000001", "000001", "上证指数", "CN"},
    {"s_sz399001", "399001", "深证成指", "CN"},
    {"s_sz399006", "399006", "创业板指", "CN"},
    {"s_sh000688", "000688", "科创50", "CN"},
    {"rt_hkHSI", "HSI", "恒生指数", "HK"},
    {"rt_hkHSTECH", "HSTECH", "恒生科技", "HK"},
    {"gb_ixic", "IXIC", "纳斯达克", "US"},
    {"gb_inx", "INX", "标普500", "US"},
    {"gb_dji", "DJI", "道琼斯", "US"},
}};

// Which fields hold current, change and change percent, and how many a line needs.
struct FieldRule {
  // Positions count from 0, and `fewest` is one more than the highest position, which keeps the
  // indexing in the parser within bounds.
  std::size_t current, change, change_percent, fewest;
};

std::optional<FieldRule> rule_for(std::string_view symbol) {
  // For s_sh000001 a value of "x,3000.5,12.3,0.41" splits into four fields, just enough: current
  // 3000.5, change 12.3, percent 0.41.
  if (symbol.starts_with("s_")) return FieldRule{1, 2, 3, 4};
  if (symbol.starts_with("rt_hk")) return FieldRule{2, 7, 8, 9};
  if (symbol.starts_with("gb_")) return FieldRule{1, 4, 2, 5};
  return std::nullopt;
}

Decimal decimal_or_zero(std::string_view field) {
  auto parsed = Decimal::parse(field);
  return parsed ? *parsed : Decimal();
}

constexpr std::string_view kMarker = "hq_str_";

}  // namespace

std::vector<std::string> market_index_symbols() {
  std::vector<std::string> symbols;
  for (const auto& row : kIndices) symbols.emplace_back(row.symbol);
  return symbols;
}

std::vector<MarketIndexQuote> parse_market_index_reply(std::string_view text, const std::string& updated_at) {
  // The keys are views of the table's literals, which last for the whole program.
  std::unordered_map<std::string_view, MarketIndexQuote> by_symbol;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // Without a further line feed, start moves one past the end, so the last line is still parsed
    // and the loop then stops.
    start = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);

    const auto eq = line.find("=\"");
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const auto marker = key.find(kMarker);
    if (marker == std::string_view::npos) continue;
    std::string_view symbol = key.substr(marker + kMarker.size());
    if (const auto again = symbol.find(kMarker); again != std::string_view::npos) symbol = symbol.substr(0, again);
    if (symbol.size() < 2) continue;
    const auto rule = rule_for(symbol);
    if (!rule) continue;
    const IndexRow* row = nullptr;
    for (const auto& r : kIndices) {
      if (r.symbol == symbol) row = &r;
    }
    if (row == nullptr) continue;

    const std::string_view value = rfind_quote_end(line.substr(eq + 2));
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
      const auto comma = value.find(',', from);
      fields.push_back(value.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    if (fields.size() < rule->fewest) continue;
    by_symbol[row->symbol] =
        MarketIndexQuote{std::string(row->code),       std::string(row->name),
                         decimal_or_zero(fields[rule->current]), decimal_or_zero(fields[rule->change]),
                         decimal_or_zero(fields[rule->change_percent]), std::string(row->market), updated_at};
  }
  std::vector<MarketIndexQuote> list;
  // Walking the table rather than the map gives the list its fixed order, as the map has none.
  for (const auto& row : kIndices) {
    if (auto it = by_symbol.find(row.symbol); it != by_symbol.end()) list.push_back(std::move(it->second));
  }
  return list;
}

QuoteListSettings market_index_quote_settings(const ServiceAddresses& addresses) {
  QuoteListSettings settings = quote_list_settings(addresses);
  settings.timeout = std::chrono::seconds(6);
  return settings;
}

Result<std::vector<MarketIndexQuote>> MarketIndexCache::get(const std::function<Result<std::string>()>& fetch_text,
                                                             const Clock& clock) {
  {
    std::lock_guard lock(mutex_);
    if (refreshed_at_ && !list_.empty() && now_() - *refreshed_at_ < std::chrono::seconds(5)) return list_;
  }
  auto text = fetch_text();
  if (!text) {
    // The lock is taken afresh because another caller may have stored a list during the request.
    std::lock_guard lock(mutex_);
    if (!last_non_empty_.empty()) return last_non_empty_;
    return fail(std::move(text.error()));
  }
  auto list = parse_market_index_reply(*text, now_cst_text(clock));
  std::lock_guard lock(mutex_);
  // The age counts from the storing, not from the start of the request, so a slow reply still gets
  // its full 5 seconds.
  refreshed_at_ = now_();
  list_ = list;
  if (!list.empty()) last_non_empty_ = list;
  return list;
}

MarketIndexCache& process_market_index_cache() {
  static MarketIndexCache cache;
  return cache;
}

}  // namespace vorlane
