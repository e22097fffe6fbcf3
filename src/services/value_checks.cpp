/*
 * Bounds shared by the code that stores ledger and account data. Each check returns the refusal's
 * text or nothing, and refuse_if turns that into a Status, so a caller can pass a check's result
 * straight on. They keep no state beyond the parsed money limit.
 */
#include "services/value_checks.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "services/ledger/balance_snapshots.hpp"

namespace vorlane {

namespace {

const Decimal& max_money() {
  // Parsed from text once, on the first call, and shared by both money checks.
  static const Decimal kMax = *Decimal::parse(kMaxMoneyText);
  return kMax;
}

}  // namespace

std::optional<std::string> trade_size_problem(const Decimal& price, std::int64_t quantity) {
  if (quantity > kMaxShareQuantity) return std::string(kTradeQuantityTooLarge);
  // A product that Decimal cannot give counts as too large. The limit itself passes: 1000 x 10^12
  // shares is exactly 10^15, while 2000 x 10^12 is refused.
  auto amount = price * Decimal::from_i64(quantity);
  if (!amount || amount->abs() > max_money()) return std::string(kTradeAmountTooLarge);
  return std::nullopt;
}

std::optional<std::string> money_problem(std::string_view field, const Decimal& amount) {
  if (amount.abs() > max_money()) return fmt::format("{}超出可记录范围", field);
  return std::nullopt;
}

std::optional<std::string> ledger_day_problem(std::string_view field, const DateTime& when,
                                              const Clock& clock) {
  const auto day = when.day();
  // Both ends are inclusive.
  if (day < std::chrono::local_days(kFirstTradingDay) || day > std::chrono::local_days(today_cst(clock))) {
    return fmt::format("{}超出范围", field);
  }
  return std::nullopt;
}

std::optional<std::string> text_length_problem(std::string_view field, std::string_view text,
                                               std::size_t max_chars) {
  if (utf8::longer_than(text, max_chars)) return fmt::format("{}过长（最多 {} 个字符）", field, max_chars);
  return std::nullopt;
}

std::optional<std::string> text_length_problem(std::string_view field, const std::optional<std::string>& text,
                                               std::size_t max_chars) {
  if (!text) return std::nullopt;
  // A bare std::string converts equally well to either overload's parameter; the explicit view
  // settles the choice.
  return text_length_problem(field, std::string_view(*text), max_chars);
}

bool is_calendar_day_text(std::string_view text) {
  // The length test shuts out the longer forms with a time, which the parser also takes.
  return text.size() == 10 && parse_user_date_time(text);
}

bool is_calendar_date_time_text(std::string_view text) {
  return parse_user_date_time(text).has_value();
}

Status refuse_if(std::optional<std::string> problem) {
  if (problem) return fail(AppError::invalid_argument(std::move(*problem)));
  return {};
}

}  // namespace vorlane
