#include "core/clock.hpp"

#include <fmt/format.h>

namespace vorlane {

const Clock& system_clock_instance() {
  static const SystemClock clock;
  return clock;
}

LocalDateTime to_cst(std::chrono::system_clock::time_point utc) {
  using namespace std::chrono;
  const auto micros = time_point_cast<microseconds>(utc);
  return LocalDateTime(micros.time_since_epoch() + duration_cast<microseconds>(kCstOffset));
}

LocalDateTime now_cst(const Clock& clock) { return to_cst(clock.now_utc()); }

std::string format_date(LocalDate d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

std::string format_date_time(LocalDateTime t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> tod{t - day};
  return fmt::format("{} {:02}:{:02}:{:02}", format_date(ymd), tod.hours().count(), tod.minutes().count(),
                     tod.seconds().count());
}

std::string now_cst_text(const Clock& clock) { return format_date_time(now_cst(clock)); }

LocalDate today_cst(const Clock& clock) {
  return LocalDate{std::chrono::floor<std::chrono::days>(now_cst(clock))};
}

}  // namespace vorlane
