// The input records of the personal-finance commands and the dashboard's reply. Keys are
// camelCase; keys a record does not list are ignored by the reader, and an optional key
// that is absent or null is none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "db/types/db_decimal.hpp"

namespace vorlane {

struct CreateFinanceCategoryInput {
  std::optional<std::int64_t> parent_id;
  std::string name;                        // trimmed before use
  std::string category_type;               // any letter case, blanks around it allowed
  std::optional<std::int64_t> sort_order;  // none: after the last of its type
  std::optional<std::string> icon;         // stored exactly as received
  std::optional<bool> is_active;           // none: active
};

template <>
inline constexpr auto kRecord<CreateFinanceCategoryInput> = record<CreateFinanceCategoryInput>(
    "CreateFinanceCategoryInput", field("parentId", &CreateFinanceCategoryInput::parent_id),
    field("name", &CreateFinanceCategoryInput::name),
    field("categoryType", &CreateFinanceCategoryInput::category_type),
    field("sortOrder", &CreateFinanceCategoryInput::sort_order),
    field("icon", &CreateFinanceCategoryInput::icon),
    field("isActive", &CreateFinanceCategoryInput::is_active));

// Every value but the id may be none, which keeps what is stored (so a parent can be set
// or changed but never removed).
struct UpdateFinanceCategoryInput {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::optional<std::string> name;
  std::optional<std::string> category_type;
  std::optional<std::int64_t> sort_order;
  std::optional<std::string> icon;
  std::optional<bool> is_active;
};

template <>
inline constexpr auto kRecord<UpdateFinanceCategoryInput> = record<UpdateFinanceCategoryInput>(
    "UpdateFinanceCategoryInput", field("id", &UpdateFinanceCategoryInput::id),
    field("parentId", &UpdateFinanceCategoryInput::parent_id),
    field("name", &UpdateFinanceCategoryInput::name),
    field("categoryType", &UpdateFinanceCategoryInput::category_type),
    field("sortOrder", &UpdateFinanceCategoryInput::sort_order),
    field("icon", &UpdateFinanceCategoryInput::icon),
    field("isActive", &UpdateFinanceCategoryInput::is_active));

// The seven values of a finance record as the caller sent them.
struct CreateFinanceTransactionInput {
  std::string txn_type;
  std::optional<std::string> direction;
  Decimal amount;  // keeps the scale it was read with
  std::optional<std::int64_t> category_id;
  std::optional<std::string> occurred_at;  // free text; none or blank: now at UTC+8
  std::optional<std::string> note;
  std::optional<std::string> tags;
};

template <>
inline constexpr auto kRecord<CreateFinanceTransactionInput> = record<CreateFinanceTransactionInput>(
    "CreateFinanceTransactionInput", field("txnType", &CreateFinanceTransactionInput::txn_type),
    field("direction", &CreateFinanceTransactionInput::direction),
    field("amount", &CreateFinanceTransactionInput::amount),
    field("categoryId", &CreateFinanceTransactionInput::category_id),
    field("occurredAt", &CreateFinanceTransactionInput::occurred_at),
    field("note", &CreateFinanceTransactionInput::note), field("tags", &CreateFinanceTransactionInput::tags));

// A whole new record for an existing id: only a missing occurredAt keeps the stored
// value; every other missing key clears its column.
struct UpdateFinanceTransactionInput {
  std::int64_t id = 0;
  std::string txn_type;
  std::optional<std::string> direction;
  Decimal amount;
  std::optional<std::int64_t> category_id;
  std::optional<std::string> occurred_at;
  std::optional<std::string> note;
  std::optional<std::string> tags;
};

template <>
inline constexpr auto kRecord<UpdateFinanceTransactionInput> = record<UpdateFinanceTransactionInput>(
    "UpdateFinanceTransactionInput", field("id", &UpdateFinanceTransactionInput::id),
    field("txnType", &UpdateFinanceTransactionInput::txn_type),
    field("direction", &UpdateFinanceTransactionInput::direction),
    field("amount", &UpdateFinanceTransactionInput::amount),
    field("categoryId", &UpdateFinanceTransactionInput::category_id),
    field("occurredAt", &UpdateFinanceTransactionInput::occurred_at),
    field("note", &UpdateFinanceTransactionInput::note), field("tags", &UpdateFinanceTransactionInput::tags));

struct FinanceSummary {
  Decimal income;
  Decimal expense;
  Decimal balance;
};

template <>
inline constexpr auto kRecord<FinanceSummary> = record<FinanceSummary>(
    "FinanceSummary", field("income", &FinanceSummary::income), field("expense", &FinanceSummary::expense),
    field("balance", &FinanceSummary::balance));

struct FinanceCategoryExpense {
  std::string name;
  Decimal value;
};

template <>
inline constexpr auto kRecord<FinanceCategoryExpense> =
    record<FinanceCategoryExpense>("FinanceCategoryExpense", field("name", &FinanceCategoryExpense::name),
                                   field("value", &FinanceCategoryExpense::value));

struct FinanceDailyTrend {
  std::string date;
  Decimal income;
  Decimal expense;
};

template <>
inline constexpr auto kRecord<FinanceDailyTrend> = record<FinanceDailyTrend>(
    "FinanceDailyTrend", field("date", &FinanceDailyTrend::date), field("income", &FinanceDailyTrend::income),
    field("expense", &FinanceDailyTrend::expense));

struct FinanceDashboard {
  FinanceSummary summary;
  std::vector<FinanceCategoryExpense> expense_by_category;
  std::vector<FinanceDailyTrend> daily_trend;
};

template <>
inline constexpr auto kRecord<FinanceDashboard> =
    record<FinanceDashboard>("FinanceDashboard", field("summary", &FinanceDashboard::summary),
                             field("expenseByCategory", &FinanceDashboard::expense_by_category),
                             field("dailyTrend", &FinanceDashboard::daily_trend));

}  // namespace vorlane
