// What a trade costs: the fee breakdown of a BUY or SELL from the rates of the account
// it is booked on, and the dividend withholding tax of a sale from first-in-first-out
// tax lots, by holding period.
//
// Everything here is pure arithmetic on exact decimals: no table is read or written,
// and a lot list belongs to the one replay that builds it. Rounding is half to even and
// never adds places, so 5 stays 5 and 0.125 becomes 0.12.
//
// A result that leaves the decimal range (no real trade gets near it) is refused with
// InvalidArgument rather than rounded into a wrong figure.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "domain/models/enums.hpp"
#include "domain/models/ledger.hpp"
#include "domain/models/settings.hpp"

namespace vorlane {

// The charges of one trade, stored in the transactions columns of the same names.
// Recording a sale adds the withholding tax to fee_tax, fee_other and fee_total.
struct TradeFees {
  Decimal fee_total;       // commission + stamp tax + transfer fee (+ fee_misc), 2 places
  Decimal fee_commission;  // at least the account's minimum fee
  Decimal fee_tax;         // stamp tax, sales only
  Decimal fee_transfer;    // stocks only, by market
  Decimal fee_other;       // always 0 here: the place of a sale's withholding tax
  Decimal fee_misc;        // a statement's other charges; 0 from the rates

  bool operator==(const TradeFees&) const = default;
};

// What a broker statement charged for a trade. Such fees stand for the trade as the
// broker booked it: every replay of the pair keeps them (a sale's withholding tax,
// which the statement does not know, is still added), and only an edit of the trade
// itself (price, quantity, type or account) hands it back to the rates.
struct GivenFees {
  Decimal commission;
  Decimal stamp_tax;
  Decimal transfer;
  Decimal misc;

  bool operator==(const GivenFees&) const = default;
};

// The given fees as stored: each exactly as given, their sum as fee_total, fee_other 0.
// InvalidArgument "数值超出计算范围" when the sum leaves the decimal range.
Result<TradeFees> given_trade_fees(const GivenFees& given);

// The given fees back from a stored row of a sale that may hold a withholding tax:
// the stamp tax is fee_tax less fee_other.
Result<GivenFees> stored_given_fees(const Decimal& fee_commission, const Decimal& fee_tax,
                                    const Decimal& fee_transfer, const Decimal& fee_other, const Decimal& fee_misc);

// A sale's withholding tax, rounded to 2 places first, added to given fees without
// rounding them: fee_tax less fee_other gives the statement's stamp tax back exactly.
Result<TradeFees> add_withholding_tax_to_given(const TradeFees& fees, const Decimal& tax);

// gross = price x quantity to 4 places. The commission uses the fund rate for funds and
// the stock rate for everything else, and is raised to min_fee (funds too). Only sales
// pay stamp tax. Only stocks pay a transfer fee: SH and BJ at the SH rate, SZ at the SZ
// rate, other markets nothing.
Result<TradeFees> compute_trade_fees(const Platform& platform, const Decimal& price, std::int64_t quantity,
                                     bool is_buy, Market market, SecurityType sec_type);

// The fees of a sale with its withholding tax: the tax reduces the proceeds, so it is
// counted in fee_tax and fee_total and kept apart in fee_other, from which a reply
// splits it out again; each sum rounded to 2 places.
Result<TradeFees> add_withholding_tax(const TradeFees& fees, const Decimal& tax);

// The charges of one row and its net cash effect, as recording and the pair's replay
// both work them out: a BUY pays gross + fees, a SELL receives gross - fees, a cash
// dividend is its gross (2 places) less any given fees, bonus shares are 0 less them.
// Given fees stand in for the rates' (dividends have none from the rates). A taxed
// sale's `withholding_tax` is added to the fees: to computed ones as add_withholding_tax
// does, to given ones as add_withholding_tax_to_given does. The amount has 2 places.
struct TradeCharges {
  TradeFees fees;
  Decimal amount;
};
Result<TradeCharges> charge_trade(TransactionType type, const Decimal& price, std::int64_t quantity,
                                  const Platform& platform, Market market, SecurityType sec_type,
                                  const std::optional<GivenFees>& given,
                                  const std::optional<Decimal>& withholding_tax);

// One batch of a cycle's shares, oldest first in its list. Quantities become
// fractional through bonus shares; both members are kept to 8 places.
struct TaxLot {
  std::chrono::local_days trade_day;
  Decimal quantity;  // shares still held from this batch
  Decimal dividend;  // cash dividend received by those shares, not yet taken by a sale

  bool operator==(const TaxLot&) const = default;
};
using TaxLots = std::deque<TaxLot>;

// Takes the quantity sold from the front of the lots and returns the withholding tax
// on the dividend those shares carried (0 when `taxed` is false; the lots change the
// same either way). A sale's holding days are sale day - lot day, 0 when negative; the
// short bracket holds days below dividend_tax_short_holding_max_days, the mid bracket
// days below dividend_tax_mid_holding_max_days, the long bracket the rest. Shares sold
// beyond what the lots hold carry no dividend and no tax. The tax keeps up to 8 places.
Result<Decimal> consume_fifo_lots(TaxLots& lots, const Decimal& quantity_sold, std::chrono::local_days sale_day,
                                  const SystemSettings& settings, bool taxed);

// Spreads a cash dividend (or bonus shares) over the lots in proportion to their
// quantities; the last lot takes the remainder, so the shares add up to the amount
// exactly. No lots, an amount not above 0 or lots holding nothing: no change.
Status spread_lot_dividend(TaxLots& lots, const Decimal& amount);
Status spread_lot_bonus_shares(TaxLots& lots, const Decimal& shares);

}  // namespace vorlane
