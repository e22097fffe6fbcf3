// "Now" is always China Standard Time: UTC plus a fixed eight hours, whatever zone or
// daylight-saving rule the machine uses. Every reading goes through a Clock so that a
// test can pin it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

inline constexpr std::chrono::seconds kCstOffset{8 * 3600};

// A calendar date and time of day without a zone, to the microsecond.
using LocalDateTime = std::chrono::local_time<std::chrono::microseconds>;
using LocalDate = std::chrono::year_month_day;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now_utc() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now_utc() const override { return std::chrono::system_clock::now(); }
};

// A clock that stands still at the given instant (tests).
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point at) : at_(at) {}
  std::chrono::system_clock::time_point now_utc() const override { return at_; }
  void set(std::chrono::system_clock::time_point at) { at_ = at; }

 private:
  std::chrono::system_clock::time_point at_;
};

// A clock that starts at the given instant and runs on with the machine's steady clock
// (the headless runner started at a pinned time).
class RunningClock final : public Clock {
 public:
  explicit RunningClock(std::chrono::system_clock::time_point start)
      : start_(start), began_(std::chrono::steady_clock::now()) {}
  std::chrono::system_clock::time_point now_utc() const override {
    return start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::steady_clock::now() -
                                                                                      began_);
  }

 private:
  std::chrono::system_clock::time_point start_;
  std::chrono::steady_clock::time_point began_;
};

// "2024-05-07T16:00:00+08:00" (or with "Z", a blank for the "T", seconds optional): the
// instant it names. None for anything else, a missing zone included.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339_instant(std::string_view text);

const Clock& system_clock_instance();

// The instant as a date-time at UTC+8, keeping the fraction of a second.
LocalDateTime to_cst(std::chrono::system_clock::time_point utc);

LocalDateTime now_cst(const Clock& clock);
// "%Y-%m-%d %H:%M:%S" at UTC+8: 19 characters, no fraction, no offset.
std::string now_cst_text(const Clock& clock);
LocalDate today_cst(const Clock& clock);

std::string format_date_time(LocalDateTime t);  // "%Y-%m-%d %H:%M:%S"
std::string format_date(LocalDate d);           // "%Y-%m-%d"
// "%Y-%m-%d", the separator, then "%H:%M:%S" of the seconds into the day (0 to 86399).
std::string format_day_and_time(LocalDate d, char separator, std::int64_t seconds_of_day);

}  // namespace vorlane
