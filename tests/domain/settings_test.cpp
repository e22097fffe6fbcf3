/*
 * Pins the JSON form of the system settings: the compact text, the layout of the pretty text, and
 * what the readers accept and refuse. decode_system_settings takes a value that is already parsed,
 * while read_system_settings_json takes text and can therefore add a line and column to its
 * errors. Keys left out fall back to their defaults, so many tests change a few fields of a
 * default record and compare whole records. Key order matters beyond looks, because the array form
 * and the field indices follow it.
 */
#include "domain/models/settings.hpp"

#include <gtest/gtest.h>

namespace vorlane {
namespace {

// The defaults in the writer's key order, compared character for character. The array test also
// takes its values from this text, so a changed default or a moved key has to be changed here too.
constexpr const char* kDefaultCompact =
    R"({"autoRefresh":true,"refreshIntervalSecs":1,"morningStart":"09:30","morningEnd":"11:30",)"
    R"("afternoonStart":"13:00","afternoonEnd":"15:00","holidayPauseDates":[],"backupKeep":12,)"
    R"("backupIntervalDays":30,"syncHealthMinBaselineCount":1000,"syncHealthMinAcceptRatioPct":80,)"
    R"("dividendTaxShortHoldingMaxDays":30,"dividendTaxMidHoldingMaxDays":365,)"
    R"("dividendTaxRateShortHoldingPct":20,"dividendTaxRateMidHoldingPct":10,"dividendTaxRateLongHoldingPct":0,)"
    R"("analysisHighSinglePositionShare":0.5,"analysisMediumSinglePositionShare":0.35,)"
    R"("analysisHighIndustryExposureShare":0.6,"analysisMediumIndustryExposureShare":0.45,)"
    R"("analysisMediumPullbackShare":0.01,"analysisHighPullbackShare":0.02,)"
    R"("analysisMediumFloatingLossShare":0.08,"analysisHighFloatingLossShare":0.12,)"
    R"("analysisMediumFloatingLossCount":3,"analysisLowCashShare":0.05,"analysisOverHoldingDaysThreshold":90,)"
    R"("analysisAbnormalBuyRatio":0.5,"analysisAbnormalSellRatio":0.5,"analysisIntradayRoundtripRatio":0.8,)"
    R"("dataDirectory":null})";

// Runs the value reader, whose errors carry no position. The parse check cannot stop the function,
// because an ASSERT needs a void return, so the text passed in must be valid JSON.
std::expected<SystemSettings, std::string> from_value(const char* json) {
  auto v = parse_json(json);
  EXPECT_TRUE(v) << json;
  return decode_system_settings(*v);
}

TEST(SystemSettingsJson, CompactTextOfTheDefaults) {
  EXPECT_EQ(serialize_system_settings(default_system_settings()), kDefaultCompact);
}

TEST(SystemSettingsJson, PrettyFileLayout) {
  SystemSettings s;
  s.holiday_pause_dates = {"2024-10-01", "2024-10-01"};  // duplicates kept
  // The string holds single backslashes. JSON doubles each one and the C++ literal doubles them
  // again, hence four in the expected ending.
  s.data_directory = "D:\\Vorlane\\数据";
  const std::string text = serialize_system_settings_pretty(s);
  // The 48 characters are the brace and its newline (2), the whole first member line (23) and the
  // indented second key (23).
  EXPECT_EQ(text.substr(0, 48), "{\n  \"autoRefresh\": true,\n  \"refreshIntervalSecs\"");
  // List items are indented by four spaces and the closing bracket by two. Taking in the
  // neighbouring keys also fixes where the list stands.
  EXPECT_NE(text.find("  \"afternoonEnd\": \"15:00\",\n  \"holidayPauseDates\": [\n    \"2024-10-01\",\n"
                      "    \"2024-10-01\"\n  ],\n  \"backupKeep\": 12,\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n  \"analysisMediumSinglePositionShare\": 0.35,\n"), std::string::npos);
  // The text ends at the closing brace, without a newline after it.
  EXPECT_TRUE(text.ends_with(",\n  \"dataDirectory\": \"D:\\\\Vorlane\\\\数据\"\n}")) << text;

  // An empty list stays on one line as [] and is not opened over two.
  const std::string empty_list = serialize_system_settings_pretty(SystemSettings{});
  EXPECT_NE(empty_list.find("\n  \"holidayPauseDates\": [],\n"), std::string::npos);
  EXPECT_TRUE(empty_list.ends_with("0.8,\n  \"dataDirectory\": null\n}")) << empty_list;
}

TEST(SystemSettingsJson, BothFormsReadBackToAnEqualRecord) {
  SystemSettings s;
  s.auto_refresh = false;
  // This is 2^64 - 1, the u64 maximum. It would come back changed if it passed through a double,
  // which cannot hold it exactly.
  s.refresh_interval_secs = 18446744073709551615u;
  s.morning_start = " 9:30 \"x\"";  // any text: times are not checked when reading
  s.holiday_pause_dates = {"2024-02-10", "not a date"};
  s.backup_keep = 0;
  // The u8 maximum: a percentage above 100 is read back as it stands, since the type's range is
  // the limit that applies.
  s.sync_health_min_accept_ratio_pct = 255;
  s.dividend_tax_mid_holding_max_days = 65535;
  s.analysis_high_pullback_share = 1e-6;
  s.analysis_low_cash_share = 1.5e-7;
  s.analysis_abnormal_buy_ratio = 1e16;
  // The sum is 0.30000000000000004 as a double, not 0.3, so the writer has to give enough digits
  // for the reader to find the same value.
  s.analysis_intraday_roundtrip_ratio = 0.1 + 0.2;
  // An empty directory has to stay a present text and not come back as null.
  s.data_directory = "";
  for (bool pretty : {false, true}) {
    const std::string text = pretty ? serialize_system_settings_pretty(s) : serialize_system_settings(s);
    auto back = read_system_settings_json(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, s) << text;
  }
  const std::string compact = serialize_system_settings(s);
  // The following key is part of the search so that the whole number is matched: 1e-6, with no
  // padded exponent such as 1e-06.
  EXPECT_NE(compact.find(R"("analysisHighPullbackShare":1e-6,"analysisMediumFloatingLossShare")"),
            std::string::npos);
  EXPECT_NE(compact.find(R"("analysisAbnormalBuyRatio":1e+16,)"), std::string::npos);
}

TEST(SystemSettingsJson, MissingKeysTakeTheirDefaultsAndOtherKeysAreIgnored) {
  auto empty = from_value("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, default_system_settings());

  // AutoRefresh differs from the real key in case, so its false is ignored and auto_refresh keeps
  // its default of true. The nested value under the unknown key is skipped as well.
  auto one =
      read_system_settings_json(R"({"backupKeep": 5, "AutoRefresh": false, "legacy": {"a": [1, null]}})");
  ASSERT_TRUE(one) << one.error();
  SystemSettings expected;
  expected.backup_keep = 5;
  EXPECT_EQ(*one, expected);

  // A whole number is accepted for an f64 key, although a floating point number is refused for an
  // integer key even when it is whole.
  auto cash = from_value(R"({"analysisLowCashShare": 1, "dataDirectory": null})");
  ASSERT_TRUE(cash);
  EXPECT_EQ(cash->analysis_low_cash_share, 1.0);
  EXPECT_FALSE(cash->data_directory);
  auto blank = from_value(R"({"dataDirectory": ""})");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->data_directory, std::optional<std::string>(""));
}

TEST(SystemSettingsJson, ArrayFormFillsKeysInTableOrder) {
  // A short array is no error here: the elements given fill the first keys and the rest keep their
  // defaults.
  auto one = read_system_settings_json("[false]");
  ASSERT_TRUE(one) << one.error();
  SystemSettings expected;
  expected.auto_refresh = false;
  EXPECT_EQ(*one, expected);

  // The three values go to autoRefresh, refreshIntervalSecs and morningStart, so morningEnd is the
  // first key left at its default.
  auto some = from_value(R"([true, 7, "08:00"])");
  ASSERT_TRUE(some);
  EXPECT_EQ(some->refresh_interval_secs, 7u);
  EXPECT_EQ(some->morning_start, "08:00");
  EXPECT_EQ(some->morning_end, "11:30");

  EXPECT_EQ(from_value("[]").value(), default_system_settings());

  // All 31 values from the writer's own order, then one too many.
  Json full = Json::array();
  auto doc = JsonDocument::parse(kDefaultCompact);
  ASSERT_TRUE(doc);
  // The member list gives the keys in the order of the text; each value is then looked up by its
  // key.
  for (const auto& member : doc->info(&doc->root())->members) full.push_back(doc->root()[member.key]);
  // Stops the test if the text and the key table differ in length, since the checks below need
  // exactly one value for each key.
  ASSERT_EQ(full.size(), kSystemSettingsKeyCount);
  EXPECT_EQ(decode_system_settings(full).value(), default_system_settings());
  full.push_back(true);
  EXPECT_EQ(decode_system_settings(full).error(), "invalid length 32, expected fewer elements in array");
}

TEST(SystemSettingsJson, ValueErrorsNameTheValueAndTheKeysTypeWord) {
  struct Case {
    const char* json;
    const char* message;
  };
  // An integer outside its key's range is an "invalid value", such as 65536 for u16 or 256 for u8.
  // A wrong kind of number is an "invalid type" even if it would fit, so 8e1 is refused as 80.0. A
  // null does not stand for a missing key: backupIntervalDays refuses it instead of taking its
  // default.
  const Case cases[] = {
      {R"({"dividendTaxShortHoldingMaxDays": -1})", "invalid value: integer `-1`, expected u16"},
      {R"({"dividendTaxMidHoldingMaxDays": 65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"syncHealthMinAcceptRatioPct": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"syncHealthMinAcceptRatioPct": 8e1})", "invalid type: floating point `80.0`, expected u8"},
      {R"({"syncHealthMinAcceptRatioPct": "80"})", R"(invalid type: string "80", expected u8)"},
      {R"({"backupKeep": 12.0})", "invalid type: floating point `12.0`, expected usize"},
      {R"({"syncHealthMinBaselineCount": -5})", "invalid value: integer `-5`, expected usize"},
      {R"({"refreshIntervalSecs": 1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"backupIntervalDays": null})", "invalid type: null, expected u64"},
      {R"({"morningStart": null})", "invalid type: null, expected a string"},
      {R"({"autoRefresh": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"analysisLowCashShare": "0.5"})", R"(invalid type: string "0.5", expected f64)"},
      {R"({"holidayPauseDates": null})", "invalid type: null, expected a sequence"},
      {R"({"holidayPauseDates": ["2024-01-01", 20240102]})",
       "invalid type: integer `20240102`, expected a string"},
      {R"({"dataDirectory": false})", "invalid type: boolean `false`, expected a string"},
      {"true", "invalid type: boolean `true`, expected struct SystemSettings"},
      {R"("{}")", R"(invalid type: string "{}", expected struct SystemSettings)"},
      {"[1]", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto r = from_value(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.message) << c.json;
  }
}

TEST(SystemSettingsJson, TextReaderReportsPositionsRepeatsAndTextOrder) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"backupKeep": 5, "backupKeep": 5})", "duplicate field `backupKeep` at line 1 column 30"},
      {"{\n  \"refreshIntervalSecs\": 1.0\n}",
       "invalid type: floating point `1.0`, expected u64 at line 2 column 28"},
      // The text reader meets members in text order, the value reader in byte order.
      {R"({"morningStart": null, "autoRefresh": 1})",
       "invalid type: null, expected a string at line 1 column 21"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = read_system_settings_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
  // The same members as in the table above, but autoRefresh sorts before morningStart, so the
  // value reader reports that one first and without a position.
  EXPECT_EQ(from_value(R"({"morningStart": null, "autoRefresh": 1})").error(),
            "invalid type: integer `1`, expected a boolean");
  // Malformed text is the JSON reader's own error, always with a position.
  for (const char* bad : {"{", R"({"autoRefresh": true,})", "{} {}", "// c\n{}"}) {
    // An unclosed object, a trailing comma, a second document and a comment are each refused. Just
    // the position part is checked, which leaves the JSON reader's wording free.
    auto r = read_system_settings_json(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
  }
}

TEST(SystemSettingsJson, KeyMatchingIsExact) {
  // The result is the key's place in the writer's order, counted from 0, so the last of the 31
  // keys has index 30.
  EXPECT_EQ(match_system_settings_field("autoRefresh"), std::optional<std::size_t>(0));
  EXPECT_EQ(match_system_settings_field("holidayPauseDates"), std::optional<std::size_t>(6));
  EXPECT_EQ(match_system_settings_field("dataDirectory"), std::optional<std::size_t>(30));
  for (const char* other : {"AutoRefresh", "autorefresh", "autoRefresh ", "", "data_directory"}) {
    // Case, a trailing space and the C++ field name each prevent a match, and the empty text
    // matches nothing.
    EXPECT_FALSE(match_system_settings_field(other)) << other;
  }
}

}  // namespace
}  // namespace vorlane
