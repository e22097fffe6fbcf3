// The managed state: the one object every command and background task shares.
//
//   market data      polling loop, price cache, settlement flag and failure   (mutex)
//   backup schedule  backup loop, interval, number kept                       (mutex)
//   DbContext        current user id and the two pools          (write-preferring rw lock)
//   recalculation    at most one daily P&L recalculation at a time    (FIFO ticket lock)
//
// Commands copy a pool handle or the user id under the read lock and use the copy to
// their end; only a user switch and the end of a data-root move take the write lock, to
// replace the context.
//
// Above it sits the data-root lock, which keeps the commands and the changes of the
// current user or data root apart: every command holds its shared side while it runs
// (the dispatcher takes a CommandHold), and a user switch or a data-root move holds its
// exclusive side from start to end (a RootChange). So a switch or a move first waits
// for the commands already running, the commands that arrive meanwhile wait for it, and
// no command ever has its pools replaced or closed under it: it runs wholly before or
// wholly after, on the user and root then current. Background loops take no part: they
// copy a handle whenever they start a round, and a round that meets a pool closed by a
// move fails like any other round.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/decimal.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/securities_db.hpp"
#include "services/market_data/price_cache.hpp"
#include "services/market_data/settlement.hpp"
#include "services/net/service_addresses.hpp"
#include "services/pnl/coalesced_recalculation.hpp"
#include "services/system/data_dir.hpp"
#include "services/system/settings_cache.hpp"
#include "state/app_handle.hpp"
#include "state/locks.hpp"

namespace vorlane {

struct MarketDataState {
  // Shared handles: a task copies them under the mutex and uses them without it.
  LivePriceCacheHandle price_cache = std::make_shared<LivePriceCache>();
  // The quote-list client of the whole program, built once from the service addresses.
  std::shared_ptr<const RealtimeQuoteClient> quote_client = make_quote_list_client(ServiceAddresses::from_environment());
  std::shared_ptr<std::atomic<bool>> settlement_running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SettlementFailure> last_settlement_failure = std::make_shared<SettlementFailure>();
  // The polling loop; present from a start until a stop (its own stop source ends it).
  std::optional<std::jthread> polling_task;
  std::uint64_t polling_interval_secs = 1;
};

struct BackupSchedulerState {
  std::optional<std::stop_source> backup_stop;
  std::optional<std::jthread> backup_task;
  std::uint32_t interval_days = 30;
  std::uint32_t keep_count = 12;
};

struct UserDatabases {
  DbPool securities;
  DbPool finance;
  // One text per database found damaged and opened for reading only, naming its file.
  std::vector<std::string> damaged;
  // Present when the user folder's disk had no room and both databases were opened for
  // reading only: the notice the person reads (kWithoutRoomNotice).
  std::optional<std::string> without_room;
};

// A start without room that finds a restore cut short whose pinned backup cannot be read.
inline constexpr std::string_view kUnfinishedRestoreNotice = "上次恢复未完成，请释放磁盘空间后重新启动";

// What the person is told while the ledger is open for reading only for lack of room
// ({} is the user folder). No flag of it is stored: the next start with room opens the
// ledger for writing again. The move to another disk is offered only where it can work:
// it writes its record and the pointer in the settings folder, so not when that folder
// has no room either (the usual layout, both below the home folder).
inline constexpr std::string_view kWithoutRoomNotice =
    "磁盘空间不足，账本已只读打开：{}。可以查看、导出数据或把数据目录迁移到其他磁盘；腾出空间后重新启动即可恢复写入。";
inline constexpr std::string_view kWithoutRoomNoMoveNotice =
    "磁盘空间不足，账本已只读打开：{}。可以查看、导出数据；腾出空间后重新启动即可恢复写入。";

// The notice for the user folder `dir`, of the two above.
std::string without_room_notice(const KnownFolders& folders, const std::filesystem::path& dir);

struct DbContext {
  std::optional<std::string> user_id;  // absent: the default user
  DbPool securities;
  DbPool finance;
};

// Restarts price polling on the new user's pool after a switch, only when a polling loop
// was running. Called without the market-data lock: the restart stops the old loop and
// waits for it, and a loop in the middle of a close settlement takes that lock. Between
// the old loop's end and the new one's start it runs `while_stopped` (when given), so
// nothing of the old pool reaches the price cache after that. The market-data code
// installs it (set_price_polling_restart); until then a switch leaves polling alone.
using PricePollingRestart = std::function<void(AppHandle& app, const DbPool& securities, std::uint64_t interval_secs,
                                               const std::function<void()>& while_stopped)>;

class AppState {
 public:
  // `folders` must outlive the state. `seed` fills the securities list of every user
  // whose database is opened later (a switch to a new user).
  AppState(const KnownFolders& folders, DbContext context, SecuritiesSeedSource seed = builtin_securities_seed());
  // Waits for background work started through the state (closing retired pools).
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  Guarded<MarketDataState> market_data;
  Guarded<BackupSchedulerState> backup_schedule;
  TicketMutex recalculation_lock;
  // The recalculations after ledger changes that wait for that lock, joined by account.
  CoalescedRecalculations ledger_change_recalculations;
  // A recorded trade is written under its shared side; a recalculation replays under its
  // exclusive side (taken after the recalculation lock), so no trade commits between the
  // replay's reads of one ledger.
  WritePreferringSharedMutex ledger_writes;
  // The current user's settings; cleared by a user switch, reloaded by a save.
  mutable SettingsCache settings_cache;

  // Copies taken under the read lock of the database context, which is released before
  // they are returned.
  DbPool securities_pool() const;
  DbPool finance_pool() const;
  std::optional<std::string> current_user_id() const;

  // Replaces the whole context under the write lock and hands back the previous one.
  DbContext replace_db_context(DbContext next);

  // The shared side of the data-root lock, held for the run of one command on the
  // thread that runs it. Not movable: it marks its thread.
  class CommandHold {
   public:
    explicit CommandHold(AppState& state);
    ~CommandHold();
    CommandHold(const CommandHold&) = delete;
    CommandHold& operator=(const CommandHold&) = delete;

   private:
    friend class AppState;
    AppState& state_;
    bool held_ = true;
    CommandHold* outer_;
  };

  // The exclusive side, for a user switch or a data-root move. Called by a command, it
  // first gives up that command's own hold, so it waits only for the other commands.
  class RootChange {
   public:
    explicit RootChange(AppState& state);
    ~RootChange();
    RootChange(const RootChange&) = delete;
    RootChange& operator=(const RootChange&) = delete;

   private:
    AppState& state_;
  };

  // Waits for the background work started through the state so far (the closing of a
  // previous user's pools), so the files below the data root are at rest.
  void wait_for_background();

  const KnownFolders& known_folders() const { return folders_; }

  // What the start has to tell the person although it went on (a database found
  // damaged and opened for reading only); the setup step reports it.
  std::vector<std::string> startup_warnings;

  // The notice of a ledger open for reading only for lack of room, for the current user
  // (set at start and by every switch); none while the ledger can be written.
  std::optional<std::string> storage_notice() const;
  void set_storage_notice(std::optional<std::string> notice);
  const SecuritiesSeedSource& securities_seed() const { return seed_; }

  void set_price_polling_restart(PricePollingRestart restart);
  // A copy taken under the market-data lock.
  PricePollingRestart price_polling_restart();

  // Runs `task` on a thread of its own; the state's destructor waits for it.
  void run_in_background(std::function<void()> task);

 private:
  const KnownFolders& folders_;
  const SecuritiesSeedSource seed_;
  WritePreferringSharedMutex root_lock_;
  mutable WritePreferringSharedMutex db_lock_;
  DbContext db_;
  std::optional<std::string> storage_notice_;  // under db_lock_
  PricePollingRestart price_polling_restart_;

  struct Background {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex background_mutex_;
  std::vector<Background> background_;
};

// Opens one user's two databases below the data root (the folder is created on first
// use), then migrates and seeds them: the securities database first, then finance.
// A folder that already holds the user's files but has lost "securities.db" (or holds
// an empty one) is the error "数据库文件丢失: {path}" rather than a fresh ledger; a
// database that fails its check is opened for reading only and left unmigrated.
// `user_id` is used as given (the caller trims it); none is the default user. On error
// the pools opened so far are dropped.
Result<UserDatabases> init_databases(const KnownFolders& folders, const Clock& clock,
                                     std::optional<std::string_view> user_id,
                                     const SecuritiesSeedSource& seed = builtin_securities_seed());

// The default user's databases and the initial state around them; the state keeps
// `seed` for the users opened later.
Result<std::unique_ptr<AppState>> init_app_state(const AppHandle& app, const KnownFolders& folders,
                                                 const SecuritiesSeedSource& seed = builtin_securities_seed());

// Makes another user's databases current: opens (creating and seeding when new) the
// target's pair, swaps the context, moves the cached prices to the new list's securities
// (LivePriceCache::rebind; emptied when either list cannot be read), restarts a running
// price polling on the new pool (outside the market-data lock), and retires the previous
// pools in the background. The
// target is the trimmed id; blank or none means the default user. Switching to the
// current user does nothing. On error the previous user stays current, untouched.
Status switch_user_database(AppHandle& app, AppState& state, std::optional<std::string> user_id);

// After the securities pool was replaced: when a polling loop runs and a restart is
// installed, restarts it on `securities` with the stored interval, running
// `while_stopped` between the old loop's end and the new one's start; otherwise runs
// `while_stopped` at once. The market-data lock is held only to read the loop's presence.
void restart_price_polling_if_running(AppHandle& app, AppState& state, const DbPool& securities,
                                      const std::function<void()>& while_stopped = {});

}  // namespace vorlane
