// What the benchmarks share: a private set of folders for a fresh user, and that user's
// ledger with one account.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "domain/models/ledger_inputs.hpp"
#include "services/mod/events.hpp"
#include "services/ledger/platforms.hpp"
#include "state/app_state.hpp"

namespace vorlane::bench {

// Every folder of the benchmark lies in one temporary folder, never a real user's.
class BenchEnvironment {
 public:
  BenchEnvironment() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string rather than a
    // literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlane-bench-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    for (const char* name : {"home", "data", "config", "runtime"}) std::filesystem::create_directories(root_ / name);
    // These variables belong to the whole process and are not restored: a second instance
    // redirects them to its own folders, so open one Ledger before constructing the next.
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
  }
  ~BenchEnvironment() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

// A fresh user with one account and the ids of `count` Shanghai and Shenzhen stocks.
struct Ledger {
  // Members are destroyed in reverse order, so state goes first, while its folders, clock and
  // event sink still exist. A Ledger must stay where it was built, because app is given the
  // addresses of events and clock.
  BenchEnvironment env;
  NullEventSink events;
  // Saturday: the market is closed, so no price is ever fetched.
  FixedClock clock{std::chrono::sys_days(std::chrono::year{2024} / 6 / 8) + std::chrono::hours(2)};
  AppHandle app{&events, &clock, nullptr, {}};
  std::unique_ptr<AppState> state;
  std::int64_t platform_id = 0;
  std::vector<std::int64_t> securities;

  // Returns an empty string on success, else the error text. Call it before input(), which needs
  // platform_id.
  std::string open(std::size_t count) {
    auto made = init_app_state(app, xdg_known_folders());
    if (!made) return made.error().debug_text();
    state = std::move(*made);
    CreatePlatformInput input;
    input.name = "基准账户";
    // Covers every purchase without counting on sales: the 10,000 mixed trades buy 2,000 times
    // 15,150, about 30.3 million before fees.
    input.balance = *Decimal::parse("100000000");
    auto platform = create_platform(state->securities_pool(), clock, input);
    if (!platform) return platform.error().debug_text();
    platform_id = platform->id;
    auto ids = state->securities_pool().with_connection([&](sqlite::Connection& c) -> Result<std::vector<std::int64_t>> {
      auto stmt = c.prepare(fmt::format(
          "SELECT id FROM securities WHERE market IN ('SH', 'SZ') AND sec_type = 'STOCK' ORDER BY id LIMIT {}", count));
      if (!stmt) return fail(stmt.error());
      std::vector<std::int64_t> out;
      for (;;) {
        auto step = stmt->step();
        if (!step) return fail(step.error());
        if (*step == sqlite::Step::Done) return out;
        out.push_back(stmt->column_i64(0));
      }
    });
    if (!ids) return ids.error().debug_text();
    // A short list is an error because callers index securities up to count - 1.
    if (ids->size() < count) return "too few securities in the seed list";
    securities = std::move(*ids);
    return {};
  }

  CreateTransactionInput input(std::int64_t security_id, int day, TransactionType type, const char* price,
                               std::int64_t quantity) const {
    // Counting in sys_days carries over months and leap days: day 60 gives 2020-03-01. Trades of
    // the same day all share one time.
    const auto date = std::chrono::year_month_day(std::chrono::sys_days(std::chrono::year{2020} / 1 / 1) +
                                                  std::chrono::days(day));
    // The price is dereferenced unchecked, so it must be a valid decimal text.
    return CreateTransactionInput{platform_id, security_id, format_date(date) + " 10:00:00", type,
                                  *Decimal::parse(price), quantity, std::nullopt};
  }
};

}  // namespace vorlane::bench
