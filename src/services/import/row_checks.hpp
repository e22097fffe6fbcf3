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

// A trade date ("%Y-%m-%d", with or without a time) before the first trading day or
// after `today` ("%Y-%m-%d"): "成交日期超出范围", as every road that stores a trade says.
std::optional<std::string> trade_date_problem(std::string_view txn_date, std::string_view today);

// A code that is neither listed nor six digits of a known market's range.
std::optional<std::string> unknown_code_problem(std::string_view code, const ListedSecurities& listed);

// A quantity or trade amount (price x quantity) past what the ledger records
// (trade_size_problem, the bound every road that stores a trade holds it to).
std::optional<std::string> out_of_range_problem(const Decimal& price, std::int64_t quantity);

// The first reason the executor must refuse the row, as the preview words it; none for
// a row the preview would pass.
std::optional<std::string> execution_problem(const ImportParsedRow& row, const ListedSecurities& listed,
                                             std::string_view today);

}  // namespace vorlane
