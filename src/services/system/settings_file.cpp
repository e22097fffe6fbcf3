/*
 * Loads, checks and saves one user's settings record. Loading resolves the user folder, decodes
 * the file or takes the defaults, then lays the data directory from the pointer over the result.
 * Saving validates first and then, under one process-wide mutex, settles the data root, resolves
 * the user folder and replaces the file. That order matters, because the folder depends on the
 * pointer that settling the root leaves behind; resolving it sooner could write the settings below
 * the old root.
 */
#include "services/system/settings_file.hpp"

#include "core/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "db/unicode_text.hpp"
#include "services/system/data_root_move.hpp"

namespace vorlane {

namespace fs = std::filesystem;

namespace {

AppError invalid(std::string text) { return AppError::invalid_argument(std::move(text)); }


// "dataDirectory" follows the pointer, whatever the file said.
Status take_data_directory_from_pointer(const KnownFolders& folders, SystemSettings& settings) {
  auto pointer = read_storage_path_config(folders);
  if (!pointer) return fail(std::move(pointer.error()));
  // Emptied before the pointer is looked at, so an absent pointer yields no directory even if the
  // record arrived with one.
  settings.data_directory.reset();
  if (*pointer) settings.data_directory = path_text(**pointer);
  return {};
}

// An unsigned decimal with an optional leading '+', nothing else.
std::optional<unsigned> parse_clock_part(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is removed here. A second plus, or a minus, is
  // left in place and fails the parse.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow is reported through ec, while an end short of the text means trailing characters, as
  // in "3x", where parsing stops after the 3.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "%Y-%m-%d": a four-digit year, a month and a day of one or two digits, and a real
// calendar date (2024-02-30 is not).
bool is_calendar_date(std::string_view text) {
  auto digits = [](std::string_view part, std::size_t min, std::size_t max) -> std::optional<unsigned> {
    // The length is tested before the sum, so at most four digits are ever added up and value
    // cannot overflow.
    if (part.size() < min || part.size() > max) return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
  };
  const auto first = text.find('-');
  if (first == std::string_view::npos) return false;
  // Only the first two dashes split the text. A third lands in the day part, which then fails on
  // its length or on a non-digit: "2024-1-2-3" leaves "2-3", three characters where two are the
  // limit.
  const auto second = text.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  const auto year = digits(text.substr(0, first), 4, 4);
  const auto month = digits(text.substr(first + 1, second - first - 1), 1, 2);
  const auto day = digits(text.substr(second + 1), 1, 2);
  if (!year || !month || !day) return false;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                         std::chrono::day(*day)};
  // ok() knows month lengths and leap years, so 2024-2-29 passes and 2023-2-29 does not; a month
  // or day of zero fails here too.
  return date.ok();
}

Status check_range(double value, double max, std::string_view label, std::string_view range) {
  if (std::isfinite(value) && value >= 0.0 && value <= max) return {};
  return fail(invalid(fmt::format("{} 必须在 {} 之间", label, range)));
}

Status require(bool ok, std::string_view message) {
  if (ok) return {};
  return fail(invalid(std::string(message)));
}

// One save at a time: two moves of the data root at once would copy into each other.
std::mutex g_save_mutex;

}  // namespace

Result<SystemSettings> read_system_settings_file(const fs::path& file) {
  std::error_code ec;
  // symlink_status does not follow links, so a link with a missing target still counts as present
  // here and reaches the check below instead of yielding the defaults.
  if (!fs::exists(fs::symlink_status(file, ec))) return default_system_settings();
  // A link whose file is gone is a damaged settings file, not a missing one: reading
  // the defaults from it would let the next save replace the link with them.
  if (!fs::exists(fs::status(file, ec))) {
    return fail(invalid(fmt::format("设置文件损坏: {}: 链接目标不存在", path_text(file))));
  }

  // The file is named, so a broken file reads as what it is and not as a fault in the
  // request that happened to read it.
  auto text = read_text_file(file);
  if (!text) return fail(invalid(fmt::format("读取设置文件失败: {}: {}", path_text(file), text.error())));
  auto settings = read_system_settings_json(*text);
  if (!settings) return fail(invalid(fmt::format("设置文件损坏: {}: {}", path_text(file), settings.error())));
  // Whatever the text said about the data directory is dropped. A caller that needs it must fill
  // it in afterwards, as load_system_settings does from the pointer.
  settings->data_directory.reset();
  return std::move(*settings);
}

Result<SystemSettings> load_system_settings(const KnownFolders& folders, std::optional<std::string_view> user_id) {
  auto dir = resolve_user_data_dir(folders, user_id);
  if (!dir) return fail(std::move(dir.error()));
  auto settings = read_system_settings_file(*dir / kSystemSettingsFileName);
  if (!settings) return settings;
  // An unreadable pointer fails the whole load. Returning the record without a data directory
  // would be indistinguishable from a user on the default root.
  if (auto s = take_data_directory_from_pointer(folders, *settings); !s) return fail(std::move(s.error()));
  return settings;
}

Status is_valid_hhmm(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  auto malformed = [&] { return fail(invalid(fmt::format("时间格式非法: {}", trimmed))); };
  // The length is fixed but the place of the colon is not: "+9:30" and "9:030" both pass as half
  // past nine, while "9:30" is refused for having four bytes.
  if (trimmed.size() != 5) return malformed();
  const auto colon = trimmed.find(':');
  if (colon == std::string_view::npos) return malformed();
  const auto hours = parse_clock_part(trimmed.substr(0, colon));
  const auto minutes = parse_clock_part(trimmed.substr(colon + 1));
  if (!hours || !minutes) return malformed();
  // Both parts are unsigned, so only the upper limits need a test. "00:00" and "23:59" pass;
  // "24:00" is well formed but out of range.
  if (*hours >= 24 || *minutes >= 60) return fail(invalid(fmt::format("时间范围非法: {}", trimmed)));
  return {};
}

Status check_range_0_1(double value, std::string_view label) { return check_range(value, 1.0, label, "0-1"); }

Status check_range_0_5(double value, std::string_view label) { return check_range(value, 5.0, label, "0-5"); }

Status validate_system_settings(const SystemSettings& s) {
  Status r;
  // Runs a check only while r still holds success. The first failure therefore stays in r and the
  // later checks are not evaluated, which makes the order of the calls below the order in which
  // errors are reported.
  auto then = [&](auto check) {
    if (r) r = check();
  };
  then([&] { return require(s.refresh_interval_secs != 0, "刷新频率不能为 0"); });
  then([&] { return require(s.backup_keep != 0, "备份保留份数不能为 0"); });
  then([&] { return require(s.backup_interval_days != 0, "备份间隔天数不能为 0"); });
  then([&] {
    return require(s.sync_health_min_accept_ratio_pct >= 1 && s.sync_health_min_accept_ratio_pct <= 100,
                   "抓取健康阈值比例必须在 1-100 之间");
  });
  then([&] {
    return require(s.dividend_tax_rate_short_holding_pct <= 100 && s.dividend_tax_rate_mid_holding_pct <= 100 &&
                       s.dividend_tax_rate_long_holding_pct <= 100,
                   "红利税率必须在 0-100 之间");
  });
  then([&] { return require(s.dividend_tax_short_holding_max_days != 0, "红利税短持周期天数必须大于 0"); });
  then([&] {
    // Equal limits are refused, since they would leave the middle bracket without a single day: 30
    // and 30 fails, 30 and 31 passes.
    return require(s.dividend_tax_mid_holding_max_days > s.dividend_tax_short_holding_max_days,
                   "红利税中持周期上限必须大于短持周期上限");
  });
  const std::pair<double, std::string_view> shares[] = {
      {s.analysis_medium_single_position_share, "分析阈值: 单票中风险占比"},
      {s.analysis_high_single_position_share, "分析阈值: 单票高风险占比"},
      {s.analysis_medium_industry_exposure_share, "分析阈值: 行业中风险占比"},
      {s.analysis_high_industry_exposure_share, "分析阈值: 行业高风险占比"},
      {s.analysis_medium_pullback_share, "分析阈值: 浮盈回吐中风险占比"},
      {s.analysis_high_pullback_share, "分析阈值: 浮盈回吐高风险占比"},
      {s.analysis_medium_floating_loss_share, "分析阈值: 浮亏中风险占比"},
      {s.analysis_high_floating_loss_share, "分析阈值: 浮亏高风险占比"},
      {s.analysis_low_cash_share, "分析阈值: 低现金占比"},
  };
  // Each label travels with its value, so the message names the threshold at fault. A new share
  // belongs in the array above to get its range check.
  for (const auto& [value, label] : shares) then([&] { return check_range_0_1(value, label); });
  then([&] { return require(s.analysis_medium_floating_loss_count != 0, "分析阈值: 浮亏持仓数不能为 0"); });
  then([&] { return require(s.analysis_over_holding_days_threshold != 0, "分析阈值: 持仓超期天数不能为 0"); });
  const std::pair<double, std::string_view> ratios[] = {
      {s.analysis_abnormal_buy_ratio, "分析阈值: 异常加仓比例"},
      {s.analysis_abnormal_sell_ratio, "分析阈值: 异常减仓比例"},
      {s.analysis_intraday_roundtrip_ratio, "分析阈值: 日内反复换手比例"},
  };
  for (const auto& [value, label] : ratios) then([&] { return check_range_0_5(value, label); });
  then([&] {
    // A medium share equal to the high one is allowed. Written this way the test would also let a
    // NaN through, because comparing with NaN yields false; the range checks above have already
    // refused such values, so they must stay ahead of these four comparisons.
    return require(!(s.analysis_medium_single_position_share > s.analysis_high_single_position_share),
                   "分析阈值: 单票高风险占比必须大于等于中风险占比");
  });
  then([&] {
    return require(!(s.analysis_medium_industry_exposure_share > s.analysis_high_industry_exposure_share),
                   "分析阈值: 行业高风险占比必须大于等于中风险占比");
  });
  then([&] {
    return require(!(s.analysis_medium_pullback_share > s.analysis_high_pullback_share),
                   "分析阈值: 浮盈回吐高风险占比必须大于等于中风险占比");
  });
  then([&] {
    return require(!(s.analysis_medium_floating_loss_share > s.analysis_high_floating_loss_share),
                   "分析阈值: 浮亏高风险占比必须大于等于中风险占比");
  });
  for (const std::string* time : {&s.morning_start, &s.morning_end, &s.afternoon_start, &s.afternoon_end}) {
    then([&] { return is_valid_hhmm(*time); });
  }
  for (const std::string& date : s.holiday_pause_dates) {
    then([&]() -> Status {
      const std::string_view trimmed = trim_unicode_white_space(date);
      // A blank entry is accepted and skipped; other entries must be real dates once trimmed.
      if (trimmed.empty() || is_calendar_date(trimmed)) return {};
      return fail(invalid(fmt::format("节假日日期格式非法: {}", trimmed)));
    });
  }
  return r;
}

Result<SystemSettings> apply_system_settings(const KnownFolders& folders, std::optional<std::string_view> user_id,
                                             SystemSettings input, OpenDatabases* open, EventSink* events) {
  // Checked before the lock and before anything is touched, so a refused record changes neither
  // the pointer nor the disk.
  if (auto s = validate_system_settings(input); !s) return fail(std::move(s.error()));

  std::lock_guard save_lock(g_save_mutex);
  // This is a view into input's own string, so input must not be moved from or changed until
  // settle_data_root has returned. That is why saved takes it over only further down.
  const std::optional<std::string_view> requested =
      input.data_directory ? std::optional<std::string_view>(*input.data_directory) : std::nullopt;
  auto settled = settle_data_root(folders, requested, open, events);
  if (!settled) return fail(std::move(settled.error()));

  // The pointer names the new root by now, so the user folder is created below it.
  auto dir = resolve_user_data_dir(folders, user_id);
  if (!dir) return fail(std::move(dir.error()));
  const fs::path file = *dir / kSystemSettingsFileName;
  std::error_code ec;
  create_private_directories(file.parent_path(), ec);
  if (ec) return fail(invalid(ec.message()));

  auto roaming = resolve_app_data_dir(folders);
  if (!roaming) return fail(std::move(roaming.error()));
  SystemSettings saved = std::move(input);
  // The caller's spelling of the directory is discarded, so the file and the returned record carry
  // the root that was actually settled.
  saved.data_directory.reset();
  if (!(settled->root == *roaming)) saved.data_directory = path_text(settled->root);

  if (auto written = write_text_file_replacing(file, serialize_system_settings_pretty(saved)); !written) {
    return fail(file_write_failure(written.error(), written.error().text));
  }
  return saved;
}

}  // namespace vorlane
