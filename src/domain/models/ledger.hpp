// The records of the trade ledger's main tables: a broker account (Platform), an entry
// of the securities list (Security), a trade (TransactionRow as read, Transaction as
// replied), a cash movement of an account (PlatformFundFlow), and the four columns of a
// security the quote code needs (SecurityCodeRow).
//
// Where JSON and row are one record, the columns are the snake_case of the keys. The
// row-only records name their fields by their columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/date_time.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "db/types/db_decimal.hpp"
#include "domain/models/enums.hpp"

namespace vorlane {

struct Platform {
  std::int64_t id = 0;
  std::string name;
  Decimal commission_rate_stock;
  Decimal commission_rate_fund;
  Decimal tax_rate;
  Decimal transfer_fee_rate_sh;
  Decimal transfer_fee_rate_sz;
  Decimal min_fee;
  Decimal balance;
  bool enable_margin = false;
  Decimal margin_rate;
  Decimal margin_ratio;
  Decimal margin_limit;
  Decimal used_margin_limit;
  Decimal single_stock_limit;
  Decimal force_liquidation_line;
  Decimal warning_line;
  bool is_default = false;
  std::optional<std::string> updated_at;  // as stored
  std::optional<std::string> note;
};

template <>
inline constexpr auto kRecord<Platform> = record<Platform>(
    "Platform", field("id", &Platform::id), field("name", &Platform::name),
    field("commissionRateStock", &Platform::commission_rate_stock),
    field("commissionRateFund", &Platform::commission_rate_fund), field("taxRate", &Platform::tax_rate),
    field("transferFeeRateSh", &Platform::transfer_fee_rate_sh),
    field("transferFeeRateSz", &Platform::transfer_fee_rate_sz), field("minFee", &Platform::min_fee),
    field("balance", &Platform::balance), field("enableMargin", &Platform::enable_margin),
    field("marginRate", &Platform::margin_rate), field("marginRatio", &Platform::margin_ratio),
    field("marginLimit", &Platform::margin_limit), field("usedMarginLimit", &Platform::used_margin_limit),
    field("singleStockLimit", &Platform::single_stock_limit),
    field("forceLiquidationLine", &Platform::force_liquidation_line),
    field("warningLine", &Platform::warning_line), field("isDefault", &Platform::is_default),
    field("updatedAt", &Platform::updated_at), field("note", &Platform::note));

struct Security {
  std::int64_t id = 0;
  std::string code;
  std::optional<std::string> api_code;  // the symbol the quote services use
  std::string name;
  std::optional<std::string> pinyin_abbr;
  std::optional<std::string> pinyin_full;
  Market market = Market::SH;
  SecurityType sec_type = SecurityType::Stock;
  std::optional<std::string> industry;
  Decimal current_price;
  Decimal prev_close;
  std::optional<std::string> updated_at;  // as stored
  std::optional<std::string> note;
};

template <>
inline constexpr auto kRecord<Security> =
    record<Security>("Security", field("id", &Security::id), field("code", &Security::code),
                     field("apiCode", &Security::api_code), field("name", &Security::name),
                     field("pinyinAbbr", &Security::pinyin_abbr), field("pinyinFull", &Security::pinyin_full),
                     field("market", &Security::market), field("secType", &Security::sec_type),
                     field("industry", &Security::industry), field("currentPrice", &Security::current_price),
                     field("prevClose", &Security::prev_close), field("updatedAt", &Security::updated_at),
                     field("note", &Security::note));

// A trade as stored; every SELECT that reads it delivers these 15 columns (cycle_id is
// not one of them).
struct TransactionRow {
  std::int64_t id = 0;
  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
  DateTime txn_date;
  TransactionType txn_type = TransactionType::Buy;
  Decimal price;
  std::int64_t quantity = 0;
  Decimal amount;  // the net cash effect
  Decimal fee_total;
  Decimal fee_commission;
  Decimal fee_tax;
  Decimal fee_transfer;
  Decimal fee_other;  // a sale's dividend withholding tax
  std::optional<std::string> note;
  std::optional<std::int64_t> related_id;
  Decimal fee_misc;  // a statement's other charges, apart from the withholding tax
};

template <>
inline constexpr auto kRecord<TransactionRow> = record<TransactionRow>(
    "TransactionRow", field("id", &TransactionRow::id), field("platform_id", &TransactionRow::platform_id),
    field("security_id", &TransactionRow::security_id), field("txn_date", &TransactionRow::txn_date),
    field("txn_type", &TransactionRow::txn_type), field("price", &TransactionRow::price),
    field("quantity", &TransactionRow::quantity), field("amount", &TransactionRow::amount),
    field("fee_total", &TransactionRow::fee_total), field("fee_commission", &TransactionRow::fee_commission),
    field("fee_tax", &TransactionRow::fee_tax), field("fee_transfer", &TransactionRow::fee_transfer),
    field("fee_other", &TransactionRow::fee_other), field("note", &TransactionRow::note),
    field("related_id", &TransactionRow::related_id), field("fee_misc", &TransactionRow::fee_misc));

// A trade as replied: the stored row with the two tax figures split out of it. Build it
// with transaction_from_row, never field by field.
struct Transaction {
  std::int64_t id = 0;
  std::int64_t platform_id = 0;
  std::int64_t security_id = 0;
  DateTime txn_date;
  TransactionType txn_type = TransactionType::Buy;
  Decimal price;
  std::int64_t quantity = 0;
  Decimal amount;
  Decimal fee_total;
  Decimal fee_commission;
  Decimal fee_tax;
  Decimal trade_tax;                 // max(fee_tax - fee_other, 0)
  Decimal dividend_withholding_tax;  // fee_other
  Decimal fee_transfer;
  Decimal fee_other;
  Decimal fee_misc;  // other charges a statement gave, counted in fee_total only
  std::optional<std::string> note;
  std::optional<std::int64_t> related_id;  // never written by this program
};

template <>
inline constexpr auto kRecord<Transaction> = record<Transaction>(
    "Transaction", field("id", &Transaction::id), field("platformId", &Transaction::platform_id),
    field("securityId", &Transaction::security_id), field("txnDate", &Transaction::txn_date),
    field("txnType", &Transaction::txn_type), field("price", &Transaction::price),
    field("quantity", &Transaction::quantity), field("amount", &Transaction::amount),
    field("feeTotal", &Transaction::fee_total), field("feeCommission", &Transaction::fee_commission),
    field("feeTax", &Transaction::fee_tax), field("tradeTax", &Transaction::trade_tax),
    field("dividendWithholdingTax", &Transaction::dividend_withholding_tax),
    field("feeTransfer", &Transaction::fee_transfer), field("feeOther", &Transaction::fee_other),
    field("feeMisc", &Transaction::fee_misc), field("note", &Transaction::note), field("relatedId", &Transaction::related_id));

// The reply form of a stored trade. trade_tax is fee_tax - fee_other, exact and with its
// scale, or a plain 0 when that is negative. Fails (AppError::db) only when the
// difference overflows, which stored values of this program never reach.
Result<Transaction> transaction_from_row(const TransactionRow& row);

struct PlatformFundFlow {
  std::int64_t id = 0;
  std::int64_t platform_id = 0;
  FundFlowType flow_type = FundFlowType::Deposit;
  Decimal amount;
  DateTime occurred_at;
  DateTime created_at;
  std::optional<std::string> note;
};

template <>
inline constexpr auto kRecord<PlatformFundFlow> = record<PlatformFundFlow>(
    "PlatformFundFlow", field("id", &PlatformFundFlow::id),
    field("platformId", &PlatformFundFlow::platform_id), field("flowType", &PlatformFundFlow::flow_type),
    field("amount", &PlatformFundFlow::amount), field("occurredAt", &PlatformFundFlow::occurred_at),
    field("createdAt", &PlatformFundFlow::created_at), field("note", &PlatformFundFlow::note));

// "SELECT id, code, api_code, market FROM securities ...".
struct SecurityCodeRow {
  std::int64_t id = 0;
  std::string code;
  std::optional<std::string> api_code;
  Market market = Market::SH;
};

template <>
inline constexpr auto kRecord<SecurityCodeRow> = record<SecurityCodeRow>(
    "SecurityCodeRow", field("id", &SecurityCodeRow::id), field("code", &SecurityCodeRow::code),
    field("api_code", &SecurityCodeRow::api_code), field("market", &SecurityCodeRow::market));

}  // namespace vorlane
