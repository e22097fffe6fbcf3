// The bounds every write road holds a value to, whichever road it comes by: a trade
// typed in, edited or imported from a statement, a fund flow, a reconciliation, a
// journal, a finance record, an account. One set, so that no road stores what another
// refuses and no stored row breaks the sums that read it later.
//
// Each check answers the refusal's text (InvalidArgument), naming the field, or none.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/date_time.hpp"
#include "core/decimal.hpp"
#include "core/error.hpp"

namespace vorlane {

// No listed security has a trillion shares, and a trade or a sum of money above 10^15
// yuan leaves the ledger's running sums (96-bit decimals at up to 8 places) no room.
inline constexpr std::int64_t kMaxShareQuantity = 1'000'000'000'000;
inline constexpr std::string_view kMaxMoneyText = "1000000000000000";

// The first day the exchanges traded: nothing in a securities account is older.
inline constexpr std::chrono::year_month_day kFirstTradingDay{std::chrono::year(1990), std::chrono::month(12),
                                                               std::chrono::day(19)};

// An account's, a category's or a tag's name; a note, a title or a tag list.
inline constexpr std::size_t kMaxNameChars = 100;
inline constexpr std::size_t kMaxShortTextChars = 1000;

inline constexpr std::string_view kTradeQuantityTooLarge = "成交数量超出可记录范围";
inline constexpr std::string_view kTradeAmountTooLarge = "成交金额超出可记录范围";
inline constexpr std::string_view kTradeDateOutOfRange = "成交日期超出范围";

// Shares above kMaxShareQuantity, or a trade's price x quantity above kMaxMoneyText.
std::optional<std::string> trade_size_problem(const Decimal& price, std::int64_t quantity);

// A sum of money whose magnitude is above kMaxMoneyText: "{field}超出可记录范围".
std::optional<std::string> money_problem(std::string_view field, const Decimal& amount);

// A day of the ledger (a trade, a fund flow) before kFirstTradingDay or after today at
// UTC+8: "{field}超出范围". A time later today is today.
std::optional<std::string> ledger_day_problem(std::string_view field, const DateTime& when, const Clock& clock);

// More than `max_chars` characters: "{field}过长（最多 {max_chars} 个字符）".
std::optional<std::string> text_length_problem(std::string_view field, std::string_view text, std::size_t max_chars);
std::optional<std::string> text_length_problem(std::string_view field, const std::optional<std::string>& text,
                                               std::size_t max_chars);

// "YYYY-MM-DD", zero-padded, a day the calendar has.
bool is_calendar_day_text(std::string_view text);
// A date-time as a fund flow's input rule reads it (parse_user_date_time): that day
// alone, or followed by " HH:MM:SS", or by "T" and the time with an optional fraction.
bool is_calendar_date_time_text(std::string_view text);

// The first problem as InvalidArgument; success when there is none.
Status refuse_if(std::optional<std::string> problem);

}  // namespace vorlane
