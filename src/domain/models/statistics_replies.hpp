// The replies of the statistics commands (closed cycles, tag matrix, time slots, tilt
// index). Only written: every field is computed by services/statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "db/types/db_decimal.hpp"
#include "domain/models/analysis.hpp"
#include "domain/models/trade_cycle.hpp"

namespace vorlane {

// The headline figures of the closed cycles, one flat object of 22 keys apart from the nested
// contributor list. Nothing here computes or cross-checks them, so the producer has to keep
// counts, rates and totals consistent with one another.
struct TradeOutcomeSummary {
  std::int64_t total_cycles = 0;
  std::int64_t win_cycles = 0;
  std::int64_t loss_cycles = 0;
  std::int64_t flat_cycles = 0;
  Decimal win_rate;
  Decimal total_net_profit;
  Decimal average_profit;
  Decimal average_loss;
  Decimal profit_loss_ratio;
  Decimal max_profit;
  Decimal max_loss;
  Decimal average_holding_days;
  Decimal top_five_contribution_rate;
  Decimal total_fees;
  Decimal total_taxes;
  Decimal fee_to_profit_rate;
  // Only the number of candidates travels in this reply; the candidates themselves have their own
  // record, ReviewCandidate, and are not a member here.
  std::int64_t review_candidate_count = 0;
  // The name is optional but the profit below it is not. An absent name therefore tells a reader
  // that there is no such platform, which the amount alone cannot say; the worst security is
  // paired with its loss in the same way.
  std::optional<std::string> top_platform_name;
  Decimal top_platform_profit;
  std::optional<std::string> worst_security_name;
  Decimal worst_security_profit;
  // The element type comes from the included model headers, so a change to its field table there
  // also changes this reply.
  std::vector<TopContributor> top_contributors;
};

// The table, not the struct, fixes the JSON names and their order. A member added to the struct
// alone compiles but stays out of the reply, and renaming a C++ member leaves its key as it was.
template <>
inline constexpr auto kRecord<TradeOutcomeSummary> = record<TradeOutcomeSummary>(
    "TradeOutcomeSummary", field("totalCycles", &TradeOutcomeSummary::total_cycles),
    field("winCycles", &TradeOutcomeSummary::win_cycles),
    field("lossCycles", &TradeOutcomeSummary::loss_cycles),
    field("flatCycles", &TradeOutcomeSummary::flat_cycles), field("winRate", &TradeOutcomeSummary::win_rate),
    field("totalNetProfit", &TradeOutcomeSummary::total_net_profit),
    field("averageProfit", &TradeOutcomeSummary::average_profit),
    field("averageLoss", &TradeOutcomeSummary::average_loss),
    field("profitLossRatio", &TradeOutcomeSummary::profit_loss_ratio),
    field("maxProfit", &TradeOutcomeSummary::max_profit), field("maxLoss", &TradeOutcomeSummary::max_loss),
    field("averageHoldingDays", &TradeOutcomeSummary::average_holding_days),
    field("topFiveContributionRate", &TradeOutcomeSummary::top_five_contribution_rate),
    field("totalFees", &TradeOutcomeSummary::total_fees),
    field("totalTaxes", &TradeOutcomeSummary::total_taxes),
    field("feeToProfitRate", &TradeOutcomeSummary::fee_to_profit_rate),
    field("reviewCandidateCount", &TradeOutcomeSummary::review_candidate_count),
    field("topPlatformName", &TradeOutcomeSummary::top_platform_name),
    field("topPlatformProfit", &TradeOutcomeSummary::top_platform_profit),
    field("worstSecurityName", &TradeOutcomeSummary::worst_security_name),
    field("worstSecurityProfit", &TradeOutcomeSummary::worst_security_profit),
    field("topContributors", &TradeOutcomeSummary::top_contributors));

// One closed cycle put forward for review. It carries the ids as well as the platform and security
// texts, so a reader can show the row without looking anything up and still link to the cycle,
// platform or security.
struct ReviewCandidate {
  std::int64_t cycle_id = 0;
  std::int64_t platform_id = 0;
  std::string platform_name;
  std::int64_t security_id = 0;
  std::string code;
  std::string name;
  // Both dates are plain text, and no check on their form is made here: whatever the producer
  // stores is what gets written.
  std::string open_date;
  std::string close_date;
  std::int64_t holding_days = 0;
  Decimal net_profit;
  Decimal return_rate;
  Decimal score;
  // A string and not an enum, so the compiler does not catch a misspelt value; the producer has to
  // write exactly one of the two.
  std::string category;  // LOSS or PROFIT
  std::vector<std::string> reasons;
};

// The keys run from identity through dates and figures to the verdict (score, category, reasons),
// the same order as the struct. Keep the two alike when inserting a field, so that a missing entry
// is easy to spot.
template <>
inline constexpr auto kRecord<ReviewCandidate> = record<ReviewCandidate>(
    "ReviewCandidate", field("cycleId", &ReviewCandidate::cycle_id),
    field("platformId", &ReviewCandidate::platform_id),
    field("platformName", &ReviewCandidate::platform_name),
    field("securityId", &ReviewCandidate::security_id), field("code", &ReviewCandidate::code),
    field("name", &ReviewCandidate::name), field("openDate", &ReviewCandidate::open_date),
    field("closeDate", &ReviewCandidate::close_date), field("holdingDays", &ReviewCandidate::holding_days),
    field("netProfit", &ReviewCandidate::net_profit), field("returnRate", &ReviewCandidate::return_rate),
    field("score", &ReviewCandidate::score), field("category", &ReviewCandidate::category),
    field("reasons", &ReviewCandidate::reasons));

// The figures of one group of closed cycles in the platform and security forms, written
// after the group's own keys.
struct ContributionFigures {
  // These seven members hold nothing that says which group they belong to. The row that embeds
  // them supplies that, which is what lets two kinds of row share them.
  std::int64_t trade_count = 0;
  std::int64_t win_count = 0;
  Decimal win_rate;
  Decimal net_profit;
  Decimal average_return_rate;
  Decimal average_holding_days;
  Decimal total_fees;
};

// Two replies are written from this one table. A key renamed, added or moved here changes the
// platform rows and the security rows together.
template <>
inline constexpr auto kRecord<ContributionFigures> = record<ContributionFigures>(
    "ContributionFigures", field("tradeCount", &ContributionFigures::trade_count),
    field("winCount", &ContributionFigures::win_count), field("winRate", &ContributionFigures::win_rate),
    field("netProfit", &ContributionFigures::net_profit),
    field("averageReturnRate", &ContributionFigures::average_return_rate),
    field("averageHoldingDays", &ContributionFigures::average_holding_days),
    field("totalFees", &ContributionFigures::total_fees));

// The writer of a row whose own keys come first and the keys of its member Tail after
// them, in one flat object.
template <class T, auto Tail>
struct KeysThenTailCodec {
  // Both calls write bare members between a single pair of braces, which is what makes the result
  // flat. A platform row comes out as platformId, platformName, then tradeCount through totalFees:
  // nine keys in one object. The two tables must not share a key, or the object would hold it
  // twice. There is no read counterpart, so this codec only serves replies.
  static void write(JsonOut& out, const T& value) {
    out.begin_object();
    // This goes by the table of T, which must leave the tail member out; listed there, the figures
    // would appear once as a nested object and then again flattened.
    write_record_members(out, value);
    // Tail is a pointer to member given as a template argument, so the member is picked at compile
    // time and one codec serves different row types. The member's own type needs a field table as
    // well.
    write_record_members(out, value.*Tail);
    out.end_object();
  }
};

// The group key here is the platform: its id and name are written first, then the seven figures.
struct PlatformContributionRow {
  std::int64_t platform_id = 0;
  std::string platform_name;
  // Deliberately absent from the table below, because the codec writes it as the tail.
  ContributionFigures figures;
};

// Incomplete on its own: it describes just the leading keys. Code that walks this table without
// going through the codec sees two fields and no figures.
template <>
inline constexpr auto kRecord<PlatformContributionRow> = record<PlatformContributionRow>(
    "PlatformContributionRow", field("platformId", &PlatformContributionRow::platform_id),
    field("platformName", &PlatformContributionRow::platform_name));

// Replaces the generic record writer for this type. Without it the row would be written from the
// table alone and lose its figures with no compile error. It has to be declared before anything
// that would instantiate the generic codec for this row.
template <>
struct JsonCodec<PlatformContributionRow>
    : KeysThenTailCodec<PlatformContributionRow, &PlatformContributionRow::figures> {};

// The same scheme as the platform row with four own keys, so a written row has eleven: securityId,
// code, name, industry and the seven figures.
struct SecurityContributionRow {
  std::int64_t security_id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> industry;  // as stored, untrimmed
  ContributionFigures figures;
};

// A new descriptive key for the security belongs in this table and then appears before tradeCount;
// a new figure belongs in ContributionFigures and then reaches the platform rows too.
template <>
inline constexpr auto kRecord<SecurityContributionRow> = record<SecurityContributionRow>(
    "SecurityContributionRow", field("securityId", &SecurityContributionRow::security_id),
    field("code", &SecurityContributionRow::code), field("name", &SecurityContributionRow::name),
    field("industry", &SecurityContributionRow::industry));

// The second argument must name a member of the same row type; a pointer into another struct would
// not compile in the codec's write.
template <>
struct JsonCodec<SecurityContributionRow>
    : KeysThenTailCodec<SecurityContributionRow, &SecurityContributionRow::figures> {};

// The industry form: no holding days, and the representative cycle after the fees.
struct IndustryContributionRow {
  // The label is a plain string and not optional, so cycles without an industry still form a group
  // under the fallback text instead of being left unnamed.
  std::string industry;  // trimmed, or 未分类
  std::int64_t trade_count = 0;
  std::int64_t win_count = 0;
  Decimal win_rate;
  Decimal net_profit;
  Decimal average_return_rate;
  Decimal total_fees;
  // The five members from here on describe one cycle but are five separate optionals. Nothing in
  // the type ties them together, so the producer has to set or clear them as a unit.
  std::optional<std::int64_t> representative_cycle_id;
  std::optional<std::int64_t> representative_security_id;
  std::optional<std::int64_t> representative_platform_id;
  std::optional<std::string> representative_name;
  std::optional<std::string> representative_code;
};

// An ordinary table with twelve keys and no special codec, since the figures are direct members.
// The key spellings shared with ContributionFigures are repeated by hand, so a rename there has to
// be made here as well to keep the three forms alike.
template <>
inline constexpr auto kRecord<IndustryContributionRow> = record<IndustryContributionRow>(
    "IndustryContributionRow", field("industry", &IndustryContributionRow::industry),
    field("tradeCount", &IndustryContributionRow::trade_count),
    field("winCount", &IndustryContributionRow::win_count),
    field("winRate", &IndustryContributionRow::win_rate),
    field("netProfit", &IndustryContributionRow::net_profit),
    field("averageReturnRate", &IndustryContributionRow::average_return_rate),
    field("totalFees", &IndustryContributionRow::total_fees),
    field("representativeCycleId", &IndustryContributionRow::representative_cycle_id),
    field("representativeSecurityId", &IndustryContributionRow::representative_security_id),
    field("representativePlatformId", &IndustryContributionRow::representative_platform_id),
    field("representativeName", &IndustryContributionRow::representative_name),
    field("representativeCode", &IndustryContributionRow::representative_code));

// One range of holding days with the figures of the cycles that fall in it. The label is also the
// handle by which HoldingDaysAnalysis names its best and worst bucket.
struct HoldingDaysBucket {
  std::string label;
  std::int64_t min_days = 0;
  // Optional where min_days is not, so the last range can stay open at the top. Code that tests
  // whether a day count fits has to handle the absent bound before comparing.
  std::optional<std::int64_t> max_days;
  std::int64_t trade_count = 0;
  std::int64_t win_count = 0;
  Decimal win_rate;
  Decimal net_profit;
  // An amount of money, while the next member is a rate; the two can rank buckets differently,
  // since a rate ignores the size of the position.
  Decimal average_net_profit;
  Decimal average_return_rate;
};

template <>
inline constexpr auto kRecord<HoldingDaysBucket> = record<HoldingDaysBucket>(
    "HoldingDaysBucket", field("label", &HoldingDaysBucket::label),
    field("minDays", &HoldingDaysBucket::min_days), field("maxDays", &HoldingDaysBucket::max_days),
    field("tradeCount", &HoldingDaysBucket::trade_count), field("winCount", &HoldingDaysBucket::win_count),
    field("winRate", &HoldingDaysBucket::win_rate), field("netProfit", &HoldingDaysBucket::net_profit),
    field("averageNetProfit", &HoldingDaysBucket::average_net_profit),
    field("averageReturnRate", &HoldingDaysBucket::average_return_rate));

// A single cycle as a point, holding days against return, with enough identity to label it and to
// open the cycle. Unlike the buckets these are not aggregated, so the list grows with the number
// of cycles.
struct HoldingDaysScatterPoint {
  std::int64_t cycle_id = 0;
  std::int64_t platform_id = 0;
  std::string platform_name;
  std::int64_t security_id = 0;
  std::string code;
  std::string name;
  std::int64_t holding_days = 0;
  Decimal return_rate;
  Decimal net_profit;
  std::string open_date;
  std::string close_date;
};

template <>
inline constexpr auto kRecord<HoldingDaysScatterPoint> = record<HoldingDaysScatterPoint>(
    "HoldingDaysScatterPoint", field("cycleId", &HoldingDaysScatterPoint::cycle_id),
    field("platformId", &HoldingDaysScatterPoint::platform_id),
    field("platformName", &HoldingDaysScatterPoint::platform_name),
    field("securityId", &HoldingDaysScatterPoint::security_id), field("code", &HoldingDaysScatterPoint::code),
    field("name", &HoldingDaysScatterPoint::name),
    field("holdingDays", &HoldingDaysScatterPoint::holding_days),
    field("returnRate", &HoldingDaysScatterPoint::return_rate),
    field("netProfit", &HoldingDaysScatterPoint::net_profit),
    field("openDate", &HoldingDaysScatterPoint::open_date),
    field("closeDate", &HoldingDaysScatterPoint::close_date));

// Two views of the same subject: grouped buckets and single points.
struct HoldingDaysAnalysis {
  Decimal average_holding_days;
  // Refers to a bucket by its text, not by its index. Labels therefore have to be distinct within
  // buckets, and changing one means changing it in both places.
  std::optional<std::string> best_bucket_label;
  std::optional<std::string> worst_bucket_label;
  std::vector<HoldingDaysBucket> buckets;
  std::vector<HoldingDaysScatterPoint> scatter_points;
};

template <>
inline constexpr auto kRecord<HoldingDaysAnalysis> = record<HoldingDaysAnalysis>(
    "HoldingDaysAnalysis", field("averageHoldingDays", &HoldingDaysAnalysis::average_holding_days),
    field("bestBucketLabel", &HoldingDaysAnalysis::best_bucket_label),
    field("worstBucketLabel", &HoldingDaysAnalysis::worst_bucket_label),
    field("buckets", &HoldingDaysAnalysis::buckets),
    field("scatterPoints", &HoldingDaysAnalysis::scatter_points));

// Opening and closing days are kept as two independent lists with their own best and worst. A
// cycle opened on Monday and closed on Wednesday concerns Monday in the first list and Wednesday
// in the second, so the lists must not be added together.
struct WeekdayAnalysis {
  std::optional<std::string> best_open_weekday;
  std::optional<std::string> worst_open_weekday;
  std::optional<std::string> best_close_weekday;
  std::optional<std::string> worst_close_weekday;
  std::vector<WeekdayStats> open_weekdays;
  std::vector<WeekdayStats> close_weekdays;
};

template <>
inline constexpr auto kRecord<WeekdayAnalysis> =
    record<WeekdayAnalysis>("WeekdayAnalysis", field("bestOpenWeekday", &WeekdayAnalysis::best_open_weekday),
                            field("worstOpenWeekday", &WeekdayAnalysis::worst_open_weekday),
                            field("bestCloseWeekday", &WeekdayAnalysis::best_close_weekday),
                            field("worstCloseWeekday", &WeekdayAnalysis::worst_close_weekday),
                            field("openWeekdays", &WeekdayAnalysis::open_weekdays),
                            field("closeWeekdays", &WeekdayAnalysis::close_weekdays));

// There is no count of flat trades here, so a reader should not expect the profit and loss counts
// to add up to trade_count: 10 trades with 6 gains and 3 losses would leave 1 unexplained.
struct MonthTradeStats {
  std::string month;
  std::int64_t trade_count = 0;
  std::int64_t profit_trade_count = 0;
  std::int64_t loss_trade_count = 0;
  Decimal total_net_profit;
  Decimal average_return_rate;
};

template <>
inline constexpr auto kRecord<MonthTradeStats> =
    record<MonthTradeStats>("MonthTradeStats", field("month", &MonthTradeStats::month),
                            field("tradeCount", &MonthTradeStats::trade_count),
                            field("profitTradeCount", &MonthTradeStats::profit_trade_count),
                            field("lossTradeCount", &MonthTradeStats::loss_trade_count),
                            field("totalNetProfit", &MonthTradeStats::total_net_profit),
                            field("averageReturnRate", &MonthTradeStats::average_return_rate));

// The two month names are optional so that the reply can still be formed when months is empty.
struct TradeFrequencyAnalysis {
  Decimal average_trades_per_month;
  std::optional<std::string> busiest_month;
  std::optional<std::string> quietest_month;
  std::vector<MonthTradeStats> months;
};

template <>
inline constexpr auto kRecord<TradeFrequencyAnalysis> = record<TradeFrequencyAnalysis>(
    "TradeFrequencyAnalysis",
    field("averageTradesPerMonth", &TradeFrequencyAnalysis::average_trades_per_month),
    field("busiestMonth", &TradeFrequencyAnalysis::busiest_month),
    field("quietestMonth", &TradeFrequencyAnalysis::quietest_month),
    field("months", &TradeFrequencyAnalysis::months));

// One unbroken run of losing cycles, with its dates, its totals and the cycles that make it up.
struct LossStreak {
  std::string start_date;
  std::string end_date;
  // Unsigned, while the streak lengths in LossStreakAnalysis are signed. Comparing them directly
  // in C++ converts the signed side, so a negative value would turn into a huge one.
  std::uint64_t streak_length = 0;
  Decimal total_loss;
  Decimal average_return_rate;
  std::vector<std::int64_t> cycle_ids;
  // Entries follow the cycles and not the distinct securities: three losses in a row in one
  // security give three equal texts. Position i here goes with position i of cycle_ids, so both
  // lists have to be filled or reordered together.
  std::vector<std::string> securities;  // "name code" per cycle, in run order
};

template <>
inline constexpr auto kRecord<LossStreak> = record<LossStreak>(
    "LossStreak", field("startDate", &LossStreak::start_date), field("endDate", &LossStreak::end_date),
    field("streakLength", &LossStreak::streak_length), field("totalLoss", &LossStreak::total_loss),
    field("averageReturnRate", &LossStreak::average_return_rate), field("cycleIds", &LossStreak::cycle_ids),
    field("securities", &LossStreak::securities));

// The current run and the longest run are separate facts. After two losses and then a win the
// current one is 0 while the longest is still 2.
struct LossStreakAnalysis {
  std::int64_t current_loss_streak = 0;
  std::int64_t longest_loss_streak = 0;
  std::vector<LossStreak> streaks;
};

template <>
inline constexpr auto kRecord<LossStreakAnalysis> = record<LossStreakAnalysis>(
    "LossStreakAnalysis", field("currentLossStreak", &LossStreakAnalysis::current_loss_streak),
    field("longestLossStreak", &LossStreakAnalysis::longest_loss_streak),
    field("streaks", &LossStreakAnalysis::streaks));

// Both bounds are plain decimals, unlike the optional upper bound of HoldingDaysBucket, so an
// outermost bin also needs a concrete number at each end. Whether a bound itself belongs to the
// bin is not recorded in the data.
struct DistributionBin {
  std::string label;
  Decimal min_value;
  Decimal max_value;
  std::uint64_t trade_count = 0;
  Decimal total_net_profit;
};

template <>
inline constexpr auto kRecord<DistributionBin> = record<DistributionBin>(
    "DistributionBin", field("label", &DistributionBin::label),
    field("minValue", &DistributionBin::min_value), field("maxValue", &DistributionBin::max_value),
    field("tradeCount", &DistributionBin::trade_count),
    field("totalNetProfit", &DistributionBin::total_net_profit));

// The three counts split by sign and the bins split by size, so they are two separate divisions.
// The counts are signed and those of the bins unsigned, which matters when summing bins to compare
// them.
struct ReturnDistribution {
  std::int64_t positive_count = 0;
  std::int64_t negative_count = 0;
  std::int64_t flat_count = 0;
  std::vector<DistributionBin> bins;
};

template <>
inline constexpr auto kRecord<ReturnDistribution> = record<ReturnDistribution>(
    "ReturnDistribution", field("positiveCount", &ReturnDistribution::positive_count),
    field("negativeCount", &ReturnDistribution::negative_count),
    field("flatCount", &ReturnDistribution::flat_count), field("bins", &ReturnDistribution::bins));

// The results of one trading time slot, identified by a key and a separate name.
struct TimeSlotStats {
  std::string slot_key;
  std::string slot_name;
  std::uint64_t trade_count = 0;
  std::uint64_t win_count = 0;
  // Mind the scale: 3 wins out of 4 are 75 here but 0.75 in TagMatrixItem, under the same JSON key
  // winRate. Code that shows both must not share one formatter.
  double win_rate = 0.0;  // whole percent
  Decimal net_pnl;
  Decimal expectancy;
};

template <>
inline constexpr auto kRecord<TimeSlotStats> = record<TimeSlotStats>(
    "TimeSlotStats", field("slotKey", &TimeSlotStats::slot_key), field("slotName", &TimeSlotStats::slot_name),
    field("tradeCount", &TimeSlotStats::trade_count), field("winCount", &TimeSlotStats::win_count),
    field("winRate", &TimeSlotStats::win_rate), field("netPnl", &TimeSlotStats::net_pnl),
    field("expectancy", &TimeSlotStats::expectancy));

// The worst and best slots are optional because there may be no losing or no profitable slot to
// name. The advice is not optional, so its key carries a text even then, possibly an empty one.
struct TimeSlotAnalysis {
  std::vector<TimeSlotStats> slots;
  std::optional<std::string> worst_loss_slot;
  std::optional<std::string> best_profit_slot;
  std::string advice;
};

template <>
inline constexpr auto kRecord<TimeSlotAnalysis> = record<TimeSlotAnalysis>(
    "TimeSlotAnalysis", field("slots", &TimeSlotAnalysis::slots),
    field("worstLossSlot", &TimeSlotAnalysis::worst_loss_slot),
    field("bestProfitSlot", &TimeSlotAnalysis::best_profit_slot), field("advice", &TimeSlotAnalysis::advice));

// The report of the tilt index: a score with its level, the inputs behind it, and the texts shown
// with it.
struct TiltIndexReport {
  std::uint32_t score = 0;
  // Level and label are two independent strings, and neither is derived from the other here; a
  // change of level has to set both.
  std::string level;
  std::string level_label;
  // Starts at 1.0 and not 0, because a ratio of 1 means no change. A report left at its defaults
  // thus shows no spike instead of a total drop in trading.
  double frequency_spike_ratio = 1.0;
  std::int64_t revenge_trading_count = 0;
  std::int64_t negative_tag_count = 0;
  std::int64_t current_loss_streak = 0;
  std::vector<std::string> warning_factors;
  std::string suggestion;
};

template <>
inline constexpr auto kRecord<TiltIndexReport> = record<TiltIndexReport>(
    "TiltIndexReport", field("score", &TiltIndexReport::score), field("level", &TiltIndexReport::level),
    field("levelLabel", &TiltIndexReport::level_label),
    field("frequencySpikeRatio", &TiltIndexReport::frequency_spike_ratio),
    field("revengeTradingCount", &TiltIndexReport::revenge_trading_count),
    field("negativeTagCount", &TiltIndexReport::negative_tag_count),
    field("currentLossStreak", &TiltIndexReport::current_loss_streak),
    field("warningFactors", &TiltIndexReport::warning_factors),
    field("suggestion", &TiltIndexReport::suggestion));

// The results of the trades that carry one tag. A trade may have several tags, so adding items up
// can count it more than once.
struct TagMatrixItem {
  std::int64_t tag_id = 0;
  std::string tag_name;
  std::string category;
  std::string color;
  std::optional<std::string> icon;
  std::int64_t total_trades = 0;
  std::int64_t win_trades = 0;
  std::int64_t loss_trades = 0;
  double win_rate = 0.0;  // a fraction, 2 places
  Decimal total_pnl;
  Decimal total_profit;
  // With losses held as positive amounts, the net is a subtraction: a total_profit of 500 and a
  // total_loss of 300 belong to a total_pnl of 200, not 800. A negative amount stored here would
  // flip that sign for a reader.
  Decimal total_loss;  // positive amounts from here on, like avg_loss and max_loss
  Decimal avg_profit;
  Decimal avg_loss;
  Decimal profit_factor;
  Decimal expectancy;
  Decimal max_profit;
  Decimal max_loss;
};

template <>
inline constexpr auto kRecord<TagMatrixItem> = record<TagMatrixItem>(
    "TagMatrixItem", field("tagId", &TagMatrixItem::tag_id), field("tagName", &TagMatrixItem::tag_name),
    field("category", &TagMatrixItem::category), field("color", &TagMatrixItem::color),
    field("icon", &TagMatrixItem::icon), field("totalTrades", &TagMatrixItem::total_trades),
    field("winTrades", &TagMatrixItem::win_trades), field("lossTrades", &TagMatrixItem::loss_trades),
    field("winRate", &TagMatrixItem::win_rate), field("totalPnl", &TagMatrixItem::total_pnl),
    field("totalProfit", &TagMatrixItem::total_profit), field("totalLoss", &TagMatrixItem::total_loss),
    field("avgProfit", &TagMatrixItem::avg_profit), field("avgLoss", &TagMatrixItem::avg_loss),
    field("profitFactor", &TagMatrixItem::profit_factor), field("expectancy", &TagMatrixItem::expectancy),
    field("maxProfit", &TagMatrixItem::max_profit), field("maxLoss", &TagMatrixItem::max_loss));

// The conclusions drawn from the tag items. The names are optional because a set of tags need not
// contain a candidate for each title.
struct TagMatrixSummary {
  std::optional<std::string> best_strategy;
  std::optional<std::string> worst_strategy;
  std::optional<std::string> top_profitable_tag;
  std::optional<std::string> biggest_loss_tag;
  // Absent and 0.0 mean different things: no rate to give, against a group that won nothing.
  // Replacing the absent value with zero would report a losing record that does not exist.
  std::optional<double> disciplined_win_rate;
  std::optional<double> undisciplined_win_rate;
  std::int64_t total_tagged_trades = 0;
};

template <>
inline constexpr auto kRecord<TagMatrixSummary> =
    record<TagMatrixSummary>("TagMatrixSummary", field("bestStrategy", &TagMatrixSummary::best_strategy),
                             field("worstStrategy", &TagMatrixSummary::worst_strategy),
                             field("topProfitableTag", &TagMatrixSummary::top_profitable_tag),
                             field("biggestLossTag", &TagMatrixSummary::biggest_loss_tag),
                             field("disciplinedWinRate", &TagMatrixSummary::disciplined_win_rate),
                             field("undisciplinedWinRate", &TagMatrixSummary::undisciplined_win_rate),
                             field("totalTaggedTrades", &TagMatrixSummary::total_tagged_trades));

// Here the summary stays a nested object beside the items, in contrast to the flattened
// contribution rows, so the ordinary field table is enough.
struct TagMatrixReport {
  std::vector<TagMatrixItem> items;
  TagMatrixSummary summary;
};

template <>
inline constexpr auto kRecord<TagMatrixReport> = record<TagMatrixReport>(
    "TagMatrixReport", field("items", &TagMatrixReport::items), field("summary", &TagMatrixReport::summary));

}  // namespace vorlane
