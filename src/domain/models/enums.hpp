// The closed classifications of the ledger and the analyses. The JSON and database texts
// differ for two values of TransactionType and two of FundFlowType.
#pragma once

#include "core/enum_text.hpp"

namespace vorlane {

// Defines the ledger's and analyses' fixed choices as scoped enums, and pairs each enum with a
// compile-time table of its texts, a specialization of kEnumTexts chosen by the enum's type. A new
// enumerator therefore needs a row in its table and a larger row count in that table's type. The
// first enumerator has the value zero, so a value-initialized field such as txn_type{} in
// CycleDetailTransaction starts as Buy; reordering would change that default.
enum class TransactionType { Buy, Sell, Dividend, DividendStock };
enum class FundFlowType { Deposit, Withdraw, Interest, Tax, Dividend, OtherIncome, OtherExpense };
enum class TradeCycleStatus { Open, Closed };
enum class SecurityType { Stock, Fund, Bond, Other };
enum class Market { SH, SZ, BJ, HK, US, Other };
enum class SequenceType { All, BuyThenSell, SellThenBuy, Mixed };
enum class PnlRange { All, Profit, Loss };
enum class TimeScope { TradeDate, CloseDate };

// DividendStock is the one row here with two different spellings, with and without the underscore,
// so changing one leaves the other as it was.
template <>
inline constexpr auto kEnumTexts<TransactionType> = EnumTexts<TransactionType, 4>{
    "TransactionType",
    {{{TransactionType::Buy, "BUY", ""},
      {TransactionType::Sell, "SELL", ""},
      {TransactionType::Dividend, "DIVIDEND", ""},
      {TransactionType::DividendStock, "DIVIDEND_STOCK", "DIVIDENDSTOCK"}}}};

// The text DIVIDEND also stands in TransactionType's table, so a text identifies a value only
// together with its enum type.
template <>
inline constexpr auto kEnumTexts<FundFlowType> = EnumTexts<FundFlowType, 7>{
    "FundFlowType",
    {{{FundFlowType::Deposit, "DEPOSIT", ""},
      {FundFlowType::Withdraw, "WITHDRAW", ""},
      {FundFlowType::Interest, "INTEREST", ""},
      {FundFlowType::Tax, "TAX", ""},
      {FundFlowType::Dividend, "DIVIDEND", ""},
      {FundFlowType::OtherIncome, "OTHER_INCOME", "OTHERINCOME"},
      {FundFlowType::OtherExpense, "OTHER_EXPENSE", "OTHEREXPENSE"}}}};

template <>
inline constexpr auto kEnumTexts<TradeCycleStatus> = EnumTexts<TradeCycleStatus, 2>{
    "TradeCycleStatus", {{{TradeCycleStatus::Open, "OPEN", ""}, {TradeCycleStatus::Closed, "CLOSED", ""}}}};

template <>
inline constexpr auto kEnumTexts<SecurityType> = EnumTexts<SecurityType, 4>{
    "SecurityType",
    {{{SecurityType::Stock, "STOCK", ""},
      {SecurityType::Fund, "FUND", ""},
      {SecurityType::Bond, "BOND", ""},
      {SecurityType::Other, "OTHER", ""}}}};

// OTHER is shared with SecurityType in the same way.
template <>
inline constexpr auto kEnumTexts<Market> = EnumTexts<Market, 6>{
    "Market",
    {{{Market::SH, "SH", ""},
      {Market::SZ, "SZ", ""},
      {Market::BJ, "BJ", ""},
      {Market::HK, "HK", ""},
      {Market::US, "US", ""},
      {Market::Other, "OTHER", ""}}}};

template <>
inline constexpr auto kEnumTexts<SequenceType> = EnumTexts<SequenceType, 4>{
    "SequenceType",
    {{{SequenceType::All, "ALL", ""},
      {SequenceType::BuyThenSell, "BUY_THEN_SELL", ""},
      {SequenceType::SellThenBuy, "SELL_THEN_BUY", ""},
      {SequenceType::Mixed, "MIXED", ""}}}};

// ALL is a value of its own here, as in SequenceType, not the absence of a choice.
template <>
inline constexpr auto kEnumTexts<PnlRange> = EnumTexts<PnlRange, 3>{
    "PnlRange", {{{PnlRange::All, "ALL", ""}, {PnlRange::Profit, "PROFIT", ""}, {PnlRange::Loss, "LOSS", ""}}}};

template <>
inline constexpr auto kEnumTexts<TimeScope> = EnumTexts<TimeScope, 2>{
    "TimeScope", {{{TimeScope::TradeDate, "TRADE_DATE", ""}, {TimeScope::CloseDate, "CLOSE_DATE", ""}}}};

}  // namespace vorlane
