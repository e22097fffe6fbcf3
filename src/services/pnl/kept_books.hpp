// An account's kept books: its cash and the shares of every security it has traded,
// after every entry of its ledger dated on or before a day (daily_pnl_books). A replay
// starts from the last book before its first day rather than from the account's first
// trade, so recording a trade costs the days it changes, not the years before them.
//
// A book is a cache of what a replay from the first trade computes at that day, never a
// record of its own: triggers on the ledger drop every book a change makes stale (from
// the changed entry's day on), a restore brings them with the ledger they were made
// from, and the replay uses one only when
// the ledger agrees with it: the stored balance less every cash move after the book
// (those after the replay's end too) is the book's cash, and each of those moves is
// whole fen, so that the cash moved to the fen from the book is the cash moved from
// the first trade. Anything else replays the whole ledger and makes the books again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/sqlite.hpp"

namespace vorlane {

struct KeptShares {
  std::int64_t security_id = 0;
  std::int64_t shares = 0;  // 0 for a security traded but no longer held
};

struct KeptBook {
  std::chrono::local_days date;
  Decimal cash;
  // The account's first transaction, flow or balance-edit day, as first_activities
  // reads it: a change that moves it changes an entry on or before every book.
  std::chrono::local_days first_activity;
  std::vector<KeptShares> shares;  // ascending security id
};

// "id:shares" per security, joined by ','; read back exactly, ids strictly ascending
// and shares not negative, or not at all.
std::string shares_text(std::span<const KeptShares> shares);
std::optional<std::vector<KeptShares>> read_shares_text(std::string_view text);

// A figure with nothing below the fen.
bool whole_fen(const Decimal& value);

// The account's newest book dated before `before`; none when it has none or a stored
// field does not read back.
Result<std::optional<KeptBook>> latest_book_before(sqlite::Connection& conn, std::int64_t platform_id,
                                                   std::chrono::local_days before);

// The first activity its newest book holds; none without a book.
Result<std::optional<std::chrono::local_days>> kept_first_activity(sqlite::Connection& conn,
                                                                   std::int64_t platform_id);

// The earliest day of the account's transactions, flows and balance edits, read from
// the ledger (texts that are not dates are left out); none without any.
Result<std::optional<std::chrono::local_days>> ledger_first_activity(sqlite::Connection& conn,
                                                                     std::int64_t platform_id);

// Whether every entry of the account is dated in the form the app stores ("YYYY-MM-DD
// HH:MM:SS", a balance edit "YYYY-MM-DD"): the reads after a book bound entries by day
// as texts, which only that form orders as its days.
Result<bool> ledger_dates_are_plain(sqlite::Connection& conn, std::int64_t platform_id);

// Writes an account's books inside the replay's transaction.
class BookWriter {
 public:
  static Result<BookWriter> prepare(sqlite::Connection& conn);

  Status forget_all(std::int64_t platform_id);
  Status keep(std::int64_t platform_id, const KeptBook& book, bool month_end);
  // Keeps the month-end books and those from `kept_from` on: a year of the account
  // costs twelve.
  Status prune(std::int64_t platform_id, std::chrono::local_days kept_from);

 private:
  sqlite::Statement forget_;
  sqlite::Statement keep_;
  sqlite::Statement prune_;
};

}  // namespace vorlane
