/*
 * Checks the progress arithmetic, the JSON payloads and the name check of the events sent to the
 * shell. The emit functions write to a recording sink, which keeps each event's name and payload
 * in order, or fails on request. Payloads are compared as text, so a changed key order or number
 * format fails as surely as a wrong value.
 */
#include <gtest/gtest.h>

#include <limits>

#include "services/mod/events.hpp"
#include "support/recording_sink.hpp"

namespace vorlane {
namespace {

TEST(Events, RecalculationProgressRoundsHalvesAwayFromZeroWithoutClamping) {
  struct Case {
    std::int64_t current, total, progress;
  };
  // 1 of 8 is 12.5 and gives 13, and -1 of 8 gives -13. A total of zero or less gives 0 instead of
  // dividing. The last case would overflow when multiplied by 100, so the result stops at the
  // largest 64-bit value.
  const Case cases[] = {{1, 8, 13}, {2, 3, 67}, {1, 3, 33}, {5, 0, 0}, {5, -1, 0}, {3, 2, 150}, {-1, 8, -13},
                        {0, 10, 0}, {10, 10, 100}, {std::numeric_limits<std::int64_t>::max(), 1,
                                                    std::numeric_limits<std::int64_t>::max()}};
  for (const auto& c : cases) EXPECT_EQ(recalc_progress_percent(c.current, c.total), c.progress) << c.current;
}

TEST(Events, PayloadsInDeclaredKeyOrder) {
  testing::RecordingEventSink sink;
  ASSERT_TRUE(emit_task_progress(sink, "backup_data", 40, "正在备份"));
  ASSERT_TRUE(emit_recalc_progress(sink, "replay", 1, 8, "回放"));
  // JSON has no NaN, so the percent is expected as null.
  ASSERT_TRUE(emit_update_download_progress(
      sink, UpdateDownloadProgress{10, 0, std::numeric_limits<double>::quiet_NaN(), 5, "/tmp/a", "downloading", {}}));
  ASSERT_TRUE(emit_price_update(sink, PriceUpdate{}));
  // Prices travel as strings that keep their scale: "10.50" does not become "10.5".
  PriceUpdate one{{PriceUpdateItem{3, "600000", *Decimal::parse("10.50"), *Decimal::parse("10")}}};
  ASSERT_TRUE(emit_price_update(sink, one));
  // Without a message the key is left out altogether, whereas the download event writes
  // errorMessage as null.
  ASSERT_TRUE(emit_settlement_sync_status(sink, SettlementSyncStatus{}));
  ASSERT_TRUE(emit_settlement_sync_status(sink, SettlementSyncStatus{SettlementSyncStatus::Status::Failed, "超时"}));

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"task_progress", R"({"task":"backup_data","percent":40,"message":"正在备份"})"},
      {"task_progress",
       R"({"task":"analysis_recalculate","phase":"replay","current":1,"total":8,"progress":13,"message":"回放"})"},
      {"update_download_progress",
       R"({"downloaded":10,"total":0,"percent":null,"speedBytesPerSec":5,"filePath":"/tmp/a","status":"downloading","errorMessage":null})"},
      {"price_update", R"({"items":[]})"},
      {"price_update", R"({"items":[{"securityId":3,"code":"600000","currentPrice":"10.50","prevClose":"10"}]})"},
      {"settlement_sync_status_changed", R"({"status":"idle"})"},
      {"settlement_sync_status_changed", R"({"status":"failed","message":"超时"})"},
  };
  EXPECT_EQ(sink.events(), expected);
}

TEST(Events, AFailedEmissionIsReportedAsInvalidArgumentWithTheShellsText) {
  testing::RecordingEventSink sink;
  // From here the sink refuses each emission, so both emit functions have to pass the failure on.
  sink.fail_with("window gone");
  auto r = emit_task_progress(sink, "reset_databases", 0, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::invalid_argument("window gone"));
  EXPECT_FALSE(emit_price_update(sink, PriceUpdate{}));
}

TEST(Events, EventNamesAreChecked) {
  for (const char* ok : {"task_progress", "a-b/c:d_1"}) EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  for (const char* bad : {"", "a b", "进度", "a.b"}) EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  testing::RecordingEventSink sink;
  // The name is checked before the sink is reached, hence no recorded event.
  EXPECT_FALSE(emit_event(sink, "bad name", "{}"));
  EXPECT_TRUE(sink.events().empty());
}

}  // namespace
}  // namespace vorlane
