// The categories of the personal-finance ledger ("finance.db", table finance_categories):
// expense, income and transfer categories with at most one default per type.
//
// Every write runs in one BEGIN IMMEDIATE transaction together with the reads it depends
// on and the read-back of its reply, so two creations never share a position, an update
// never writes back a default flag that a set-default has since moved, and an error
// reply means nothing was stored.
//
// Kept as the ledger has always allowed: names may repeat, a parent is never checked
// beyond its foreign key (its type, loops and self-parents are accepted) and cannot be
// removed again, the default category may be deleted, and the icon is stored untrimmed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "domain/models/finance_inputs.hpp"
#include "domain/models/tags_journal.hpp"

namespace vorlane {

enum class FinanceCategoryType { Expense, Income, Transfer };

// "EXPENSE", "INCOME", "TRANSFER": the only type texts the ledger writes.
std::string_view finance_type_text(FinanceCategoryType type);

// Trimmed of Unicode white space, fully upper-cased, then one of the three texts;
// anything else, "" included, is InvalidArgument "不支持的理财类型".
Result<FinanceCategoryType> parse_finance_type(std::string_view text);

// NotFound "分类 {id}" when no row has the id; DbError for a database failure.
Result<FinanceCategory> load_finance_category(const DbPool& pool, std::int64_t id);
Result<FinanceCategory> load_finance_category(sqlite::Connection& conn, std::int64_t id);

// Makes the category the default of its stored type and returns it as stored then.
// InvalidArgument "停用分类不能设为默认" for an inactive one. The pool form is its own
// transaction; the connection form runs inside the caller's.
Result<FinanceCategory> apply_default_category(const DbPool& pool, std::int64_t id);
Result<FinanceCategory> apply_default_category(sqlite::Connection& conn, std::int64_t id);

// Every category, by position then id (the three types interleaved).
Result<std::vector<FinanceCategory>> list_finance_categories(const DbPool& pool);
Result<FinanceCategory> create_finance_category(const DbPool& pool, const CreateFinanceCategoryInput& input);
Result<FinanceCategory> update_finance_category(const DbPool& pool, const UpdateFinanceCategoryInput& input);
// Refused while the category has children or records; an unknown id changes nothing.
Status delete_finance_category(const DbPool& pool, std::int64_t id);

}  // namespace vorlane
