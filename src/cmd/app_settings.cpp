#include "cmd/app_settings.hpp"

#include <fmt/format.h>

#include "cmd/closed_day.hpp"
#include "db/sqlite.hpp"
#include "services/market_data/closed_day.hpp"

#include "state/app_state.hpp"

namespace vorlane {

namespace fs = std::filesystem;

Result<SystemSettings> current_system_settings(const AppState* state, const KnownFolders& folders) {
  if (state == nullptr) return load_system_settings(folders, std::nullopt);
  const std::optional<std::string> user_id = state->current_user_id();
  return state->settings_cache.get(state->known_folders(), user_id);
}

Result<SystemSettings> save_system_settings(AppHandle& app, AppState& state, SystemSettings input) {
  // A save may move the data root: it waits for the commands running and holds back the
  // others until the databases are open below the root in force (see AppState).
  AppState::RootChange change(state);
  state.wait_for_background();  // a previous user's pools closed, their files at rest
  const std::optional<std::string> user_id = state.current_user_id();
  AppStateDatabases open(app, state);
  auto saved = apply_system_settings(state.known_folders(), user_id, std::move(input), &open, app.events);
  // A failed save may still have moved the data root part of the way.
  if (saved) {
    state.settings_cache.reload(state.known_folders(), user_id);
  } else {
    state.settings_cache.clear();
  }
  return saved;
}

SessionState trading_session_status(const AppState* state, const Clock& clock) {
  return trading_session_status(clock, current_system_settings(state));
}

std::string last_closed_day_text(const AppState* state, const Clock& clock) {
  return format_date(last_closed_day(clock, current_system_settings(state)));
}

// ---- the managed state's pools ----

namespace {

// A pool on a disk without room (the old root again after a failed move, a new root that
// filled up) opens for reading only, as at start-up.
Result<DbPool> reopen_database_pool(const fs::path& file) {
  if (!sqlite::opened_without_room(file)) {
    auto pool = open_database_pool(file);
    if (pool || !pool.error().is_disk_full()) return pool;
  }
  return open_database_pool_without_room(file);
}

}  // namespace

Status AppStateDatabases::close_below(const fs::path& root) {
  const fs::path root_resolved = comparable_path(root);
  auto below = [&](const DbPool& pool) -> std::optional<fs::path> {
    const fs::path file = comparable_path(pool.path());
    if (!is_same_or_inside(file, root_resolved) || file == root_resolved) return std::nullopt;
    return file.lexically_relative(root_resolved);
  };
  user_id_ = state_.current_user_id();
  const DbPool securities = state_.securities_pool();
  const DbPool finance = state_.finance_pool();
  securities_below_ = below(securities);
  finance_below_ = below(finance);
  // Closing waits for the connections lent out, so every write acknowledged so far is in
  // the file, and refuses new work: a command that still holds the old handle fails
  // instead of writing where nobody will look again.
  if (securities_below_) {
    closed_securities_ = securities;
    securities.close();
  }
  if (finance_below_) {
    closed_finance_ = finance;
    finance.close();
  }
  return {};
}

Status AppStateDatabases::open_below(const fs::path& root) {
  opened_securities_.reset();
  opened_finance_.reset();
  if (closed_securities_) {
    auto pool = reopen_database_pool(root / *securities_below_);
    if (!pool) return fail(std::move(pool.error()));
    opened_securities_ = std::move(*pool);
  }
  if (closed_finance_) {
    auto pool = reopen_database_pool(root / *finance_below_);
    if (!pool) {
      opened_securities_.reset();
      return fail(std::move(pool.error()));
    }
    opened_finance_ = std::move(*pool);
  }
  without_room_notice_.reset();
  for (const std::optional<DbPool>* opened : {&opened_securities_, &opened_finance_}) {
    if (*opened && sqlite::opened_without_room((*opened)->path())) {
      without_room_notice_ = without_room_notice(state_.known_folders(), (*opened)->path().parent_path());
    }
  }
  return {};
}

void AppStateDatabases::make_current() {
  if (!opened_securities_ && !opened_finance_) return;
  DbPool securities = state_.securities_pool();
  DbPool finance = state_.finance_pool();
  const bool still_ours = (!closed_securities_ || securities == *closed_securities_) &&
                          (!closed_finance_ || finance == *closed_finance_);
  if (!still_ours) {
    // A user switch replaced the context meanwhile; its pools are not ours to replace.
    opened_securities_.reset();
    opened_finance_.reset();
    return;
  }
  const bool securities_moved = opened_securities_.has_value();
  if (opened_securities_) securities = std::move(*opened_securities_);
  if (opened_finance_) finance = std::move(*opened_finance_);
  const DbPool new_securities = securities;
  state_.replace_db_context(DbContext{user_id_, std::move(securities), std::move(finance)});
  // The ledger is now where there is room (or open for reading only there as well).
  state_.set_storage_notice(without_room_notice_);
  opened_securities_.reset();
  opened_finance_.reset();
  closed_securities_.reset();
  closed_finance_.reset();
  if (!securities_moved) return;
  restart_price_polling_if_running(app_, state_, new_securities);
}

}  // namespace vorlane
