/*
 * Checks when automatic backups run, from time texts through the stored plan to the running loop
 * and its commands. Preparing a schedule reconciles backup_schedule.json with the wanted interval
 * and saves the result; the loop then waits for the due time, backs up, prunes old backups and
 * moves the plan on. The clock is fixed and the wait can be replaced, so a month passes in
 * moments. The zone is New York, which makes local dates differ from UTC ones.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/backup/backup_schedule.hpp"
#include "services/backup/backup_test_support.hpp"

namespace vorlane {
namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;
using testing::read_file;
using testing::write_file;

TEST(BackupTime, LocalTextsWithNumericOffsetsAndAnyOffsetRead) {
  testing::ScopedTimeZone zone("America/New_York");
  // 03:00 UTC on the 15th is 22:00 on the 14th in New York, so a stamp taken from UTC by mistake
  // would show the wrong day.
  const BackupInstant at = chr::sys_days(chr::year{2024} / 1 / 15) + chr::hours(3);
  EXPECT_EQ(format_local_rfc3339(at), "2024-01-14T22:00:00-05:00");
  // The fraction is left out when zero and otherwise takes 3, 6 or 9 digits, as few as hold the
  // value.
  EXPECT_EQ(format_local_rfc3339(at + chr::milliseconds(500)), "2024-01-14T22:00:00.500-05:00");
  EXPECT_EQ(format_local_rfc3339(at + chr::microseconds(1)), "2024-01-14T22:00:00.000001-05:00");
  EXPECT_EQ(format_local_rfc3339(at + chr::nanoseconds(7)), "2024-01-14T22:00:00.000000007-05:00");
  EXPECT_EQ(local_backup_stamp(at).timestamp, "20240114_220000");
  EXPECT_EQ(local_backup_stamp(at).month, "2024-01");
  {
    testing::ScopedTimeZone utc("UTC");
    EXPECT_EQ(format_local_rfc3339(at), "2024-01-15T03:00:00+00:00");
  }
  // Surrounding blanks and a lower-case t are accepted, and three different offsets name one
  // instant.
  for (const char* same : {"2024-01-15T03:00:00Z", " 2024-01-15T11:00:00+08:00\n", "2024-01-14t22:00:00.000-05:00"}) {
    EXPECT_EQ(parse_rfc3339(same), at) << same;
  }
  // A time without an offset is refused because it names no single instant; February 30 and a
  // one-digit offset hour are refused too.
  for (const char* bad : {"", "2024-01-15", "2024-01-15T03:00:00", "2024-02-30T00:00:00Z", "yesterday",
                          "2024-01-15T03:00:00+8:00"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
  // An interval past the clock's range plans the latest instant instead of wrapping.
  const BackupInstant latest = chr::sys_days(chr::year{2200} / 1 / 1);
  EXPECT_EQ(add_backup_days(at, UINT64_MAX), latest);
  EXPECT_EQ(parse_rfc3339("9999-12-31T23:59:59Z"), latest);
  EXPECT_EQ(add_backup_days(at, 2), at + chr::hours(48));
}

class BackupScheduleTest : public testing::StorageTest {
 protected:
  fs::path default_dir() const { return roaming() / "users" / "default"; }
  fs::path plan_file() const { return default_dir() / "backup_schedule.json"; }
  // The environment points at this fixture's sink and clock, so a loop started with it must end
  // before the fixture does. Tests pass their own wait to skip real time.
  BackupScheduleEnv env(BackupScheduleWait wait = wait_for_due_backup) {
    return BackupScheduleEnv{BackupEnv{&xdg_known_folders(), &events, &clock}, [] { return std::nullopt; },
                             std::move(wait)};
  }
  // Counts files starting with finance_, so a securities copy of the same run is not counted
  // twice. With the error code a missing backups folder gives an end iterator and a count of 0
  // instead of an exception.
  std::size_t backup_stamps() {
    std::size_t n = 0;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(default_dir() / "backups", ec)) {
      n += e.path().filename().string().starts_with("finance_");
    }
    return n;
  }
  testing::ScopedTimeZone zone{"America/New_York"};
  NullEventSink events;
  FixedClock clock{chr::sys_days(chr::year{2024} / 6 / 8) + chr::hours(2)};  // 22:00 the day before, local
};

TEST_F(BackupScheduleTest, AFirstStartPlansOneIntervalAheadWithoutBackingUp) {
  auto plan = prepare_backup_schedule(env(), backup_schedule_values(std::nullopt));
  ASSERT_TRUE(plan) << plan.error().text();
  // 22:00 on June 7 plus 30 days is 22:00 on July 7, written with the summer offset -04:00.
  EXPECT_EQ(read_file(plan_file()),
            "{\n  \"intervalDays\": 30,\n  \"lastSuccessAt\": null,\n  \"nextRunAt\": \"2024-07-07T22:00:00-04:00\"\n}");
  EXPECT_EQ(backup_stamps(), 0u);
}

TEST_F(BackupScheduleTest, TheStoredPlanIsBroughtInLine) {
  struct Case {
    const char* file;
    std::uint64_t interval;
    std::optional<std::string> last;
    std::string next;
  };
  // Now is 2024-06-08T02:00:00Z, so the first row's next run is two hours overdue and is still
  // kept, not pushed ahead. Rows counted from now with 7 days land on June 14 at 22:00 local time.
  const Case cases[] = {
      // Same interval, valid times (any offset): kept as written.
      {R"({"intervalDays":7,"lastSuccessAt":"2024-06-01T00:00:00Z","nextRunAt":"2024-06-08T00:00:00Z"})", 7,
       "2024-06-01T00:00:00Z", "2024-06-08T00:00:00Z"},
      // Another interval: counted from now, the last success kept.
      {R"({"intervalDays":7,"lastSuccessAt":"2024-06-01T00:00:00Z","nextRunAt":"2024-06-08T00:00:00Z"})", 2,
       "2024-06-01T00:00:00Z", "2024-06-09T22:00:00-04:00"},
      // A last success that is no time goes; a valid next run stays.
      {R"({"intervalDays":7,"lastSuccessAt":"soon","nextRunAt":"2024-06-20T00:00:00+08:00"})", 7, std::nullopt,
       "2024-06-20T00:00:00+08:00"},
      // No next run: one interval after the last success.
      {R"({"intervalDays":7,"lastSuccessAt":"2024-06-01T12:00:00-04:00","unknown":1})", 7,
       "2024-06-01T12:00:00-04:00", "2024-06-08T12:00:00-04:00"},
      {R"({"intervalDays":7,"lastSuccessAt":1,"nextRunAt":"x"})", 7, std::nullopt, "2024-06-14T22:00:00-04:00"},
      {"{}", 7, std::nullopt, "2024-06-14T22:00:00-04:00"},
      {"not json", 7, std::nullopt, "2024-06-14T22:00:00-04:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(plan_file(), c.file);
    auto plan = prepare_backup_schedule(env(), BackupScheduleValues{c.interval, 12});
    ASSERT_TRUE(plan) << plan.error().text();
    EXPECT_EQ(*plan, (BackupSchedulePlan{c.interval, c.last, c.next}));
    // The plan must also have reached the disk, so reading the file again gives the same values.
    EXPECT_EQ(load_backup_schedule(xdg_known_folders()), *plan);
  }
  // Zero is raised to 1 for both values, while an absent keep falls back to 12.
  EXPECT_EQ(backup_schedule_values(BackupScheduleInput{0, 0}).interval_days, 1u);
  EXPECT_EQ(backup_schedule_values(BackupScheduleInput{0, 0}).keep, 1u);
  EXPECT_EQ(backup_schedule_values(BackupScheduleInput{}).keep, 12u);
}

TEST_F(BackupScheduleTest, ThirtyDaysPlayedInMillisecondsKeepTheNewestBackups) {
  testing::sql_file(default_dir() / "finance.db", "CREATE TABLE t(x)");
  // Atomic because the loop's thread counts while the test's thread polls.
  std::atomic<int> waits{0};
  const BackupScheduleValues values{1, 3};
  auto plan = prepare_backup_schedule(env(), values);
  ASSERT_TRUE(plan);
  // Each wait jumps the clock to the due time; the 31st waits for the stop.
  auto loop = start_backup_loop(env([&](std::stop_token stop, BackupInstant, BackupInstant due) {
                                  // The 31st call passes the due time as now and a due time one
                                  // hour later, so it blocks until the stop is requested.
                                  if (++waits > 30) return wait_for_due_backup(stop, due, due + chr::hours(1));
                                  clock.set(due);
                                  return stop.stop_requested();
                                }),
                                *plan, values);
  while (waits <= 30) std::this_thread::sleep_for(chr::milliseconds(5));
  // The stop source is taken before the move, since a moved-from jthread has no stop state left.
  std::optional<std::stop_source> stop = loop.get_stop_source();
  std::optional<std::jthread> handle(std::move(loop));
  stop_backup_loop(stop, handle);
  EXPECT_FALSE(handle);
  EXPECT_EQ(backup_stamps(), 3u);
  const auto stored = load_backup_schedule(xdg_known_folders());
  // The first run is due on June 8 and the 30th on July 7, which leaves July 8 as the next.
  EXPECT_EQ(stored.last_success_at, "2024-07-07T22:00:00-04:00");
  EXPECT_EQ(stored.next_run_at, "2024-07-08T22:00:00-04:00");
}

class BackupScheduleCommandsTest : public testing::BackupAppTest {};

TEST_F(BackupScheduleCommandsTest, ADueBackupRunsAtOnceAndAStopWaitsForIt) {
  write_file(user_dir() / "backup_schedule.json",
             R"({"intervalDays":30,"lastSuccessAt":null,"nextRunAt":"2024-06-01T00:00:00Z"})");
  EXPECT_EQ(call("start_backup_schedule", R"({"input":{"intervalDays":30,"keep":0}})"), (Reply{true, "null"}));
  // Polls for up to 500 * 10 ms = 5 seconds. Running out of time is not checked here but fails the
  // comparison of last_success_at below.
  for (int i = 0; i < 500 && load_backup_schedule(xdg_known_folders()).last_success_at == std::nullopt; ++i) {
    std::this_thread::sleep_for(chr::milliseconds(10));
  }
  EXPECT_EQ(call("stop_backup_schedule", "{}"), (Reply{true, "null"}));
  const auto plan = load_backup_schedule(xdg_known_folders());
  // The late run is recorded at the time it ran, and the next is counted from there: June 7 plus
  // 30 days, not June 1 plus 30.
  EXPECT_EQ(plan.last_success_at, "2024-06-07T22:00:00-04:00");
  EXPECT_EQ(plan.next_run_at, "2024-07-07T22:00:00-04:00");
  // The month folder and the file stamp both use local time; in UTC it would already be June 8.
  EXPECT_TRUE(fs::exists(backups() / "2024-06" / "securities_20240607_220000.db"));
  {
    // The inner block gives the lock back before the next command is called.
    auto locked = state->backup_schedule.lock();
    EXPECT_EQ(locked->keep_count, 1u);
    EXPECT_FALSE(locked->backup_task);
  }
  EXPECT_EQ(call("start_backup_schedule", R"({"input":null})"), (Reply{true, "null"}));
  EXPECT_EQ(state->backup_schedule.lock()->interval_days, 30u);
  EXPECT_EQ(call("stop_backup_schedule", "{}"), (Reply{true, "null"}));
  // Stopping when no loop is running succeeds as well.
  EXPECT_EQ(call("stop_backup_schedule", "{}"), (Reply{true, "null"}));
}

}  // namespace
}  // namespace vorlane
