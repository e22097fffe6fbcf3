/*
 * Turns one cycle's buys and sells into legs in date order and pairs them in three passes: first
 * inside each day within a budget, then across days where the pair gains, then across days by age.
 * The passes share one count of remaining units for each leg, so what one pass takes is gone for
 * the next and their order decides the result. Legs before the start day still use up units but
 * form no groups.
 */
#include "services/statistics/t_leg_matching.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <utility>

#include "services/statistics/decimal_steps.hpp"
#include "services/statistics/t_statistics_rows.hpp"

namespace vorlane {

namespace {

// A unit value (rounded to 6 places) as an exact integer count of millionths, so the
// lot choices compare plain integers.
using UnitKey = __int128;

// The key comes from the amount for one unit, not from the price field. An amount of 1050 for 100
// units gives 10.5, mantissa 105 at scale 1, and five multiplications by ten make it 10500000.
UnitKey unit_key(const CycleTransaction& t, DecimalSteps& steps) {
  if (t.quantity <= 0) return 0;
  const Decimal unit = steps.checked(t.amount / Decimal::from_i64(t.quantity)).round_dp(6);
  UnitKey key = static_cast<UnitKey>(unit.mantissa());
  for (unsigned s = unit.scale(); s < 6; ++s) key *= 10;
  return unit.is_negative() ? -key : key;
}

struct Leg {
  const CycleTransaction* txn = nullptr;
  std::string_view day;
  bool buy = false;
  UnitKey unit = 0;
};

// A leg still open to later legs, by its index in the leg list.
struct Lot {
  // While the lot is listed, open equals its leg's entry in remaining_; take lowers both together.
  std::size_t leg = 0;
  std::int64_t open = 0;
};

// The lot must be from a strictly earlier day; a same-day lot waits for a later day's leg. Days
// compare as text, so they must be zero-padded.
bool lot_qualifies(const Lot& lot, const Leg& lot_leg, std::string_view day) {
  return lot.open >= 1 && lot_leg.day < day;
}

// The lot is older than the day and its unit value lies above the price.
bool lot_cost_above_price(std::string_view day, UnitKey price, const Lot& lot, const Leg& lot_leg) {
  return lot_leg.unit > price && lot_qualifies(lot, lot_leg, day);
}

bool lot_cost_below_price(std::string_view day, UnitKey price, const Lot& lot, const Leg& lot_leg) {
  return lot_leg.unit < price && lot_qualifies(lot, lot_leg, day);
}

class Matcher {
 public:
  // Keeps references to both bounds, so the caller's optionals must live as long as the matcher.
  Matcher(std::vector<Leg> legs, const std::optional<std::string>& start, const std::optional<std::string>& end)
      : legs_(std::move(legs)), start_(start), end_(end), remaining_(legs_.size()) {
    for (std::size_t i = 0; i < legs_.size(); ++i) remaining_[i] = std::max<std::int64_t>(0, legs_[i].txn->quantity);
  }

  void same_day(const std::vector<std::size_t>& day_legs, std::string_view day, std::int64_t budget,
                const std::string& sequence) {
    // Lots are used first in, first out. With buys of 100 and 200, then a sell of 250 and a budget
    // of 250, the sell takes 100 from the first buy and 150 from the second, leaving 50 of it in
    // remaining_ for the cross-day passes.
    std::deque<Lot> open_buys;
    std::deque<Lot> open_sells;
    int group_number = 0;
    for (std::size_t i : day_legs) {
      if (budget == 0) break;
      if (remaining_[i] <= 0) continue;
      Closing closing;
      std::deque<Lot>& opposite = legs_[i].buy ? open_sells : open_buys;
      while (!opposite.empty() && remaining_[i] > 0 && budget > 0) {
        Lot lot = opposite.front();
        opposite.pop_front();
        const std::int64_t m = std::min({lot.open, remaining_[i], budget});
        budget -= m;
        take(i, lot, m, closing);
        if (lot.open > 0) opposite.push_front(lot);
      }
      // A day before the start still uses up its units here, but it makes no group and takes no
      // number.
      if (day_in_range(day, start_, end_) && closing.total > 0)
        form_group(i, closing, std::string(day) + "-" + std::to_string(++group_number), "INTRADAY_T", sequence);
      if (remaining_[i] > 0) (legs_[i].buy ? open_buys : open_sells).push_back({i, remaining_[i]});
    }
  }

  // One cross-day pass over the leg list; `profit` picks by unit value, else by age.
  void across_days(bool profit) {
    // Both lists hold only legs before i, so the closing leg is always the later one. Take buys of
    // 100 at 10 and 100 at 8 on two days, and a later sell of 150 at 9: the profit pass matches
    // 100 against the lot at 8 and gains 100; the age pass matches the other 50 against the lot at
    // 10 and loses 50.
    std::vector<Lot> open_buys;
    std::vector<Lot> open_sells;
    for (std::size_t i = 0; i < legs_.size(); ++i) {
      if (remaining_[i] <= 0) continue;
      const Leg& leg = legs_[i];
      std::vector<Lot>& opposite = leg.buy ? open_sells : open_buys;
      Closing closing;
      while (remaining_[i] > 0) {
        const std::size_t at = profit ? most_profitable(opposite, leg) : oldest(opposite, leg);
        if (at == opposite.size()) break;
        Lot& lot = opposite[at];
        take(i, lot, std::min(lot.open, remaining_[i]), closing);
        // A part-used lot keeps its place in the list.
        if (lot.open == 0) opposite.erase(opposite.begin() + static_cast<std::ptrdiff_t>(at));
      }
      // The counter is a member and runs on through the second pass, so cross-day ids do not
      // repeat.
      if (day_in_range(leg.day, start_, end_) && closing.total > 0)
        form_group(i, closing, std::string(leg.day) + "-cross-" + std::to_string(++cross_counter_), "CROSS_DAY",
                   leg.buy ? "SELL_THEN_BUY" : "BUY_THEN_SELL");
      if (remaining_[i] > 0) (leg.buy ? open_buys : open_sells).push_back({i, remaining_[i]});
    }
  }

  TMatchingResult finish() {
    TMatchingResult out;
    TMatchingSummary& s = out.summary;
    // The three sums are rounded only at the end, so the total can differ from its two rounded
    // parts: 0.004 and 0.004 each show 0.00 but together 0.01.
    Decimal total;
    Decimal intraday;
    Decimal cross;
    for (const TMatchGroup& g : groups_) {
      ++s.group_count;
      s.matched_quantity = saturating_add(s.matched_quantity, g.matched_quantity);
      total = steps_.checked(total + g.realized_pnl);
      if (g.match_type == "INTRADAY_T") {
        ++s.intraday_group_count;
        s.intraday_matched_quantity = saturating_add(s.intraday_matched_quantity, g.matched_quantity);
        steps_.add(intraday, g.realized_pnl);
      } else {
        ++s.cross_day_group_count;
        s.cross_day_matched_quantity = saturating_add(s.cross_day_matched_quantity, g.matched_quantity);
        steps_.add(cross, g.realized_pnl);
      }
    }
    s.realized_pnl = total.round_dp(2);
    s.intraday_realized_pnl = intraday.round_dp(2);
    s.cross_day_realized_pnl = cross.round_dp(2);
    // The leg list is in txnDate, then id order already.
    for (std::size_t i = 0; i < legs_.size(); ++i) {
      if (remaining_[i] <= 0 || !day_in_range(legs_[i].day, start_, end_)) continue;
      const MatchedLot lot = matched_lot(i, remaining_[i]);
      (legs_[i].buy ? s.unmatched_buy_count : s.unmatched_sell_count) += 1;
      std::int64_t& quantity = legs_[i].buy ? s.unmatched_buy_quantity : s.unmatched_sell_quantity;
      quantity = saturating_add(quantity, lot.matched_quantity);
      out.unmatched.push_back(UnmatchedLeg{lot.transaction_id, lot.txn_date, lot.txn_type, lot.price,
                                           lot.original_quantity, lot.matched_quantity, lot.amount,
                                           lot.fee_total});
    }
    // Empties the matcher's groups, so finish may be called only once.
    out.groups = std::move(groups_);
    return out;
  }

  DecimalSteps& steps() { return steps_; }
  const std::vector<Leg>& legs() const { return legs_; }

 private:
  struct Closing {
    std::int64_t total = 0;
    Decimal counterpart_sum;
    std::vector<MatchedLot> lots;
  };

  // m units of the leg against the lot.
  void take(std::size_t leg, Lot& lot, std::int64_t m, Closing& closing) {
    // m must not exceed the lot's open units or the leg's remaining ones; both callers take the
    // minimum.
    remaining_[leg] -= m;
    remaining_[lot.leg] -= m;
    lot.open -= m;
    steps_.add(closing.counterpart_sum, prorated(*legs_[lot.leg].txn, legs_[lot.leg].txn->amount, m));
    closing.lots.push_back(matched_lot(lot.leg, m));
    closing.total += m;
  }

  // A SELL closes the cheapest earlier buy it sells above, a BUY the dearest earlier
  // sell it buys back below. The list is in leg order, that is txn_date then id, so
  // keeping the first of equal unit values breaks the ties as required.
  std::size_t most_profitable(const std::vector<Lot>& lots, const Leg& leg) const {
    std::size_t best = lots.size();
    for (std::size_t k = 0; k < lots.size(); ++k) {
      const Leg& candidate = legs_[lots[k].leg];
      if (leg.buy) {
        // The comparison is strict, so a break-even pair is passed over here and left to the age
        // pass.
        if (!lot_cost_above_price(leg.day, leg.unit, lots[k], candidate)) continue;
        if (best == lots.size() || candidate.unit > legs_[lots[best].leg].unit) best = k;
      } else {
        if (!lot_cost_below_price(leg.day, leg.unit, lots[k], candidate)) continue;
        if (best == lots.size() || candidate.unit < legs_[lots[best].leg].unit) best = k;
      }
    }
    return best;
  }

  // The first qualifying lot of a list in txn_date, then id order is the oldest.
  std::size_t oldest(const std::vector<Lot>& lots, const Leg& leg) const {
    for (std::size_t k = 0; k < lots.size(); ++k) {
      if (lot_qualifies(lots[k], legs_[lots[k].leg], leg.day)) return k;
    }
    return lots.size();
  }

  Decimal prorated(const CycleTransaction& t, const Decimal& value, std::int64_t m) {
    return steps_.checked(prorate_amount(value, m, t.quantity));
  }

  MatchedLot matched_lot(std::size_t i, std::int64_t m) {
    const CycleTransaction& t = *legs_[i].txn;
    return MatchedLot{t.id,
                      t.txn_date,
                      t.txn_type,
                      t.price,
                      t.quantity,
                      m,
                      prorated(t, t.amount, m).round_dp(2),
                      prorated(t, t.fee_total, m).round_dp(2)};
  }

  // A sell of 300 units for 3000 that closes 250 counts for 2500. Against 100 units bought for 900
  // and 150 out of 200 bought for 1900, which cost 900 and 1425, the profit is 175. The lots are
  // moved out of closing, so the caller must not use them again.
  void form_group(std::size_t i, Closing& closing, std::string id, const char* type, std::string sequence) {
    const Leg& leg = legs_[i];
    TMatchGroup g;
    g.id = std::move(id);
    g.match_type = type;
    g.trade_date = std::string(leg.day);
    g.sequence_type = std::move(sequence);
    g.matched_quantity = closing.total;
    const Decimal own = prorated(*leg.txn, leg.txn->amount, closing.total);
    g.realized_pnl =
        steps_.checked(leg.buy ? closing.counterpart_sum - own : own - closing.counterpart_sum).round_dp(6);
    MatchedLot closing_lot = matched_lot(i, closing.total);
    if (leg.buy) {
      g.buy_legs.push_back(std::move(closing_lot));
      g.sell_legs = std::move(closing.lots);
    } else {
      g.sell_legs.push_back(std::move(closing_lot));
      g.buy_legs = std::move(closing.lots);
    }
    groups_.push_back(std::move(g));
  }

  // Must stay declared before remaining_, whose initial size is read from it.
  std::vector<Leg> legs_;
  const std::optional<std::string>& start_;
  const std::optional<std::string>& end_;
  std::vector<std::int64_t> remaining_;
  std::vector<TMatchGroup> groups_;
  DecimalSteps steps_;
  std::int64_t cross_counter_ = 0;
};

}  // namespace

Result<TMatchingResult> match_t_legs(std::span<const CycleTransaction> transactions, std::string_view security_type,
                                     const std::optional<std::string>& start_date,
                                     const std::optional<std::string>& end_date) {
  DecimalSteps unit_steps;
  std::vector<Leg> legs;
  for (const CycleTransaction& t : transactions) {
    const std::string_view day = trade_day_of(t.txn_date);
    // Only later days are dropped; earlier ones stay, since they build the base and the open lots.
    if (end_date && day > *end_date) continue;
    const bool buy = t.txn_type == "BUY";
    if (!buy && t.txn_type != "SELL") continue;
    legs.push_back(Leg{&t, day, buy, unit_key(t, unit_steps)});
  }
  std::stable_sort(legs.begin(), legs.end(), [](const Leg& a, const Leg& b) {
    if (a.txn->txn_date != b.txn->txn_date) return a.txn->txn_date < b.txn->txn_date;
    return a.txn->id < b.txn->id;
  });
  if (auto ok = unit_steps.status(); !ok) return fail(std::move(ok.error()));

  Matcher matcher(std::move(legs), start_date, end_date);
  // The day's legs in txn_date, then id order: the leg list's order.
  std::map<std::string_view, std::vector<std::size_t>> days;
  // The map sorts by day, and the loop below needs that order because base carries from one day to
  // the next.
  for (std::size_t i = 0; i < matcher.legs().size(); ++i) days[matcher.legs()[i].day].push_back(i);

  const bool stock = is_stock_type(security_type);
  std::int64_t base = 0;
  for (const auto& [day, day_legs] : days) {
    std::int64_t buys = 0;
    std::int64_t sells = 0;
    // Counts switches of side: buy, sell is one; buy, sell, buy is two and so MIXED.
    std::size_t changes = 0;
    for (std::size_t k = 0; k < day_legs.size(); ++k) {
      const Leg& leg = matcher.legs()[day_legs[k]];
      const std::int64_t q = std::max<std::int64_t>(0, leg.txn->quantity);
      if (leg.buy)
        buys = saturating_add(buys, q);
      else
        sells = saturating_add(sells, q);
      if (k > 0 && leg.buy != matcher.legs()[day_legs[k - 1]].buy) ++changes;
    }
    std::int64_t t = std::min(buys, sells);
    // For a stock the day's quantity is also capped by the base from the days before. With a base
    // of 1000, buys of 300 and sells of 500 give 300, and the base becomes 800; on the first day
    // the base is 0 and nothing is paired inside the day.
    if (stock) t = std::min(t, base);
    if (t > 0) {
      const std::string sequence = changes > 1                              ? "MIXED"
                                   : matcher.legs()[day_legs.front()].buy ? "BUY_THEN_SELL"
                                                                           : "SELL_THEN_BUY";
      matcher.same_day(day_legs, day, t, sequence);
    }
    base = std::max<std::int64_t>(0, saturating_sub(saturating_add(base, buys), sells));
  }
  // Profit goes first because the age pass takes lots whatever their price and could use up those
  // that would gain.
  matcher.across_days(true);
  matcher.across_days(false);
  TMatchingResult result = matcher.finish();
  // Checked after finish, which still adds sums of its own.
  if (auto ok = matcher.steps().status(); !ok) return fail(std::move(ok.error()));
  return result;
}

}  // namespace vorlane
