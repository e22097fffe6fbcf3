// The checks a statement row must pass to be recorded, shared by the preview (which
// marks a row invalid) and the executor (which refuses a row it is sent, whatever the
// row claims about itself), so a crafted row cannot store what the preview refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/analysis.hpp"

namespace vorlane {

// Every stored security: code to name.
using ListedSecurities = std::unordered_map<std::string, std::string>;
Result<ListedSecurities> load_listed_securities(const DbPool& pool);

// Above these a row is refused: no listed security has a trillion shares, and a trade
// worth more than 10^15 yuan leaves the ledger's sums no room.
inline constexpr std::int64_t kMaxStatementQuantity = 1'000'000'000'000;
inline constexpr std::string_view kMaxStatementAmount = "1000000000000000";

// The first trading day of the exchanges: a trade dated before it, or after `today`
// ("%Y-%m-%d"), cannot be right.
inline constexpr std::string_view kFirstTradingDay = "1990-12-19";
// A trade date ("%Y-%m-%d", with or without a time) outside those days.
std::optional<std::string> trade_date_problem(std::string_view txn_date, std::string_view today);

// A code that is neither listed nor six digits of a known market's range.
std::optional<std::string> unknown_code_problem(std::string_view code, const ListedSecurities& listed);

// A quantity or trade amount (price x quantity) past what the ledger records.
std::optional<std::string> out_of_range_problem(const Decimal& price, std::int64_t quantity);

// The first reason the executor must refuse the row, as the preview words it; none for
// a row the preview would pass.
std::optional<std::string> execution_problem(const ImportParsedRow& row, const ListedSecurities& listed,
                                             std::string_view today);

}  // namespace vorlane
