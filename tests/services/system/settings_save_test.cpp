/*
 * Checks the rules a settings record must pass and what saving it does to the files on disk. The
 * rule tests change a default record and call the validator directly, comparing the first message
 * it gives. The save tests send a JSON request through a dispatcher built on a fully set up app,
 * then compare the reply with the settings file, both storage pointers and the pending clean-up
 * record. They cover the default root, an already chosen root and a new root that cannot be
 * created.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "cmd/system/settings_commands.hpp"
#include "db/storage_test_support.hpp"
#include "main/setup.hpp"
#include "services/system/settings_file.hpp"
#include "support/dispatch.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A missing file reads as an empty string, so a comparison with expected text fails instead of
// crashing.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using Change = std::function<void(SystemSettings&)>;

// Starts from the defaults, which pass, so a failure comes from the change alone. Returns nothing
// when the record is valid, otherwise the bare message, without the "参数错误" prefix that command
// replies put before it.
std::optional<std::string> first_broken_rule(const Change& change) {
  SystemSettings s = default_system_settings();
  change(s);
  auto r = validate_system_settings(s);
  if (r) return std::nullopt;
  EXPECT_EQ(r.error().kind(), AppError::Kind::InvalidArgument);
  return r.error().detail();
}

TEST(SettingsRules, EachRuleFailsAloneWithItsMessage) {
  struct Case {
    const char* message;
    Change change;
  };
  // Values sit just outside their limits, such as 1.0000001 for a share. NaN compares false with
  // everything, so a check for below 0 or above 1 would let it through; its case requires a
  // rejection. The messages quote times and dates trimmed: " 9:30 " is reported as 9:30. In the
  // first holiday case a valid date comes first, so the message has to name the second entry.
  const Case cases[] = {
      {"刷新频率不能为 0", [](auto& s) { s.refresh_interval_secs = 0; }},
      {"备份保留份数不能为 0", [](auto& s) { s.backup_keep = 0; }},
      {"备份间隔天数不能为 0", [](auto& s) { s.backup_interval_days = 0; }},
      {"抓取健康阈值比例必须在 1-100 之间", [](auto& s) { s.sync_health_min_accept_ratio_pct = 0; }},
      {"抓取健康阈值比例必须在 1-100 之间", [](auto& s) { s.sync_health_min_accept_ratio_pct = 101; }},
      {"红利税率必须在 0-100 之间", [](auto& s) { s.dividend_tax_rate_short_holding_pct = 101; }},
      {"红利税率必须在 0-100 之间", [](auto& s) { s.dividend_tax_rate_mid_holding_pct = 101; }},
      {"红利税率必须在 0-100 之间", [](auto& s) { s.dividend_tax_rate_long_holding_pct = 255; }},
      {"红利税短持周期天数必须大于 0", [](auto& s) { s.dividend_tax_short_holding_max_days = 0; }},
      {"红利税中持周期上限必须大于短持周期上限", [](auto& s) { s.dividend_tax_mid_holding_max_days = 30; }},
      // Each share alone; the high one raised with its medium so the order rules hold.
      {"分析阈值: 单票中风险占比 必须在 0-1 之间",
       [](auto& s) { s.analysis_medium_single_position_share = -0.1; }},
      {"分析阈值: 单票高风险占比 必须在 0-1 之间",
       [](auto& s) { s.analysis_high_single_position_share = 1.0000001; }},
      {"分析阈值: 行业中风险占比 必须在 0-1 之间",
       [](auto& s) { s.analysis_medium_industry_exposure_share = std::nan(""); }},
      {"分析阈值: 行业高风险占比 必须在 0-1 之间",
       [](auto& s) { s.analysis_high_industry_exposure_share = INFINITY; }},
      {"分析阈值: 浮盈回吐中风险占比 必须在 0-1 之间", [](auto& s) { s.analysis_medium_pullback_share = -1e-9; }},
      {"分析阈值: 浮盈回吐高风险占比 必须在 0-1 之间", [](auto& s) { s.analysis_high_pullback_share = 2; }},
      {"分析阈值: 浮亏中风险占比 必须在 0-1 之间", [](auto& s) { s.analysis_medium_floating_loss_share = -0.5; }},
      {"分析阈值: 浮亏高风险占比 必须在 0-1 之间", [](auto& s) { s.analysis_high_floating_loss_share = 1.5; }},
      {"分析阈值: 低现金占比 必须在 0-1 之间", [](auto& s) { s.analysis_low_cash_share = 1.0000001; }},
      {"分析阈值: 浮亏持仓数不能为 0", [](auto& s) { s.analysis_medium_floating_loss_count = 0; }},
      {"分析阈值: 持仓超期天数不能为 0", [](auto& s) { s.analysis_over_holding_days_threshold = 0; }},
      {"分析阈值: 异常加仓比例 必须在 0-5 之间", [](auto& s) { s.analysis_abnormal_buy_ratio = 5.0000001; }},
      {"分析阈值: 异常减仓比例 必须在 0-5 之间", [](auto& s) { s.analysis_abnormal_sell_ratio = -0.01; }},
      {"分析阈值: 日内反复换手比例 必须在 0-5 之间",
       [](auto& s) { s.analysis_intraday_roundtrip_ratio = -INFINITY; }},
      {"分析阈值: 单票高风险占比必须大于等于中风险占比",
       [](auto& s) { s.analysis_medium_single_position_share = 0.51; }},
      {"分析阈值: 行业高风险占比必须大于等于中风险占比",
       [](auto& s) { s.analysis_medium_industry_exposure_share = 0.61; }},
      {"分析阈值: 浮盈回吐高风险占比必须大于等于中风险占比",
       [](auto& s) { s.analysis_medium_pullback_share = 0.03; }},
      {"分析阈值: 浮亏高风险占比必须大于等于中风险占比",
       [](auto& s) { s.analysis_medium_floating_loss_share = 0.2; }},
      {"时间格式非法: 9:30", [](auto& s) { s.morning_start = " 9:30 "; }},
      {"时间范围非法: 24:00", [](auto& s) { s.morning_end = "24:00"; }},
      {"时间范围非法: 09:60", [](auto& s) { s.afternoon_start = "09:60"; }},
      {"时间格式非法: 0930x", [](auto& s) { s.afternoon_end = "\t0930x"; }},
      {"节假日日期格式非法: 2024-02-30", [](auto& s) { s.holiday_pause_dates = {"2024-10-01", " 2024-02-30 "}; }},
      {"节假日日期格式非法: 20240101", [](auto& s) { s.holiday_pause_dates = {"20240101"}; }},
  };
  for (const auto& c : cases) EXPECT_EQ(first_broken_rule(c.change), c.message);
}

// Each change breaks two rules and assigns the one checked later first, so the message follows the
// validator's order and not the order of assignment: refresh interval before backup count, session
// times before holidays.
TEST(SettingsRules, TheFirstBrokenRuleWinsAndTheBoundariesPass) {
  EXPECT_EQ(first_broken_rule([](auto& s) {
              s.backup_keep = 0;
              s.refresh_interval_secs = 0;
            }),
            "刷新频率不能为 0");
  EXPECT_EQ(first_broken_rule([](auto& s) {
              s.holiday_pause_dates = {"x"};
              s.morning_start = "x";
            }),
            "时间格式非法: x");

  // Limits are inclusive, so 1 and 100 both pass for the health ratio. A mid holding limit of 31
  // passes here while 30 fails above, which puts the default short limit at 30. Blank holiday
  // entries are accepted, and so is a date without zero padding.
  const Change passing[] = {
      [](auto&) {},  // the defaults
      [](auto& s) { s.sync_health_min_accept_ratio_pct = 1; },
      [](auto& s) { s.sync_health_min_accept_ratio_pct = 100; },
      [](auto& s) {
        s.dividend_tax_rate_short_holding_pct = 100;
        s.dividend_tax_rate_long_holding_pct = 100;
      },
      [](auto& s) { s.dividend_tax_mid_holding_max_days = 31; },
      [](auto& s) {
        s.analysis_medium_single_position_share = 1;
        s.analysis_high_single_position_share = 1;  // medium equal to high
        s.analysis_low_cash_share = 0;
      },
      [](auto& s) { s.analysis_intraday_roundtrip_ratio = 5; },
      [](auto& s) {
        // Times are trimmed before the check, and a leading plus counts towards the five
        // characters. The afternoon starting at 00:00, before the morning, also passes: the
        // sessions are not compared with each other.
        s.morning_start = " 09:30 ";
        s.morning_end = "+9:30";
        s.afternoon_end = "23:59";
        s.afternoon_start = "00:00";
      },
      [](auto& s) { s.holiday_pause_dates = {"", "   ", "2024-02-29", "2024-1-5"}; },
      [](auto& s) { s.data_directory = "not checked here"; },
  };
  for (std::size_t i = 0; i < std::size(passing); ++i) {
    EXPECT_EQ(first_broken_rule(passing[i]), std::nullopt) << "case " << i;
  }
}

TEST(SettingsRules, SessionTimeShapes) {
  struct Case {
    const char* text;
    const char* message;  // null: passes
  };
  // After trimming, which includes the wide space U+3000, a time needs five characters and two
  // numbers around a single colon. The colon's place is not fixed: "9:300" has the right shape
  // with 9 and 300, so it fails on range, while "9:30" has four characters and fails on format. A
  // plus sign is accepted before a digit, a minus sign is not.
  const Case cases[] = {
      {"09:30", nullptr},       {"\u300009:30 ", nullptr},     {"+1:05", nullptr},
      {"9:30", "时间格式非法: 9:30"}, {"093000", "时间格式非法: 093000"}, {"12345", "时间格式非法: 12345"},
      {":1234", "时间格式非法: :1234"}, {"1:2:3", "时间格式非法: 1:2:3"}, {"-1:30", "时间格式非法: -1:30"},
      {"+:300", "时间格式非法: +:300"}, {"1: 30", "时间格式非法: 1: 30"}, {"9:300", "时间范围非法: 9:300"},
      {"99:00", "时间范围非法: 99:00"}, {"", "时间格式非法: "},
  };
  for (const auto& c : cases) {
    auto r = is_valid_hhmm(c.text);
    if (c.message == nullptr) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().detail();
    } else {
      // Stops the test here, because the next line reads the error and needs a failed result.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), AppError::invalid_argument(c.message)) << c.text;
    }
  }
}

// ---- save_system_settings without a move ----

class SettingsSaveTest : public testing::StorageTest {
 protected:
  // The dispatcher takes a pointer to the state, so it can be built only after setup has
  // succeeded.
  void SetUp() override {
    SetupOptions options;
    options.seed = seed.source();
    auto s = setup_app(app, options);
    ASSERT_TRUE(s) << s.error().debug_text();
    state = std::move(*s);
    register_settings_commands(table);
    dispatcher.emplace(table, workers, CommandContext{&app, state.get()});
  }

  // Goes through the dispatcher, so tests see the same JSON reply as a caller of the command,
  // error text included.
  Reply save(const Json& input) {
    return testing::call(*dispatcher, "save_system_settings", Payload{Json{{"input", input}}});
  }
  fs::path settings_file() const { return roaming() / "users" / "default" / "system_settings.json"; }
  fs::path legacy_pointer() const { return roaming() / "storage_path.json"; }
  fs::path primary_pointer() const { return local() / "storage_path.json"; }
  fs::path pending() const { return local() / "pending_cleanup.json"; }

  testing::SmallSeed seed{testing::kTwoSecuritiesJson};
  // Declared before the app, which keeps a pointer to it and so must be destroyed first.
  FixedClock clock{std::chrono::sys_days(std::chrono::year{2024} / 5 / 6)};
  AppHandle app{nullptr, &clock, nullptr, {}};
  std::unique_ptr<AppState> state;
  CommandTable table;
  WorkerPool workers;
  // Declared last so that it is destroyed first, while the table, workers, app and state it was
  // built on still exist.
  std::optional<Dispatcher> dispatcher;
};

TEST_F(SettingsSaveTest, TheFileHoldsTheRecordAsGivenAndTheReplyIsCompact) {
  SystemSettings s;
  // Valid because the check trims it, but stored with its spaces: validation does not rewrite the
  // record.
  s.morning_start = " 09:30 ";
  s.holiday_pause_dates = {"  ", "2024-10-01"};
  s.backup_keep = 7;
  const Reply reply = save(Json::parse(serialize_system_settings(s)));
  EXPECT_EQ(reply, (Reply{true, serialize_system_settings(s)}));
  EXPECT_EQ(read_file(settings_file()), serialize_system_settings_pretty(s));
  EXPECT_EQ(load_system_settings(xdg_known_folders(), std::nullopt).value(), s);

  // Missing keys of the input take their defaults.
  EXPECT_EQ(save(Json::parse(R"({"refreshIntervalSecs": 2})")).ok, true);
  // Built from the defaults, so the backup count of 7 saved above must be gone: a save replaces
  // the whole record and does not merge with the old file.
  SystemSettings two;
  two.refresh_interval_secs = 2;
  EXPECT_EQ(read_file(settings_file()), serialize_system_settings_pretty(two));
}

TEST_F(SettingsSaveTest, ABrokenRuleRejectsTheSaveAndWritesNothing) {
  write_file(settings_file(), R"({"backupKeep": 3})");
  // The request also names a new data directory. Since the rule fails first, that folder must not
  // be created and no pointer written.
  EXPECT_EQ(save(Json::parse(R"({"backupIntervalDays": 0, "dataDirectory": "/nowhere/at/all"})")),
            (Reply{false, R"({"code":"INVALID_ARGUMENT","detail":"参数错误: 备份间隔天数不能为 0","message":"参数错误"})"}));
  EXPECT_EQ(read_file(settings_file()), R"({"backupKeep": 3})");
  EXPECT_FALSE(fs::exists("/nowhere"));
  EXPECT_FALSE(fs::exists(primary_pointer()));
}

TEST_F(SettingsSaveTest, TheDefaultRootRemovesEveryPointerAndWithdrawsACleanUp) {
  const std::string roaming_text = roaming().string();
  // Null, a blank string and the default root's own path all ask for the default root.
  for (const Json& request : {Json(nullptr), Json("  "), Json(roaming_text)}) {
    SCOPED_TRACE(request.dump());
    // Seeded again on each pass, because the save before it removed these files. Both pointers
    // name the default root itself, so no data has to move.
    write_file(primary_pointer(), write_storage_path_config(roaming_text));
    write_file(legacy_pointer(), write_storage_path_config(roaming_text));
    ASSERT_TRUE(save_pending_cleanup(xdg_known_folders(), dir.path() / "some old root"));

    const Reply reply = save(Json{{"dataDirectory", request}});
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(Json::parse(reply.json)["dataDirectory"], nullptr);
    EXPECT_FALSE(fs::exists(primary_pointer()));
    EXPECT_FALSE(fs::exists(legacy_pointer()));
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_TRUE(fs::exists(settings_file()));
  }
}

TEST_F(SettingsSaveTest, AnUnchangedChosenRootRewritesItsPointersAndCopiesNothing) {
  const fs::path chosen = dir.path() / "chosen";
  write_file(primary_pointer(), write_storage_path_config(chosen.string()));
  // Not valid JSON, yet the save must succeed and remove it.
  write_file(legacy_pointer(), "stale");
  write_file(chosen / "storage_path.json", "stale mirror");
  ASSERT_TRUE(save_pending_cleanup(xdg_known_folders(), dir.path() / "old"));

  // The padded path must be trimmed before it is compared with the pointer; otherwise the same
  // root would look like a new one and start a move.
  const Reply reply = save(Json{{"dataDirectory", " " + chosen.string() + " "}});
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(Json::parse(reply.json)["dataDirectory"], chosen.string());  // trimmed
  EXPECT_EQ(read_file(primary_pointer()), write_storage_path_config(chosen.string()));
  // The chosen root holds its own copy of the pointer, which must be brought up to date along with
  // the primary one.
  EXPECT_EQ(read_file(chosen / "storage_path.json"), write_storage_path_config(chosen.string()));
  EXPECT_FALSE(fs::exists(legacy_pointer()));
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_TRUE(fs::exists(chosen / "users" / "default" / "system_settings.json"));
  EXPECT_FALSE(fs::exists(chosen / "users" / "default" / "securities.db"));  // no copy: it was the root already
}

TEST_F(SettingsSaveTest, ANewRootThatCannotBeCreatedFailsWithTheProbesMessage) {
  // A regular file in the path makes creating a folder below it fail even for a superuser, whom
  // permission bits would not stop.
  const fs::path blocked = dir.path() / "a file";
  write_file(blocked, "x");
  const Reply reply = save(Json{{"dataDirectory", (blocked / "root").string()}});
  ASSERT_FALSE(reply.ok);
  // Only the start of the message is matched, as the rest depends on the path and the system's
  // error text.
  EXPECT_NE(Json::parse(reply.json)["detail"].get<std::string>().find("参数错误: 创建目录失败: "), std::string::npos)
      << reply.json;
  // A failed move leaves nothing behind: no pointer to the unusable root, no clean-up of the
  // current one and no settings file.
  EXPECT_FALSE(fs::exists(primary_pointer()));
  EXPECT_FALSE(fs::exists(pending()));
  EXPECT_FALSE(fs::exists(settings_file()));
}

}  // namespace
}  // namespace vorlane
