#include "state/app_state.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/file_io.hpp"
#include "db/finance_db.hpp"
#include "db/unicode_text.hpp"
#include "services/backup/database_restore.hpp"
#include "services/maintenance/maintenance.hpp"
#include "services/market_data/held_securities.hpp"

namespace vorlane {

// ---- AppState ----

AppState::AppState(const KnownFolders& folders, DbContext context, SecuritiesSeedSource seed)
    : folders_(folders), seed_(std::move(seed)), db_(std::move(context)) {}

AppState::~AppState() {
  std::lock_guard l(background_mutex_);
  background_.clear();  // joins
}

DbPool AppState::securities_pool() const {
  std::shared_lock l(db_lock_);
  return db_.securities;
}

DbPool AppState::finance_pool() const {
  std::shared_lock l(db_lock_);
  return db_.finance;
}

std::optional<std::string> AppState::current_user_id() const {
  std::shared_lock l(db_lock_);
  return db_.user_id;
}

std::optional<std::string> AppState::storage_notice() const {
  std::shared_lock l(db_lock_);
  return storage_notice_;
}

void AppState::set_storage_notice(std::optional<std::string> notice) {
  std::unique_lock l(db_lock_);
  storage_notice_ = std::move(notice);
}

DbContext AppState::replace_db_context(DbContext next) {
  std::unique_lock l(db_lock_);
  std::swap(db_, next);
  return next;
}

namespace {
// The hold of the command running on this thread, innermost first.
thread_local AppState::CommandHold* t_command_hold = nullptr;
}  // namespace

AppState::CommandHold::CommandHold(AppState& state) : state_(state), outer_(t_command_hold) {
  state_.root_lock_.lock_shared();
  t_command_hold = this;
}

AppState::CommandHold::~CommandHold() {
  if (held_) state_.root_lock_.unlock_shared();
  t_command_hold = outer_;
}

AppState::RootChange::RootChange(AppState& state) : state_(state) {
  // A command that changes the root would otherwise wait for its own shared hold.
  for (CommandHold* hold = t_command_hold; hold != nullptr; hold = hold->outer_) {
    if (&hold->state_ == &state_ && hold->held_) {
      hold->held_ = false;
      state_.root_lock_.unlock_shared();
    }
  }
  state_.root_lock_.lock();
}

AppState::RootChange::~RootChange() { state_.root_lock_.unlock(); }

void AppState::wait_for_background() {
  std::vector<Background> finished;
  {
    std::lock_guard l(background_mutex_);
    finished.swap(background_);
  }
  finished.clear();  // joins
}

void AppState::set_price_polling_restart(PricePollingRestart restart) {
  auto market = market_data.lock();  // so a switch never sees half an assignment
  price_polling_restart_ = std::move(restart);
}

PricePollingRestart AppState::price_polling_restart() {
  auto market = market_data.lock();
  return price_polling_restart_;
}

void AppState::run_in_background(std::function<void()> task) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard l(background_mutex_);
  std::erase_if(background_, [](const Background& b) { return b.done->load(); });
  background_.push_back(Background{std::jthread([task = std::move(task), done] {
                                     task();
                                     done->store(true);
                                   }),
                                   done});
}

// ---- opening a user's databases ----

namespace {

// "securities.db" of a user folder that is missing or empty although the folder holds
// what only a ledger leaves (finance.db, the database's -wal, backups, journal images,
// exports): the ledger was lost, and a fresh one in its place would hide that. A
// brand-new folder has none of these; settings alone are no ledger.
//
// "finance.db" missing or empty beside a "securities.db" that holds data is lost the
// same way. Both files are made when a folder is first opened, and a folder whose first
// opening was cut short (kInitialisingFileName still there) holds no ledger yet.
constexpr const char* kInitialisingFileName = ".databases_initialising";

enum class DbFile { Missing, Empty, Filled, Other };

DbFile db_file_kind(const std::filesystem::path& db) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto status = fs::symlink_status(db, ec);
  if (!fs::exists(status)) return DbFile::Missing;
  if (!fs::is_regular_file(status)) return DbFile::Other;  // opening names it
  const auto size = fs::file_size(db, ec);
  return !ec && size > 0 ? DbFile::Filled : DbFile::Empty;
}

std::optional<std::filesystem::path> lost_database(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir / kInitialisingFileName, ec))) return std::nullopt;
  const fs::path securities = dir / "securities.db";
  const DbFile kind = db_file_kind(securities);
  if (kind == DbFile::Other) return std::nullopt;
  if (kind == DbFile::Filled) {
    const DbFile finance = db_file_kind(dir / "finance.db");
    if (finance == DbFile::Missing || finance == DbFile::Empty) return dir / "finance.db";
    return std::nullopt;
  }
  for (const char* trace : {"finance.db", "securities.db-wal", "backups", "journal_images", "exports"}) {
    if (fs::exists(fs::symlink_status(dir / trace, ec))) return securities;
  }
  return std::nullopt;
}

// Both databases of a folder whose disk has no room, for reading only: nothing is
// migrated, and an interrupted reset or restore waits for a start with room, since
// finishing either writes. A restore cut short between its halves would show one
// database restored and the other not: what is read is the pair it pinned, the backup
// as the next start with room makes it, and nothing when that pair cannot be read.
Result<UserDatabases> open_without_room(const KnownFolders& folders, const std::filesystem::path& dir) {
  auto pinned = pinned_restore_sources(dir);
  if (!pinned) return fail(AppError::disk_full_shown(std::string(kUnfinishedRestoreNotice), pinned.error().debug_text()));
  auto file_of = [&](const char* name) {
    const auto it = pinned->find(name);
    return it == pinned->end() ? dir / name : it->second;
  };
  auto securities = open_database_pool_without_room(file_of("securities.db"));
  if (!securities) return fail(std::move(securities.error()));
  auto finance = open_database_pool_without_room(file_of("finance.db"));
  if (!finance) {
    securities->close();
    return fail(std::move(finance.error()));
  }
  UserDatabases out{std::move(*securities), std::move(*finance), {}, {}};
  out.without_room = without_room_notice(folders, dir);
  return out;
}

}  // namespace

std::string without_room_notice(const KnownFolders& folders, const std::filesystem::path& dir) {
  auto settings_folder = resolve_app_local_dir(folders);
  auto room = settings_folder ? probe_writable_dir(*settings_folder) : Result<DirRoom>(DirRoom::Full);
  const bool can_move = room && *room == DirRoom::Free;
  return fmt::format(fmt::runtime(std::string(can_move ? kWithoutRoomNotice : kWithoutRoomNoMoveNotice)), path_text(dir));
}

Result<UserDatabases> init_databases(const KnownFolders& folders, const Clock& clock,
                                     std::optional<std::string_view> user_id, const SecuritiesSeedSource& seed) {
  auto dir = resolve_user_data_dir(folders, user_id);
  if (!dir) return fail(std::move(dir.error()));
  std::error_code ec;
  create_private_directories(*dir, ec);
  if (ec) return fail(AppError::invalid_argument(ec.message()));

  // What older versions made with the umask's mode is the user's alone from now on.
  tighten_private_folder(*dir / "journal_images");
  if (auto lost = lost_database(*dir)) {
    return fail(AppError::invalid_argument(fmt::format("数据库文件丢失: {}", path_text(*lost))));
  }
  auto room = probe_writable_dir(*dir);
  if (!room) return fail(std::move(room.error()));
  const bool is_new =
      db_file_kind(*dir / "securities.db") == DbFile::Missing && db_file_kind(*dir / "finance.db") == DbFile::Missing;
  // A new ledger cannot be made on a disk without room, and a half-made one would be
  // taken for a lost ledger later.
  if (*room == DirRoom::Full) return is_new ? fail(AppError::disk_full("no room for a new user's databases")) : open_without_room(folders, *dir);

  // A folder without either database is new: until both are made and migrated, a marker
  // says so, so that a first opening cut short is not taken for a lost ledger.
  const std::filesystem::path initialising = *dir / kInitialisingFileName;
  if (is_new) {
    if (auto made = create_file_once(initialising, "", kPrivateFileMode); !made) {
      return fail(file_write_failure(made.error(), made.error().text));
    }
  }

  auto securities = open_checked_database_pool(*dir / "securities.db");
  // The probe found room, yet SQLite found none for what it needs beside the file.
  if (!securities && securities.error().is_disk_full() && !is_new) return open_without_room(folders, *dir);
  if (!securities) return fail(std::move(securities.error()));
  auto finance = open_checked_database_pool(*dir / "finance.db");
  if (!finance && finance.error().is_disk_full() && !is_new) {
    securities->pool.close();
    return open_without_room(folders, *dir);
  }
  if (!finance) return fail(std::move(finance.error()));
  UserDatabases out{std::move(securities->pool), std::move(finance->pool), {}, {}};
  if (!securities->damaged && !finance->damaged) {
    if (auto s = finish_interrupted_reset(out.securities, out.finance, *dir / kResetPendingFileName); !s) {
      return fail(std::move(s.error()));
    }
    if (auto s = finish_interrupted_restore(*dir, out.securities, out.finance); !s) return fail(std::move(s.error()));
  }
  if (securities->damaged) {
    out.damaged.push_back(std::move(*securities->damaged));
  } else if (auto s = migrate_securities_db(out.securities, clock, seed); !s) {
    return fail(std::move(s.error()));
  }
  if (finance->damaged) {
    out.damaged.push_back(std::move(*finance->damaged));
  } else if (auto s = migrate_finance_db(out.finance); !s) {
    return fail(std::move(s.error()));
  }
  ec.clear();
  if (std::filesystem::remove(initialising, ec)) (void)sync_directory(*dir);
  return out;
}

Result<std::unique_ptr<AppState>> init_app_state(const AppHandle& app, const KnownFolders& folders,
                                                 const SecuritiesSeedSource& seed) {
  auto dbs = init_databases(folders, *app.clock, std::nullopt, seed);
  if (!dbs) return fail(std::move(dbs.error()));
  auto state = std::make_unique<AppState>(
      folders, DbContext{std::nullopt, std::move(dbs->securities), std::move(dbs->finance)}, seed);
  state->startup_warnings = std::move(dbs->damaged);
  state->set_storage_notice(std::move(dbs->without_room));
  return state;
}

void restart_price_polling_if_running(AppHandle& app, AppState& state, const DbPool& securities,
                                      const std::function<void()>& while_stopped) {
  const PricePollingRestart restart = state.price_polling_restart();
  bool running = false;
  std::uint64_t interval = 1;
  {
    auto market = state.market_data.lock();
    running = market->polling_task.has_value();
    interval = market->polling_interval_secs;
  }
  if (running && restart) {
    restart(app, securities, interval, while_stopped);
  } else if (while_stopped) {
    while_stopped();
  }
}

Status switch_user_database(AppHandle& app, AppState& state, std::optional<std::string> user_id) {
  std::optional<std::string> target;
  if (user_id) {
    const std::string_view trimmed = trim_unicode_white_space(*user_id);
    if (!trimmed.empty()) target = std::string(trimmed);
  }
  // Waits for the commands running on the current user; those arriving meanwhile run on
  // the user current once this returns.
  AppState::RootChange change(state);
  if (target == state.current_user_id()) return {};

  auto dbs = init_databases(state.known_folders(), *app.clock, target, state.securities_seed());
  if (!dbs) return fail(std::move(dbs.error()));
  const DbPool new_securities = dbs->securities;

  DbContext previous = state.replace_db_context(DbContext{target, std::move(dbs->securities), std::move(dbs->finance)});
  state.set_storage_notice(std::move(dbs->without_room));
  state.settings_cache.clear();

  // Prices are the market's, not the user's: they follow their securities into the new
  // list by the code the quote service knows them under, so a sign-in or a page reload
  // (which passes through the default user) shows them at once. Ids name other
  // securities in another list, so where a list does not read nothing is kept.
  const auto from = load_quote_targets(previous.securities);
  const auto to = load_quote_targets(new_securities);
  const LivePriceCacheHandle cache = state.market_data.lock()->price_cache;
  restart_price_polling_if_running(app, state, new_securities, [&] {
    if (from && to) {
      cache->rebind(*from, *to);
    } else {
      cache->clear();
    }
  });

  state.run_in_background([securities = std::move(previous.securities), finance = std::move(previous.finance)] {
    close_previous_pools(securities, finance);
  });
  return {};
}

}  // namespace vorlane
