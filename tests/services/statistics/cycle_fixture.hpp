// Closed cycles built in memory for the analyses, in the load order the caller gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/statistics/closed_cycles.hpp"

namespace vorlane::testing {

// The parse result is dereferenced unchecked, so text must be a valid decimal literal.
inline Decimal dec(const char* text) {
  return *Decimal::parse(text);
}

// Designated initializers must follow declaration order, so moving a field breaks callers that
// write `.id, .net, .rate, .days`.
struct CycleSpec {
  std::int64_t id = 0;
  const char* net = "0";
  const char* rate = "0";
  std::int64_t days = 1;
  const char* close = "2024-03-01";
  const char* open = nullptr;  // the close date when null
  std::int64_t platform = 1;
  std::int64_t security = 1;
  std::optional<std::string> industry = std::nullopt;
};

inline ClosedCycleRow cycle(const CycleSpec& s) {
  ClosedCycleRow r;
  r.cycle_id = s.id;
  r.platform_id = s.platform;
  r.platform_name = "账户" + std::to_string(s.platform);
  r.security_id = s.security;
  // Security 9 gives "601009"; the code keeps six digits for ids from 0 to 8999.
  r.code = "60" + std::to_string(1000 + s.security);
  r.name = "证券" + std::to_string(s.security);
  r.industry = s.industry;
  r.open_date = s.open != nullptr ? s.open : s.close;
  r.close_date = s.close;
  r.holding_days = s.days;
  r.net_profit = dec(s.net);
  r.return_rate = dec(s.rate);
  return r;
}

// The order is kept because the analyses settle ties by load order. Fees and totals stay at their
// defaults until a test sets them on the returned set.
inline ClosedCycleSet cycle_set(const std::vector<CycleSpec>& cycle_rows) {
  ClosedCycleSet set;
  for (const auto& s : cycle_rows) set.cycles.push_back(cycle(s));
  return set;
}

inline std::vector<std::int64_t> ids_of(const std::vector<ClosedCycleRow>& rows) {
  std::vector<std::int64_t> out;
  for (const auto& r : rows) out.push_back(r.cycle_id);
  return out;
}

}  // namespace vorlane::testing
