// The trade journal: one Markdown write-up per date in trade_journals, kept in step with
// the all-accounts (platform 0) performance note of that date. Failures are PlainErrors
// (services/tags/sql_error_text.hpp): the journal's callers read the database's words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/record.hpp"
#include "db/pool.hpp"
#include "domain/models/tags_journal.hpp"
#include "services/tags/sql_error_text.hpp"

namespace vorlane {

struct UpsertTradeJournalInput {
  std::string date;
  std::optional<std::string> title;
  std::string content_md;
  std::optional<std::int64_t> mood_score;  // absent or null: 3
};

template <>
inline constexpr auto kRecord<UpsertTradeJournalInput> = record<UpsertTradeJournalInput>(
    "UpsertTradeJournalInput", field("date", &UpsertTradeJournalInput::date),
    field("title", &UpsertTradeJournalInput::title), field("contentMd", &UpsertTradeJournalInput::content_md),
    field("moodScore", &UpsertTradeJournalInput::mood_score));

inline constexpr std::string_view kJournalDateInvalid = "复盘日记日期必须是有效的日期 (YYYY-MM-DD)";

// Creates or replaces the journal of the trimmed date ("复盘日记日期不能为空" when blank,
// kJournalDateInvalid when it is not a calendar day written "YYYY-MM-DD"; a title past
// the short-text bound is refused naming it) and writes the text, untrimmed, as the platform-0 note of that
// date, both in one transaction with one time. The title is trimmed (blank: none), the
// mood clamped to 1..5. A later save keeps id and created_at. Replies the journal row
// as this save committed it, read back on the writing connection.
PlainResult<TradeJournal> save_trade_journal(const DbPool& pool, const Clock& clock,
                                             const UpsertTradeJournalInput& input);

// The journal of the trimmed date, or none.
PlainResult<std::optional<TradeJournal>> get_trade_journal_by_date(const DbPool& pool, const std::string& date);

// Journals whose date text lies within the bounds (inclusive, compared as text, each
// bound as sent; absent: open), newest date text first.
PlainResult<std::vector<TradeJournal>> list_trade_journals(const DbPool& pool,
                                                           const std::optional<std::string>& start_date,
                                                           const std::optional<std::string>& end_date);

// Removes the journal of the trimmed date and the notes of every account for that date,
// in one transaction. Images the text refers to stay on disk.
PlainStatus delete_trade_journal(const DbPool& pool, const std::string& date);

}  // namespace vorlane
