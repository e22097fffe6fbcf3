/*
 * Computes the charges and net cash amount of a trade, and keeps the tax lots that a sale's
 * dividend tax is worked out from. charge_trade takes the fees from a statement or from the
 * platform's rates, adds a sale's withholding tax, and then nets them against the gross. Apart
 * from that, dividends and bonus shares are spread over a lot list that sales consume from the
 * front. The only lasting state is that list, owned by the caller, so its changes must be applied
 * in trade order. Arithmetic that leaves the decimal range is returned as an error.
 */
#include "services/ledger/fees.hpp"

#include <vector>

#include "services/ledger/ledger_statements.hpp"

namespace vorlane {

using ledger_sql::checked;

namespace {

// The range is tested before the value is rounded, so an error is passed on and never read as a
// number.
Result<Decimal> rounded(const DecimalResult& value, unsigned places) {
  auto v = checked(value);
  if (!v) return v;
  return v->round_dp(places);
}

Decimal transfer_rate(const Platform& platform, Market market) {
  switch (market) {
    case Market::SH:
    case Market::BJ:  // the Beijing exchange charges at the Shanghai rate
      return platform.transfer_fee_rate_sh;
    case Market::SZ:
      return platform.transfer_fee_rate_sz;
    // Any other market has a zero rate, so its transfer fee comes out as zero and not as an error.
    default:
      return Decimal();
  }
}

// Adds `amount` to the member `grow` of the lots in proportion to their quantities.
Status spread(TaxLots& lots, const Decimal& amount, Decimal TaxLot::*grow) {
  // `grow` selects the member to increase, so one pass serves both dividends and bonus shares. The
  // weights are quantities in either case.
  if (lots.empty() || amount.signum() <= 0) return {};
  Decimal total;
  for (const auto& lot : lots) {
    auto sum = rounded(total + lot.quantity, 8);
    if (!sum) return fail(sum.error());
    total = *sum;
  }
  // Lots that hold nothing give no proportions to share by, and the division below needs a total
  // above zero.
  if (total.signum() <= 0) return {};
  // Every share is computed from the quantities before this pass grew any of them.
  std::vector<Decimal> before;
  before.reserve(lots.size());
  for (const auto& lot : lots) before.push_back(lot.quantity);
  Decimal remaining = amount;
  // Rounded shares may not add up to the amount, so the last lot gets what is left. Spreading 1
  // over three lots of 100 gives 0.33333333, 0.33333333 and 0.33333334.
  for (std::size_t i = 0; i < lots.size(); ++i) {
    Decimal share = remaining;
    if (i + 1 < lots.size()) {
      auto s = rounded(amount * before[i] / total, 8);
      if (!s) return fail(s.error());
      share = *s;
    }
    auto grown = rounded(lots[i].*grow + share, 8);
    auto rest = rounded(remaining - share, 8);
    if (!grown) return fail(grown.error());
    if (!rest) return fail(rest.error());
    lots[i].*grow = *grown;
    remaining = *rest;
  }
  return {};
}

// A sale's withholding tax counts in fee_tax and fee_total and stands alone in
// fee_other; each sum rounded to `places` when given.
Result<TradeFees> add_tax(const TradeFees& fees, const Decimal& tax, std::optional<unsigned> places) {
  TradeFees out = fees;
  // All three members grow by the tax, which lets it be separated again. Stamp tax 3 and total 8
  // with a tax of 1.20 become fee_tax 4.20, fee_other 1.20 and fee_total 9.20.
  for (Decimal TradeFees::*member : {&TradeFees::fee_tax, &TradeFees::fee_other, &TradeFees::fee_total}) {
    auto sum = checked(fees.*member + tax);
    if (!sum) return fail(sum.error());
    out.*member = places ? sum->round_dp(*places) : *sum;
  }
  return out;
}

}  // namespace

Result<TradeFees> compute_trade_fees(const Platform& platform, const Decimal& price, std::int64_t quantity,
                                     bool is_buy, Market market, SecurityType sec_type) {
  auto gross = rounded(price * Decimal::from_i64(quantity), 4);
  if (!gross) return fail(gross.error());
  const Decimal& commission_rate =
      sec_type == SecurityType::Fund ? platform.commission_rate_fund : platform.commission_rate_stock;

  TradeFees fees;
  // With a gross of 10000, a rate of 0.0003 gives 3.00, and a minimum fee of 5 raises that to 5.
  auto commission = rounded(*gross * commission_rate, 2);
  if (!commission) return fail(commission.error());
  // The minimum applies to any gross, however small, and keeps its own scale.
  fees.fee_commission = *commission < platform.min_fee ? platform.min_fee : *commission;
  if (!is_buy) {
    auto tax = rounded(*gross * platform.tax_rate, 2);
    if (!tax) return fail(tax.error());
    fees.fee_tax = *tax;
  }
  if (sec_type == SecurityType::Stock) {
    auto transfer = rounded(*gross * transfer_rate(platform, market), 2);
    if (!transfer) return fail(transfer.error());
    fees.fee_transfer = *transfer;
  }
  // The parts are already rounded or taken from min_fee before they are summed. Stamp tax on a buy
  // and the transfer fee of a non-stock are still at their zero defaults here.
  auto total = rounded(fees.fee_commission + fees.fee_tax + fees.fee_transfer, 2);
  if (!total) return fail(total.error());
  fees.fee_total = *total;
  return fees;
}

Result<TradeFees> add_withholding_tax(const TradeFees& fees, const Decimal& tax) { return add_tax(fees, tax, 2); }

Result<TradeFees> given_trade_fees(const GivenFees& given) {
  TradeFees fees;
  fees.fee_commission = given.commission;
  fees.fee_tax = given.stamp_tax;
  fees.fee_transfer = given.transfer;
  fees.fee_misc = given.misc;
  // Summed without rounding, so a statement's extra places survive: 5 + 1.234 + 0.01 + 0 gives
  // 6.244.
  auto total = checked(given.commission + given.stamp_tax + given.transfer + given.misc);
  if (!total) return fail(total.error());
  fees.fee_total = *total;
  return fees;
}

Result<GivenFees> stored_given_fees(const Decimal& fee_commission, const Decimal& fee_tax,
                                    const Decimal& fee_transfer, const Decimal& fee_other, const Decimal& fee_misc) {
  // Takes the withheld part out again: fee_tax 4.20 less fee_other 1.20 is a stamp tax of 3. The
  // withheld tax itself is not returned, so a replay can add a newly computed one without counting
  // it twice.
  auto stamp = checked(fee_tax - fee_other);
  if (!stamp) return fail(stamp.error());
  return GivenFees{fee_commission, *stamp, fee_transfer, fee_misc};
}

Result<TradeFees> add_withholding_tax_to_given(const TradeFees& fees, const Decimal& tax) {
  // Rounding the tax once makes all three sums grow by the same figure. A tax of 0.456 on a stamp
  // tax of 1.234 gives fee_tax 1.694 and fee_other 0.46, which still differ by 1.234.
  const Decimal withheld = tax.round_dp(2);
  if (withheld.is_zero()) return fees;
  return add_tax(fees, withheld, std::nullopt);
}

Result<TradeCharges> charge_trade(TransactionType type, const Decimal& price, std::int64_t quantity,
                                  const Platform& platform, Market market, SecurityType sec_type,
                                  const std::optional<GivenFees>& given,
                                  const std::optional<Decimal>& withholding_tax) {
  TradeCharges c;
  auto gross = rounded(price * Decimal::from_i64(quantity), 4);
  if (!gross) return fail(gross.error());
  // Set before the switch because dividends use given fees too and return from inside it.
  if (given) {
    auto fees = given_trade_fees(*given);
    if (!fees) return fail(fees.error());
    c.fees = *fees;
  }
  const bool is_buy = type == TransactionType::Buy;
  switch (type) {
    case TransactionType::Dividend:
    case TransactionType::DividendStock: {
      // Dividends never reach the rates or the withholding tax. Bonus shares bring no cash, so
      // given fees of 1 make the amount -1.
      const Decimal cash = type == TransactionType::Dividend ? *gross : Decimal();
      auto net = rounded(cash - c.fees.fee_total, 2);
      if (!net) return fail(net.error());
      c.amount = *net;
      return c;
    }
    case TransactionType::Buy:
    case TransactionType::Sell:
      break;
  }
  if (!given) {
    auto fees = compute_trade_fees(platform, price, quantity, is_buy, market, sec_type);
    if (!fees) return fail(fees.error());
    c.fees = *fees;
  }
  // The tax has to be in fee_total before the amount is worked out, since it lowers what the sale
  // brings in. A buy ignores it.
  if (!is_buy && withholding_tax) {
    auto taxed = given ? add_withholding_tax_to_given(c.fees, *withholding_tax)
                       : add_withholding_tax(c.fees, *withholding_tax);
    if (!taxed) return fail(taxed.error());
    c.fees = *taxed;
  }
  // On a gross of 10000, fees of 5.10 make a buy cost 10005.10, and fees of 10.10 make a sale
  // bring in 9989.90.
  auto amount = rounded(is_buy ? *gross + c.fees.fee_total : *gross - c.fees.fee_total, 2);
  if (!amount) return fail(amount.error());
  c.amount = *amount;
  return c;
}

Result<Decimal> consume_fifo_lots(TaxLots& lots, const Decimal& quantity_sold, std::chrono::local_days sale_day,
                                  const SystemSettings& settings, bool taxed) {
  Decimal tax;
  if (quantity_sold.signum() <= 0) return tax;
  Decimal remaining = quantity_sold;
  while (remaining.signum() > 0 && !lots.empty()) {
    TaxLot& lot = lots.front();
    // An empty lot at the front is dropped first, which also keeps the division by its quantity
    // below away from zero.
    if (lot.quantity.signum() <= 0) {
      lots.pop_front();
      continue;
    }
    const Decimal take = remaining < lot.quantity ? remaining : lot.quantity;
    Decimal part;
    if (lot.dividend.signum() > 0) {
      // The dividend leaves with the shares: selling 100 from a lot of 300 that carries 30 takes
      // 10, and leaves 200 shares with 20.
      auto p = rounded(lot.dividend * take / lot.quantity, 8);
      if (!p) return fail(p.error());
      part = *p;
    }
    auto dividend = rounded(lot.dividend - part, 8);
    auto quantity = rounded(lot.quantity - take, 8);
    auto rest = rounded(remaining - take, 8);
    // All three results are checked before the lot is touched, so its dividend and quantity change
    // together or not at all.
    if (!dividend) return fail(dividend.error());
    if (!quantity) return fail(quantity.error());
    if (!rest) return fail(rest.error());
    lot.dividend = *dividend;
    lot.quantity = *quantity;
    remaining = *rest;

    if (taxed && part.signum() > 0) {
      const auto held = (sale_day - lot.trade_day).count();
      const std::int64_t days = held < 0 ? 0 : held;
      // Starts from the long rate and moves down when a limit is not reached. The limits are
      // exclusive: with a short limit of 30 days, 29 days is short and 30 is already past it.
      std::uint8_t percent = settings.dividend_tax_rate_long_holding_pct;
      if (days < settings.dividend_tax_short_holding_max_days) {
        percent = settings.dividend_tax_rate_short_holding_pct;
      } else if (days < settings.dividend_tax_mid_holding_max_days) {
        percent = settings.dividend_tax_rate_mid_holding_pct;
      }
      // The rate is a whole percentage, so a dividend part of 10 at 20 percent adds 2.
      auto sum = rounded(tax + (part * Decimal::from_i64(percent) / Decimal::from_i64(100)), 8);
      if (!sum) return fail(sum.error());
      tax = *sum;
    }
    // Must stay the last step of the pass, because `lot` refers to the front element and is
    // invalid once that is removed.
    if (lot.quantity.signum() <= 0) lots.pop_front();
  }
  return tax;
}

Status spread_lot_dividend(TaxLots& lots, const Decimal& amount) { return spread(lots, amount, &TaxLot::dividend); }

// Only the quantity grows and trade_day stays, so bonus shares are aged from the day of the lot
// they were added to.
Status spread_lot_bonus_shares(TaxLots& lots, const Decimal& shares) {
  return spread(lots, shares, &TaxLot::quantity);
}

}  // namespace vorlane
