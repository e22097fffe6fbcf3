#include "domain/models/ledger.hpp"

namespace vorlane {

Result<Transaction> transaction_from_row(const TransactionRow& row) {
  auto difference = row.fee_tax - row.fee_other;
  if (!difference)
    return fail(AppError::db("tradeTax of transaction " + std::to_string(row.id) + ": " +
                             difference.error().message));
  Transaction t;
  t.id = row.id;
  t.platform_id = row.platform_id;
  t.security_id = row.security_id;
  t.txn_date = row.txn_date;
  t.txn_type = row.txn_type;
  t.price = row.price;
  t.quantity = row.quantity;
  t.amount = row.amount;
  t.fee_total = row.fee_total;
  t.fee_commission = row.fee_commission;
  t.fee_tax = row.fee_tax;
  // A dividend's withholding tax is carried in fee_other and also counted in fee_tax;
  // the trade tax is what remains. A negative rest is a plain 0, a zero rest keeps its scale.
  t.trade_tax = difference->is_negative() ? Decimal() : *difference;
  t.dividend_withholding_tax = row.fee_other;
  t.fee_transfer = row.fee_transfer;
  t.fee_other = row.fee_other;
  t.fee_misc = row.fee_misc;
  t.note = row.note;
  t.related_id = row.related_id;
  return t;
}

}  // namespace vorlane
