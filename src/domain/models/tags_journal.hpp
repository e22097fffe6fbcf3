// Tags, the trade journal, performance notes, and the two records of the personal
// finance ledger. Each is one record for JSON and row alike; the columns are the
// snake_case of the keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "db/types/db_decimal.hpp"

namespace vorlane {

// A tag with the number of transactions that carry it. The tag lists select the columns
// of `tags` and COUNT(...) AS usage_count; a query that does not count must still deliver
// the column (NULL AS usage_count), since a missing column fails the row.
struct Tag {
  std::int64_t id = 0;
  std::string name;
  std::string category;  // a TagCategory text: STRATEGY, BUY_LOGIC, SELL_LOGIC, PSYCHOLOGY, CUSTOM
  std::string color;
  std::optional<std::string> icon;
  bool is_system = false;
  std::optional<std::string> created_at;  // as stored
  std::optional<std::int64_t> usage_count;
};

template <>
inline constexpr auto kRecord<Tag> = record<Tag>("Tag", field("id", &Tag::id), field("name", &Tag::name),
                                                 field("category", &Tag::category),
                                                 field("color", &Tag::color), field("icon", &Tag::icon),
                                                 field("isSystem", &Tag::is_system),
                                                 field("createdAt", &Tag::created_at),
                                                 field("usageCount", &Tag::usage_count));

// One entry of the get_transaction_tags reply.
struct TransactionTags {
  std::int64_t transaction_id = 0;
  std::vector<Tag> tags;
};

template <>
inline constexpr auto kRecord<TransactionTags> =
    record<TransactionTags>("TransactionTags", field("transactionId", &TransactionTags::transaction_id),
                            field("tags", &TransactionTags::tags));

// The journal of one day.
struct TradeJournal {
  std::int64_t id = 0;
  std::string date;  // as stored
  std::optional<std::string> title;
  std::string content_md;
  std::int64_t mood_score = 0;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
};

template <>
inline constexpr auto kRecord<TradeJournal> = record<TradeJournal>(
    "TradeJournal", field("id", &TradeJournal::id), field("date", &TradeJournal::date),
    field("title", &TradeJournal::title), field("contentMd", &TradeJournal::content_md),
    field("moodScore", &TradeJournal::mood_score), field("createdAt", &TradeJournal::created_at),
    field("updatedAt", &TradeJournal::updated_at));

// The note of one account and day; platform 0 holds the copy of the day's journal.
struct PerformanceNote {
  std::int64_t platform_id = 0;
  std::string date;
  std::string note;
  std::string updated_at;
};

template <>
inline constexpr auto kRecord<PerformanceNote> =
    record<PerformanceNote>("PerformanceNote", field("platformId", &PerformanceNote::platform_id),
                            field("date", &PerformanceNote::date), field("note", &PerformanceNote::note),
                            field("updatedAt", &PerformanceNote::updated_at));

// Every SELECT of categories delivers the table's `type` column as category_type.
struct FinanceCategory {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::string category_type;  // a FinanceCategoryType text: EXPENSE, INCOME, TRANSFER
  std::int64_t sort_order = 0;
  std::optional<std::string> icon;
  bool is_active = false;
  bool is_default = false;
};

template <>
inline constexpr auto kRecord<FinanceCategory> = record<FinanceCategory>(
    "FinanceCategory", field("id", &FinanceCategory::id), field("parentId", &FinanceCategory::parent_id),
    field("name", &FinanceCategory::name), field("categoryType", &FinanceCategory::category_type),
    field("sortOrder", &FinanceCategory::sort_order), field("icon", &FinanceCategory::icon),
    field("isActive", &FinanceCategory::is_active), field("isDefault", &FinanceCategory::is_default));

struct FinanceTransaction {
  std::int64_t id = 0;
  std::string txn_type;                  // a FinanceCategoryType text
  std::optional<std::string> direction;  // IN or OUT, set on transfers
  Decimal amount;
  std::optional<std::int64_t> category_id;
  std::string occurred_at;  // as stored, whatever its form
  std::optional<std::string> note;
  std::optional<std::string> tags;  // one stored text
};

template <>
inline constexpr auto kRecord<FinanceTransaction> = record<FinanceTransaction>(
    "FinanceTransaction", field("id", &FinanceTransaction::id),
    field("txnType", &FinanceTransaction::txn_type), field("direction", &FinanceTransaction::direction),
    field("amount", &FinanceTransaction::amount), field("categoryId", &FinanceTransaction::category_id),
    field("occurredAt", &FinanceTransaction::occurred_at), field("note", &FinanceTransaction::note),
    field("tags", &FinanceTransaction::tags));

}  // namespace vorlane
