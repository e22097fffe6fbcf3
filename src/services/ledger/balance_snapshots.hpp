// The platform-cash routines that the fund-flow commands and the reconciliation share:
// reading and setting a platform's balance with its history row, and the two text forms
// of a date-time these commands deal in.
//
// Every routine that takes a connection runs on the connection of an open transaction
// of securities.db; the caller commits. Trades move `platforms.balance` with statements
// of their own and write no snapshot: a snapshot marks a change of cash made here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/date_time.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/sqlite.hpp"

namespace vorlane {

// The stored balance of the platform; NotFound "平台 {id}" when there is no such row,
// DbError when its text is not a decimal.
Result<Decimal> read_platform_balance(sqlite::Connection& conn, std::int64_t platform_id);

// Appends one history row: the balance after a change, when the cash moved (the flow's
// time, not the time of the edit) and the flow's note.
Status insert_balance_snapshot(sqlite::Connection& conn, std::int64_t platform_id, const Decimal& balance,
                               const DateTime& occurred_at, const std::optional<std::string>& note);

// Writes the balance (with `updated_at` = now at UTC+8), then its snapshot; always in
// this order.
Status set_platform_balance(sqlite::Connection& conn, const Clock& clock, std::int64_t platform_id,
                            const Decimal& balance, const DateTime& occurred_at,
                            const std::optional<std::string>& note);

// The stored form of a fund flow's or snapshot's time: "2025-03-01 09:30:00", followed
// by ".fff", ".ffffff" or ".fffffffff" only when there is a fraction. Fixed widths, so
// the text order of stored times is their time order.
std::string fund_time_text(const DateTime& t);

// Which end of a day a date alone stands for.
enum class DayBound { Start, End };

// The user's date-time rule: the text exactly as received (no trimming) as
// "YYYY-MM-DD HH:MM:SS", or as the replies write it, "YYYY-MM-DDTHH:MM:SS" with an
// optional fraction of 1 to 9 digits; else as a day "YYYY-MM-DD" at 00:00:00
// (DayBound::End: 23:59:59). Anything else, the empty text, a zone or a fraction after
// a blank included, is DateParse carrying the text.
Result<DateTime> parse_user_date_time(std::string_view text, DayBound bound = DayBound::Start);

// The current time at UTC+8 with its fraction of a second.
DateTime now_cst_date_time(const Clock& clock);

// The balance after a change of cash: the exact sum rounded to 2 places (half to even).
// Refused with "余额不足" when it is below 0 and the change lowers the balance. A change
// that raises the balance (or leaves it) is never refused: trades may have left the
// cash below 0, and a deposit is how the user repairs that.
Result<Decimal> balance_after_change(const Decimal& balance, const Decimal& change);

}  // namespace vorlane
