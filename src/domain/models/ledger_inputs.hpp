// The input records of the ledger's write commands: a new or edited broker account and
// a new trade. Keys are camelCase; keys an input does not list are ignored by the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "db/types/db_decimal.hpp"
#include "domain/models/enums.hpp"

namespace vorlane {

// create_platform: only the name is required; every other value has its create default
// (platforms.hpp), and a given value is stored exactly as given, scale included.
struct CreatePlatformInput {
  std::string name;
  std::optional<Decimal> commission_rate_stock;
  std::optional<Decimal> commission_rate_fund;
  std::optional<Decimal> tax_rate;
  std::optional<Decimal> transfer_fee_rate_sh;
  std::optional<Decimal> transfer_fee_rate_sz;
  std::optional<Decimal> min_fee;
  std::optional<Decimal> balance;
  std::optional<bool> enable_margin;
  std::optional<Decimal> margin_rate;
  std::optional<Decimal> margin_ratio;
  std::optional<Decimal> margin_limit;
  std::optional<Decimal> used_margin_limit;
  std::optional<Decimal> single_stock_limit;
  std::optional<Decimal> force_liquidation_line;
  std::optional<Decimal> warning_line;
  std::optional<bool> is_default;
  std::optional<std::string> note;
};

template <>
inline constexpr auto kRecord<CreatePlatformInput> = record<CreatePlatformInput>(
    "CreatePlatformInput", field("name", &CreatePlatformInput::name),
    field("commissionRateStock", &CreatePlatformInput::commission_rate_stock),
    field("commissionRateFund", &CreatePlatformInput::commission_rate_fund),
    field("taxRate", &CreatePlatformInput::tax_rate),
    field("transferFeeRateSh", &CreatePlatformInput::transfer_fee_rate_sh),
    field("transferFeeRateSz", &CreatePlatformInput::transfer_fee_rate_sz),
    field("minFee", &CreatePlatformInput::min_fee), field("balance", &CreatePlatformInput::balance),
    field("enableMargin", &CreatePlatformInput::enable_margin),
    field("marginRate", &CreatePlatformInput::margin_rate),
    field("marginRatio", &CreatePlatformInput::margin_ratio),
    field("marginLimit", &CreatePlatformInput::margin_limit),
    field("usedMarginLimit", &CreatePlatformInput::used_margin_limit),
    field("singleStockLimit", &CreatePlatformInput::single_stock_limit),
    field("forceLiquidationLine", &CreatePlatformInput::force_liquidation_line),
    field("warningLine", &CreatePlatformInput::warning_line),
    field("isDefault", &CreatePlatformInput::is_default), field("note", &CreatePlatformInput::note));

// update_platform: the id and any of the values; an absent or null value keeps what is
// stored (so a note can be emptied but never set back to null).
struct UpdatePlatformInput {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::optional<Decimal> commission_rate_stock;
  std::optional<Decimal> commission_rate_fund;
  std::optional<Decimal> tax_rate;
  std::optional<Decimal> transfer_fee_rate_sh;
  std::optional<Decimal> transfer_fee_rate_sz;
  std::optional<Decimal> min_fee;
  std::optional<Decimal> balance;
  std::optional<bool> enable_margin;
  std::optional<Decimal> margin_rate;
  std::optional<Decimal> margin_ratio;
  std::optional<Decimal> margin_limit;
  std::optional<Decimal> used_margin_limit;
  std::optional<Decimal> single_stock_limit;
  std::optional<Decimal> force_liquidation_line;
  std::optional<Decimal> warning_line;
  std::optional<bool> is_default;
  std::optional<std::string> note;
};

template <>
inline constexpr auto kRecord<UpdatePlatformInput> = record<UpdatePlatformInput>(
    "UpdatePlatformInput", field("id", &UpdatePlatformInput::id), field("name", &UpdatePlatformInput::name),
    field("commissionRateStock", &UpdatePlatformInput::commission_rate_stock),
    field("commissionRateFund", &UpdatePlatformInput::commission_rate_fund),
    field("taxRate", &UpdatePlatformInput::tax_rate),
    field("transferFeeRateSh", &UpdatePlatformInput::transfer_fee_rate_sh),
    field("transferFeeRateSz", &UpdatePlatformInput::transfer_fee_rate_sz),
    field("minFee", &UpdatePlatformInput::min_fee), field("balance", &UpdatePlatformInput::balance),
    field("enableMargin", &UpdatePlatformInput::enable_margin),
    field("marginRate", &UpdatePlatformInput::margin_rate),
    field("marginRatio", &UpdatePlatformInput::margin_ratio),
    field("marginLimit", &UpdatePlatformInput::margin_limit),
    field("usedMarginLimit", &UpdatePlatformInput::used_margin_limit),
    field("singleStockLimit", &UpdatePlatformInput::single_stock_limit),
    field("forceLiquidationLine", &UpdatePlatformInput::force_liquidation_line),
    field("warningLine", &UpdatePlatformInput::warning_line),
    field("isDefault", &UpdatePlatformInput::is_default), field("note", &UpdatePlatformInput::note));

// create_transaction, and each accepted row of a statement import. txn_date is the
// user's text ("%Y-%m-%d %H:%M:%S" or "%Y-%m-%d"), parsed by the ledger so that a bad
// text is a DateParse error carrying it. A price of 0 or below asks for the reference
// price; a DIVIDEND_STOCK ignores the price.
struct CreateTransactionInput {
  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
  std::string txn_date;
  TransactionType txn_type = TransactionType::Buy;
  Decimal price;
  std::int64_t quantity = 0;
  std::optional<std::string> note;
};

template <>
inline constexpr auto kRecord<CreateTransactionInput> = record<CreateTransactionInput>(
    "CreateTransactionInput", field("platformId", &CreateTransactionInput::platform_id),
    field("securityId", &CreateTransactionInput::security_id),
    field("txnDate", &CreateTransactionInput::txn_date), field("txnType", &CreateTransactionInput::txn_type),
    field("price", &CreateTransactionInput::price), field("quantity", &CreateTransactionInput::quantity),
    field("note", &CreateTransactionInput::note));

}  // namespace vorlane

namespace vorlane {

// update_transaction: the row to rewrite and its values after the edit, read like a new
// trade's (the txn_date text, a price of 0 or below asking for the reference price).
struct UpdateTransactionInput {
  std::int64_t id = 0;
  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
  std::string txn_date;
  TransactionType txn_type = TransactionType::Buy;
  Decimal price;
  std::int64_t quantity = 0;
  std::optional<std::string> note;
};

template <>
inline constexpr auto kRecord<UpdateTransactionInput> = record<UpdateTransactionInput>(
    "UpdateTransactionInput", field("id", &UpdateTransactionInput::id),
    field("platformId", &UpdateTransactionInput::platform_id),
    field("securityId", &UpdateTransactionInput::security_id),
    field("txnDate", &UpdateTransactionInput::txn_date), field("txnType", &UpdateTransactionInput::txn_type),
    field("price", &UpdateTransactionInput::price), field("quantity", &UpdateTransactionInput::quantity),
    field("note", &UpdateTransactionInput::note));

}  // namespace vorlane
