// The settings services as the commands call them: for the user selected in the
// managed state, whose pools follow a move of the data root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cmd/context.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "domain/models/settings.hpp"
#include "services/market_data/trading_clock.hpp"
#include "services/system/data_root_move.hpp"
#include "services/system/settings_file.hpp"

namespace vorlane {

class AppState;

// The settings of the user selected in the database context, kept in the state's
// settings cache (one stat() of the file a call once read). Before the managed state
// exists (`state` null, early in start-up) they are the default user's, found through
// `folders` and read afresh. The user id is copied under the context's read lock, which is released
// before any file is touched; a user switch in between returns the settings of the user
// copied.
Result<SystemSettings> current_system_settings(const AppState* state,
                                               const KnownFolders& folders = xdg_known_folders());

// apply_system_settings for the user selected in the managed state, whose open pools
// follow a move of the data root before this returns; the settings cache is reloaded.
Result<SystemSettings> save_system_settings(AppHandle& app, AppState& state, SystemSettings input);

// The current user's settings (current_system_settings), so a changed setting takes
// effect at the next call. Never fails.
SessionState trading_session_status(const AppState* state, const Clock& clock);

// The current user's two pools in the managed state. make_current swaps the reopened
// pools into the database context for the same user and restarts a running price polling on the new
// securities pool; the price cache stays, as the data is the same.
class AppStateDatabases final : public OpenDatabases {
 public:
  // Both must outlive this object.
  AppStateDatabases(AppHandle& app, AppState& state) : app_(app), state_(state) {}

  Status close_below(const std::filesystem::path& root) override;
  Status open_below(const std::filesystem::path& root) override;
  void make_current() override;

 private:
  AppHandle& app_;
  AppState& state_;
  std::optional<std::string> user_id_;
  std::optional<DbPool> closed_securities_;
  std::optional<DbPool> closed_finance_;
  std::optional<DbPool> opened_securities_;
  std::optional<DbPool> opened_finance_;
  std::optional<std::filesystem::path> securities_below_;  // relative to the old root
  std::optional<std::filesystem::path> finance_below_;
  // The notice for what open_below opened, when it found no room there.
  std::optional<std::string> without_room_notice_;
};

}  // namespace vorlane
