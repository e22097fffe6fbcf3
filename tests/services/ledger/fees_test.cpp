/*
 * Checks the fee and dividend tax arithmetic on its own, without a database or an application
 * state. The trade fee tests feed a fixed set of account rates through compute_trade_fees and
 * compare each part with figures worked out by hand. The dividend tests build lists of lots,
 * spread cash or bonus shares over them, and then sell from them oldest first to see the tax owed
 * and the lots left behind. The lots are changed in place, so the order of spreading and selling
 * within a test matters. Most figures are compared as text, which fixes their number of decimal
 * places as well as their value.
 */
#include "services/ledger/fees.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane {
namespace {

using std::chrono::days;
using std::chrono::local_days;

// Dereferences the parse result unchecked, so pass it valid number literals only.
Decimal dec(const char* text) { return *Decimal::parse(text); }

Platform rates() {
  Platform p;
  p.commission_rate_stock = dec("0.0003");
  p.commission_rate_fund = dec("0.0001");
  p.tax_rate = dec("0.001");
  p.transfer_fee_rate_sh = dec("0.00002");
  p.transfer_fee_rate_sz = dec("0.00001");
  p.min_fee = dec("5");
  return p;
}

const local_days kDay{std::chrono::year{2024} / 1 / 2};

TEST(TradeFees, CommissionStampTaxAndTransferFeeByMarketAndType) {
  struct Case {
    const char* what;
    Market market;
    SecurityType type;
    bool buy;
    const char* price;
    std::int64_t qty;
    const char* commission;
    const char* tax;
    const char* transfer;
    const char* total;
  };
  // A commission of "5" is the minimum as it was given, while a computed one carries two places,
  // as in "30.00". The large fund sale has a gross of 1000000: commission 100.00, stamp tax
  // 1000.00, total 1100.00.
  const Case cases[] = {
      {"minimum fee, SH transfer fee", Market::SH, SecurityType::Stock, true, "10", 100, "5", "0", "0.02", "5.02"},
      {"a sale adds stamp tax", Market::SH, SecurityType::Stock, false, "10", 100, "5", "1.00", "0.02", "6.02"},
      {"BJ pays the SH rate, not the SZ rate", Market::BJ, SecurityType::Stock, true, "10", 1000, "5", "0", "0.20",
       "5.20"},
      {"SZ pays the SZ rate", Market::SZ, SecurityType::Stock, true, "10", 1000, "5", "0", "0.10", "5.10"},
      {"HK pays no transfer fee", Market::HK, SecurityType::Stock, false, "10", 1000, "5", "10.00", "0", "15.00"},
      {"US pays no transfer fee", Market::US, SecurityType::Stock, true, "10", 1000, "5", "0", "0", "5"},
      {"a fund uses the fund rate and still pays the minimum", Market::SH, SecurityType::Fund, true, "1.234", 10000,
       "5", "0", "0", "5"},
      {"a fund above the minimum: fund rate, no transfer fee", Market::SH, SecurityType::Fund, false, "10", 100000,
       "100.00", "1000.00", "0", "1100.00"},
      {"a bond uses the stock rate, no transfer fee", Market::SH, SecurityType::Bond, true, "100", 1000, "30.00",
       "0", "0", "30.00"},
      {"OTHER: stock rate, no transfer fee", Market::SZ, SecurityType::Other, true, "100", 1000, "30.00", "0", "0",
       "30.00"},
      // 6250 x 0.00002 = 0.125 and 6750 x 0.00002 = 0.135: half to even.
      {"a transfer fee of 0.125 is 0.12", Market::SH, SecurityType::Stock, true, "62.5", 100, "5", "0", "0.12",
       "5.12"},
      {"a transfer fee of 0.135 is 0.14", Market::SH, SecurityType::Stock, true, "67.5", 100, "5", "0", "0.14",
       "5.14"},
      // gross 33333.3333 (4 places): commission 10.00 above the minimum.
      {"gross rounded to 4 places first", Market::SZ, SecurityType::Stock, true, "3.333333333", 10000, "10.00", "0",
       "0.33", "10.33"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fees = compute_trade_fees(rates(), dec(c.price), c.qty, c.buy, c.market, c.type);
    ASSERT_TRUE(fees) << fees.error().debug_text();
    EXPECT_EQ(fees->fee_commission.to_string(), c.commission);
    EXPECT_EQ(fees->fee_tax.to_string(), c.tax);
    EXPECT_EQ(fees->fee_transfer.to_string(), c.transfer);
    EXPECT_EQ(fees->fee_total.to_string(), c.total);
    // Stays zero for sales too: tax withheld on dividends comes from consume_fifo_lots and not
    // from this function.
    EXPECT_EQ(fees->fee_other.to_string(), "0");
  }
}

TEST(TradeFees, TheMinimumFeeKeepsItsScaleAndTheTotalIsRoundedToTwoPlaces) {
  Platform p = rates();
  // The gross of 1000 gives a commission of 0.30, so the minimum applies and passes through with
  // its three places. Rounding is left to the total: 5.005 + 0.01 = 5.015, which becomes 5.02.
  p.min_fee = dec("5.005");
  auto fees = compute_trade_fees(p, dec("10"), 100, true, Market::SZ, SecurityType::Stock);
  ASSERT_TRUE(fees);
  EXPECT_EQ(fees->fee_commission.to_string(), "5.005");
  EXPECT_EQ(fees->fee_transfer.to_string(), "0.01");
  EXPECT_EQ(fees->fee_total.to_string(), "5.02");  // 5.015 half to even
}

TEST(TradeFees, AnOverflowIsAnErrorNotAWrongFigure) {
  // Ten times the largest decimal cannot be held, so the gross itself fails and must come back as
  // an error value.
  auto fees = compute_trade_fees(rates(), Decimal::max_value(), 10, true, Market::SH, SecurityType::Stock);
  ASSERT_FALSE(fees);
  EXPECT_EQ(fees.error().kind(), AppError::Kind::InvalidArgument);
}

// Builds the simplest lot list, where one lot takes the whole dividend and the whole sale, so the
// tax depends on the holding period alone.
TaxLots one_lot(const char* quantity, const char* dividend, local_days day = kDay) {
  return TaxLots{TaxLot{day, dec(quantity), dec(dividend)}};
}

TEST(DividendTax, HoldingPeriodBracketsAreStrictAtTheirBounds) {
  const SystemSettings settings = default_system_settings();
  struct Case {
    int days_held;
    const char* tax;
  };
  // The dividend is 100 and the whole lot is sold, so each tax figure is also the rate in percent.
  // Day 30 already belongs to the middle bracket and day 365 to the long one.
  const Case cases[] = {
      {-3, "20"},  // a lot dated after the sale counts as 0 days
      {0, "20"},   {29, "20"}, {30, "10"}, {364, "10"}, {365, "0"}, {2000, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days_held);
    TaxLots lots = one_lot("1000", "0");
    // The dividend arrives through spreading here, so the test also covers the step from a payment
    // to a taxed lot.
    ASSERT_TRUE(spread_lot_dividend(lots, dec("100")));
    auto tax = consume_fifo_lots(lots, dec("1000"), kDay + days(c.days_held), settings, true);
    ASSERT_TRUE(tax);
    EXPECT_EQ(tax->to_string(), c.tax);
    EXPECT_TRUE(lots.empty());
  }
}

TEST(DividendTax, TheBracketsAndRatesComeFromTheSettings) {
  SystemSettings settings = default_system_settings();
  // Each value is chosen to give a different result from the defaults. The long rate is 5 and not
  // 0, so a sale in that bracket shows that its rate is read at all.
  settings.dividend_tax_short_holding_max_days = 10;
  settings.dividend_tax_mid_holding_max_days = 20;
  settings.dividend_tax_rate_short_holding_pct = 50;
  settings.dividend_tax_rate_mid_holding_pct = 25;
  settings.dividend_tax_rate_long_holding_pct = 5;
  // Both limits are tried from each side: 9 and 10 days around the first, 19 and 20 around the
  // second.
  const std::pair<int, const char*> cases[] = {{9, "50"}, {10, "25"}, {19, "25"}, {20, "5"}};
  for (const auto& [held, tax] : cases) {
    SCOPED_TRACE(held);
    TaxLots lots = one_lot("100", "100");
    auto got = consume_fifo_lots(lots, dec("100"), kDay + days(held), settings, true);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->to_string(), tax);
  }
}

TEST(DividendTax, ASaleTakesLotsOldestFirstWithTheirShareOfTheDividend) {
  const SystemSettings settings = default_system_settings();
  // 100 shares bought 40 days before the sale (mid bracket), 300 bought 5 days before.
  const local_days sale = kDay + days(40);
  // The list must already be oldest first, because selling starts at the front.
  TaxLots lots{TaxLot{kDay, dec("100"), dec("10")}, TaxLot{kDay + days(35), dec("300"), dec("30")}};
  auto tax = consume_fifo_lots(lots, dec("200"), sale, settings, true);
  ASSERT_TRUE(tax);
  // 10 taxed at 10 percent, then 10 of the second lot's 30 at 20 percent.
  EXPECT_EQ(tax->to_string(), "3");
  // The first lot is used up and removed. The second gives 100 of its 300 shares and a third of
  // its dividend, leaving 200 shares and 20.
  ASSERT_EQ(lots.size(), 1u);
  EXPECT_EQ(lots.front().quantity.to_string(), "200");
  EXPECT_EQ(lots.front().dividend.to_string(), "20");

  // With the tax flag off the lots change exactly the same and nothing is owed.
  TaxLots same{TaxLot{kDay, dec("100"), dec("10")}, TaxLot{kDay + days(35), dec("300"), dec("30")}};
  // The lots must shrink even when no tax is due, or a later sale would draw on shares that are
  // already gone.
  auto untaxed = consume_fifo_lots(same, dec("200"), sale, settings, false);
  ASSERT_TRUE(untaxed);
  EXPECT_TRUE(untaxed->is_zero());
  EXPECT_EQ(same, lots);
}

TEST(DividendTax, SellingMoreThanTheLotsHoldEmptiesThemAndTheExcessCarriesNoTax) {
  const SystemSettings settings = default_system_settings();
  // The lot of zero shares at the front must be dropped without stopping the sale. The next one
  // gives its 100 shares and 50 of dividend, taxed at 20 percent for 0 days held: 10. The other 50
  // shares sold have no lot and add nothing.
  TaxLots lots{TaxLot{kDay, dec("0"), dec("0")}, TaxLot{kDay, dec("100"), dec("50")}};
  auto tax = consume_fifo_lots(lots, dec("150"), kDay, settings, true);
  ASSERT_TRUE(tax);
  EXPECT_EQ(tax->to_string(), "10");
  EXPECT_TRUE(lots.empty());

  TaxLots untouched = one_lot("100", "50");
  // Selling nothing succeeds, owes nothing and leaves the lots as they were.
  auto none = consume_fifo_lots(untouched, dec("0"), kDay, settings, true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_zero());
  EXPECT_EQ(untouched, one_lot("100", "50"));
}

TEST(DividendTax, SpreadingGivesTheLastLotTheRemainder) {
  TaxLots lots{TaxLot{kDay, dec("100"), dec("0")}, TaxLot{kDay, dec("100"), dec("0")},
               TaxLot{kDay, dec("100"), dec("0")}};
  ASSERT_TRUE(spread_lot_dividend(lots, dec("100")));
  std::vector<std::string> dividends;
  for (const auto& lot : lots) dividends.push_back(lot.dividend.to_string());
  // A third of 100 is cut to 8 places for the first two lots, and the last takes 100 - 66.66666666
  // = 33.33333334. The parts therefore add up to exactly the dividend paid.
  EXPECT_EQ(dividends, (std::vector<std::string>{"33.33333333", "33.33333333", "33.33333334"}));

  // Bonus shares grow the quantity and leave the dividend alone.
  TaxLots single = one_lot("100", "7");
  ASSERT_TRUE(spread_lot_bonus_shares(single, dec("10")));
  EXPECT_EQ(single.front().quantity.to_string(), "110");
  EXPECT_EQ(single.front().dividend.to_string(), "7");

  // Bonus shares are shared by the quantities before they grew.
  TaxLots two{TaxLot{kDay, dec("100"), dec("0")}, TaxLot{kDay, dec("300"), dec("0")}};
  // The 40 bonus shares split by 100/400 and 300/400 into 10 and 30. Using the first lot's grown
  // 110 while working out the second would shift the shares.
  ASSERT_TRUE(spread_lot_bonus_shares(two, dec("40")));
  // Trailing zeros left by the division are removed first, so the text compares the value and not
  // the scale.
  EXPECT_EQ(two[0].quantity.normalize().to_string(), "110");
  EXPECT_EQ(two[1].quantity.normalize().to_string(), "330");

  // With no lots there is nothing to spread over; the call still succeeds and creates no lot.
  TaxLots empty;
  EXPECT_TRUE(spread_lot_dividend(empty, dec("10")));
  EXPECT_TRUE(empty.empty());
  // A total of zero shares gives no proportion to divide by, so the call succeeds and the dividend
  // is not put on the lot.
  TaxLots nothing_held = one_lot("0", "0");
  ASSERT_TRUE(spread_lot_dividend(nothing_held, dec("10")));
  EXPECT_EQ(nothing_held, one_lot("0", "0"));
}

}  // namespace
}  // namespace vorlane
