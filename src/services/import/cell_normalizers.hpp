// The statement cell normalisers: free statement texts turned into the values of a
// preview row. None of them fails; an unreadable input gives an empty text or zero and
// the parsers turn that into a row message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decimal.hpp"

namespace vorlane {

// A trade date as "%Y-%m-%d", or "" when none is recognised. Fields are read greedily
// without backtracking (a year takes up to four digits, the others up to two), so a
// six-digit security code is never a date.
std::string normalize_trade_date(std::string_view text);

// A time of day as "%H:%M:%S", or "" when none is recognised: "9:30", "09:30:12" (a
// fraction of a second dropped), six digits "093012" or five "93012", or the time
// after the first blank or "T" of a date-time text.
std::string normalize_trade_time(std::string_view text);

// The trade's date with its time of day: "%Y-%m-%d %H:%M:%S" when `time_text` (else the
// date text itself) holds a time, "%Y-%m-%d" when neither does, "" without a date.
std::string normalize_trade_date_time(std::string_view date_text, std::string_view time_text);

// (type code, label): ("DIVIDEND_STOCK", "送红股"), ("DIVIDEND", "现金分红"),
// ("BUY", "买入"), ("SELL", "卖出"), or two empty texts.
std::pair<std::string, std::string> classify_trade_type(std::string_view text);

// Exchange prefixes and suffixes removed; an integer zero-padded to six digits.
std::string normalize_security_code(std::string_view text);

// Thousands separators and currency signs removed; 0 when empty or unreadable.
Decimal parse_amount_cell(std::string_view text);

struct PriceQuantity {
  Decimal price;
  std::int64_t quantity = 0;
  std::vector<std::string> messages;
};

// Price and quantity of a row, derived from the amount where one of them is missing,
// with the row's messages about them in order.
PriceQuantity resolve_price_quantity(std::string_view type_code, std::string_view price_text,
                                     std::string_view quantity_text, std::string_view amount_text);

}  // namespace vorlane
