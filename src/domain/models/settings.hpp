// One user's settings: trading-session times and holidays, quote refresh, local
// backups, the health thresholds of the securities-list synchronisation, the dividend-tax
// brackets, the thresholds of the front end's analysis hints, and the chosen data root.
//
// Three JSON forms share the 31 keys and their order: the settings file (pretty, read
// back as text), the `input` of save_system_settings (an already parsed value) and the
// replies (compact). The readers check JSON types and integer widths only; session
// times, dates and value ranges are checked when saving, so a file may hold any text in
// them and is read unchanged. Every key that does not occur keeps its default; a null is
// accepted only by dataDirectory. The array form gives the values in key order, and the
// keys after a short array keep their defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"

namespace vorlane {

// The member initialisers are the defaults (default_system_settings).
struct SystemSettings {
  bool auto_refresh = true;
  std::uint64_t refresh_interval_secs = 1;
  std::string morning_start = "09:30";
  std::string morning_end = "11:30";
  std::string afternoon_start = "13:00";
  std::string afternoon_end = "15:00";
  std::vector<std::string> holiday_pause_dates;  // "%Y-%m-%d" each
  std::uint64_t backup_keep = 12;
  std::uint64_t backup_interval_days = 30;
  std::uint64_t sync_health_min_baseline_count = 1000;
  std::uint8_t sync_health_min_accept_ratio_pct = 80;
  std::uint16_t dividend_tax_short_holding_max_days = 30;
  std::uint16_t dividend_tax_mid_holding_max_days = 365;
  std::uint8_t dividend_tax_rate_short_holding_pct = 20;
  std::uint8_t dividend_tax_rate_mid_holding_pct = 10;
  std::uint8_t dividend_tax_rate_long_holding_pct = 0;
  double analysis_high_single_position_share = 0.5;
  double analysis_medium_single_position_share = 0.35;
  double analysis_high_industry_exposure_share = 0.6;
  double analysis_medium_industry_exposure_share = 0.45;
  double analysis_medium_pullback_share = 0.01;
  double analysis_high_pullback_share = 0.02;
  double analysis_medium_floating_loss_share = 0.08;
  double analysis_high_floating_loss_share = 0.12;
  std::uint16_t analysis_medium_floating_loss_count = 3;
  double analysis_low_cash_share = 0.05;
  std::uint16_t analysis_over_holding_days_threshold = 90;
  double analysis_abnormal_buy_ratio = 0.5;
  double analysis_abnormal_sell_ratio = 0.5;
  double analysis_intraday_roundtrip_ratio = 0.8;
  std::optional<std::string> data_directory;  // absent: the default data root

  bool operator==(const SystemSettings&) const = default;
};

// Two counts are named "usize" in the readers' messages; in memory they are u64 like
// their neighbours.
template <>
inline constexpr auto kRecord<SystemSettings> = record_with_defaults<SystemSettings>(
    "SystemSettings", field("autoRefresh", &SystemSettings::auto_refresh),
    field("refreshIntervalSecs", &SystemSettings::refresh_interval_secs),
    field("morningStart", &SystemSettings::morning_start), field("morningEnd", &SystemSettings::morning_end),
    field("afternoonStart", &SystemSettings::afternoon_start),
    field("afternoonEnd", &SystemSettings::afternoon_end),
    field("holidayPauseDates", &SystemSettings::holiday_pause_dates),
    field("backupKeep", &SystemSettings::backup_keep).word("usize"),
    field("backupIntervalDays", &SystemSettings::backup_interval_days),
    field("syncHealthMinBaselineCount", &SystemSettings::sync_health_min_baseline_count).word("usize"),
    field("syncHealthMinAcceptRatioPct", &SystemSettings::sync_health_min_accept_ratio_pct),
    field("dividendTaxShortHoldingMaxDays", &SystemSettings::dividend_tax_short_holding_max_days),
    field("dividendTaxMidHoldingMaxDays", &SystemSettings::dividend_tax_mid_holding_max_days),
    field("dividendTaxRateShortHoldingPct", &SystemSettings::dividend_tax_rate_short_holding_pct),
    field("dividendTaxRateMidHoldingPct", &SystemSettings::dividend_tax_rate_mid_holding_pct),
    field("dividendTaxRateLongHoldingPct", &SystemSettings::dividend_tax_rate_long_holding_pct),
    field("analysisHighSinglePositionShare", &SystemSettings::analysis_high_single_position_share),
    field("analysisMediumSinglePositionShare", &SystemSettings::analysis_medium_single_position_share),
    field("analysisHighIndustryExposureShare", &SystemSettings::analysis_high_industry_exposure_share),
    field("analysisMediumIndustryExposureShare", &SystemSettings::analysis_medium_industry_exposure_share),
    field("analysisMediumPullbackShare", &SystemSettings::analysis_medium_pullback_share),
    field("analysisHighPullbackShare", &SystemSettings::analysis_high_pullback_share),
    field("analysisMediumFloatingLossShare", &SystemSettings::analysis_medium_floating_loss_share),
    field("analysisHighFloatingLossShare", &SystemSettings::analysis_high_floating_loss_share),
    field("analysisMediumFloatingLossCount", &SystemSettings::analysis_medium_floating_loss_count),
    field("analysisLowCashShare", &SystemSettings::analysis_low_cash_share),
    field("analysisOverHoldingDaysThreshold", &SystemSettings::analysis_over_holding_days_threshold),
    field("analysisAbnormalBuyRatio", &SystemSettings::analysis_abnormal_buy_ratio),
    field("analysisAbnormalSellRatio", &SystemSettings::analysis_abnormal_sell_ratio),
    field("analysisIntradayRoundtripRatio", &SystemSettings::analysis_intraday_roundtrip_ratio),
    field("dataDirectory", &SystemSettings::data_directory));

inline constexpr std::size_t kSystemSettingsKeyCount = 31;

SystemSettings default_system_settings();

// The position (0-based) of the key in the table, which is also its place in the array
// form; none for any other text. Exact and case-sensitive: "AutoRefresh" is not a key.
std::optional<std::size_t> match_system_settings_field(std::string_view key);

// The settings file's text. The error is the reader's message with " at line L column C".
std::expected<SystemSettings, std::string> read_system_settings_json(std::string_view text);
// An already parsed value (the input of save_system_settings); the message has no position.
std::expected<SystemSettings, std::string> decode_system_settings(const Json& value);

// Compact: the replies of get_system_settings and save_system_settings.
std::string serialize_system_settings(const SystemSettings& settings);
// The settings file's form: one member per line, two-space indent, a non-empty list one
// string per line at four spaces; no newline after the closing brace.
std::string serialize_system_settings_pretty(const SystemSettings& settings);

}  // namespace vorlane
