// The best and the worst entry of a list walked in its order, among the entries that
// count: the best is replaced by any later entry at least as large (ties go to the
// later entry), the worst only by a strictly smaller one (ties stay with the earlier).
#pragma once

#include <optional>
#include <utility>

namespace vorlane {

template <class Range, class Counts, class Value>
auto best_and_worst(const Range& items, Counts counts, Value value)
    -> std::pair<const std::remove_cvref_t<decltype(*std::begin(items))>*,
                 const std::remove_cvref_t<decltype(*std::begin(items))>*> {
  using Item = std::remove_cvref_t<decltype(*std::begin(items))>;
  const Item* best = nullptr;
  const Item* worst = nullptr;
  for (const Item& item : items) {
    if (!counts(item)) continue;
    if (best == nullptr || value(item) >= value(*best)) best = &item;
    if (worst == nullptr || value(item) < value(*worst)) worst = &item;
  }
  return {best, worst};
}

}  // namespace vorlane
