// A note edit on an account of 30 securities and 1,300 trading days of stored closes,
// the oldest row of the account edited so the recalculation spans every day, while the
// K-line service accepts connections and never answers. The edit replays from the
// stored closes alone, so the stalled service must not show in its time.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "cmd/analysis/app_pnl.hpp"
#include "cmd/app_ledger.hpp"
#include "ledger_bench_support.hpp"
#include "services/ledger/cycles.hpp"
#include "services/ledger/ledger_statements.hpp"
#include "services/ledger/transaction_edit.hpp"
#include "services/quote_history/kline_history.hpp"

namespace vorlane::bench {
namespace {

constexpr std::size_t kSecurities = 30;
constexpr int kTradingDays = 1300;

// A listening loopback socket that is never accepted from: a connection is made (the
// kernel's backlog takes it) and no byte ever comes back.
class SilentService {
 public:
  // Port 0 lets the kernel choose a free port, which getsockname can report only after the bind;
  // it comes back in network byte order, hence ntohs. Listening is enough for the kernel to
  // complete a client's handshake, so connecting succeeds and the wait begins at the read.
  SilentService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentService() { ::close(fd_); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Builds the whole ledger in its constructor. As that cannot return a status, the first failure is
// left in `error` and ends the work, so the other fields count only when `error` is empty.
struct NoteEditLedger {
  Ledger ledger;
  std::vector<std::chrono::local_days> days;
  std::int64_t oldest_row = 0;
  std::string error;

  NoteEditLedger() {
    if (error = ledger.open(kSecurities); !error.empty()) return;
    // Steps back from Friday 7 June 2024, keeping weekdays and ignoring public holidays: 1,300
    // days are 260 full weeks, back to Monday 17 June 2019. The later reverse puts the oldest day
    // at index 0, which the trade dates and the recalculation range rely on.
    std::chrono::local_days d{std::chrono::year{2024} / 6 / 7};
    while (days.size() < static_cast<std::size_t>(kTradingDays)) {
      const std::chrono::weekday wd(d);
      if (wd != std::chrono::Saturday && wd != std::chrono::Sunday) days.push_back(d);
      d -= std::chrono::days(1);
    }
    std::reverse(days.begin(), days.end());
    // One transaction and one prepared statement for all 39,000 rows, so the set-up pays for a
    // single commit.
    auto quotes = ledger.state->securities_pool().transaction([&](sqlite::Connection& conn) -> Status {
      auto insert = conn.prepare("INSERT INTO quotes (security_id, trade_date, close) VALUES (?, ?, ?)");
      if (!insert) return fail(insert.error());
      for (std::size_t s = 0; s < ledger.securities.size(); ++s) {
        for (std::size_t i = 0; i < days.size(); ++i) {
          // Closes run from 8.00 to 12.99 and differ by day and security: security 1 on day 3 gets
          // 8 + 4 % 5 = 12 and 22 % 100 = 22, so 12.22.
          const std::string close = fmt::format("{}.{:02}", 8 + (i + s) % 5, (i * 7 + s) % 100);
          if (auto done = ledger_sql::rerun_bound(*insert, ledger.securities[s], day_text(days[i]), close); !done) {
            return done;
          }
        }
      }
      return {};
    });
    if (!quotes) {
      error = quotes.error().debug_text();
      return;
    }
    // Four trades a security across the span; the first is the account's oldest row.
    for (std::size_t s = 0; s < ledger.securities.size(); ++s) {
      for (int k = 0; k < 4; ++k) {
        // Security 0 trades on days 0, 320, 640 and 960; the last trade of all, by security 29,
        // falls on day 87 + 960 = 1047, so the modulo does not wrap and each security's dates
        // ascend. Three buys of 100 come before the sell of 300, which closes the position
        // exactly.
        const auto day = days[(s * 3 + static_cast<std::size_t>(k) * 320) % days.size()];
        CreateTransactionInput input{ledger.platform_id, ledger.securities[s], day_text(day) + " 10:00:00",
                                     k == 3 ? TransactionType::Sell : TransactionType::Buy, *Decimal::parse("10"),
                                     k == 3 ? 300 : 100, std::nullopt};
        auto recorded = record_transaction(ledger_env(ledger.app, *ledger.state), input);
        if (!recorded) {
          error = recorded.error().debug_text();
          return;
        }
        if (s == 0 && k == 0) oldest_row = recorded->id;
      }
    }
    setenv("VORLANE_KLINE_BASE_URL", "http://127.0.0.1:1", 1);
    // Computes the daily results of the full span beforehand, so the timed edits start from a
    // ledger already calculated. The address set just above makes any K-line request fail quickly
    // here.
    auto run = run_pnl_recalculation(ledger.app, *ledger.state,
                                     RecalcRequest{ledger.platform_id, days.front(), days.back(), true});
    if (!run) error = run.error().debug_text();
    history_miss_times().clear();
  }
};

void BM_NoteEditWithAStalledKlineService(benchmark::State& state) {
  // Static, so the costly ledger is built once even if the library calls this function several
  // times.
  static NoteEditLedger fixture;
  if (!fixture.error.empty()) {
    state.SkipWithError(fixture.error.c_str());
    return;
  }
  // Must outlive the loop, as its port closes with it; the address is therefore moved off it again
  // after the last edit.
  SilentService silent;
  setenv("VORLANE_KLINE_BASE_URL", silent.base().c_str(), 1);
  const LedgerEnv env = ledger_env(fixture.ledger.app, *fixture.ledger.state);
  auto stored = load_transaction_tx(fixture.ledger.state->securities_pool(), fixture.oldest_row);
  if (!stored) {
    state.SkipWithError(stored.error().debug_text().c_str());
    return;
  }
  int n = 0;
  for (auto _ : state) {
    // Repeats the stored values and changes only the note. The counter makes each note differ from
    // the last, so no edit is a repeat of what is already stored.
    UpdateTransactionInput input{stored->id,    stored->platform_id, stored->security_id,
                                 stored->txn_date.to_stored_text(), stored->txn_type, stored->price,
                                 stored->quantity, "备注 " + std::to_string(++n)};
    auto edited = update_transaction(env, input);
    if (!edited) {
      state.SkipWithError(edited.error().debug_text().c_str());
      return;
    }
  }
  setenv("VORLANE_KLINE_BASE_URL", "http://127.0.0.1:1", 1);
  state.counters["days"] = kTradingDays;
  state.counters["securities"] = kSecurities;
}
// Real time, because waiting on the silent socket would use no CPU time and a stall would go
// unseen.
BENCHMARK(BM_NoteEditWithAStalledKlineService)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vorlane::bench
