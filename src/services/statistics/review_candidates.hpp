// The closed cycles most worth a second look: the largest losses (up to six) before
// the largest profits (up to three), at most eight, each with its reasons.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "domain/models/statistics_replies.hpp"
#include "domain/models/statistics_rows.hpp"

namespace vorlane {

// The cycles in load order (close date, then id, both descending); equal results keep
// that order, so the later close comes first.
Result<std::vector<ReviewCandidate>> select_candidate_cycles(std::span<const ClosedCycleRow> cycles);

// One candidate of the category ("LOSS" or "PROFIT"); `winners_total` is the 6-place
// sum of every winner's net profit, the base of a winner's share.
ReviewCandidate build_candidate_cycle(const ClosedCycleRow& cycle, std::string_view category,
                                      const Decimal& winners_total);

}  // namespace vorlane
