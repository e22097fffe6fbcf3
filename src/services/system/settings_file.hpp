// One user's settings file, "system_settings.json" in the user folder: loading it,
// checking a record before it is saved, and saving it.
//
// Nothing is cached here. Every load reads the file, the data-root pointer and the
// known folders anew, so a save is visible to the next load (settings_cache.hpp keeps
// the result for the commands). A missing file means the
// defaults, and loading never writes it. "dataDirectory" always comes from the pointer
// ("storage_path.json"), never from the file: the file only follows the pointer.
//
// Every failure is an AppError::invalid_argument. The texts of reading the file are the
// system's own message alone, and those of decoding it the JSON reader's message with
// " at line {} column {}"; the texts of the folders are those of data_dir.hpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "domain/models/settings.hpp"
#include "services/system/data_dir.hpp"

namespace vorlane {

class OpenDatabases;
class EventSink;

inline constexpr std::string_view kSystemSettingsFileName = "system_settings.json";

// The user's settings (none = the default user): the file when there is one, keys it
// lacks taking their defaults, otherwise the defaults.
Result<SystemSettings> load_system_settings(const KnownFolders& folders, std::optional<std::string_view> user_id);
// The settings in `file`, the defaults when there is none, without "dataDirectory".
Result<SystemSettings> read_system_settings_file(const std::filesystem::path& file);

// ---- checks of a record to be saved ----

// "HH:MM" after trimming: exactly five bytes, split at the first ':', each side an
// unsigned decimal (a leading '+' allowed), hours below 24 and minutes below 60.
// Errors: "时间格式非法: {}", "时间范围非法: {}", both with the trimmed text.
Status is_valid_hhmm(std::string_view text);
// Finite and within 0..1 (0..5) inclusive; otherwise "{label} 必须在 0-1 之间" ("0-5").
Status check_range_0_1(double value, std::string_view label);
Status check_range_0_5(double value, std::string_view label);
// Every rule a saved record must keep, in a fixed order; the first one broken is the
// error. The data root is not checked here: the move proves it.
Status validate_system_settings(const SystemSettings& settings);

// ---- saving ----

// Checks `input`, settles the data root its "dataDirectory" names (data_root_move.hpp:
// pointer files, copy of the data, the clean-up record, and `open` databases moved along),
// then writes the settings file below the (possibly new) root. Returns the record as
// saved: the input, with "dataDirectory" the new root's text or absent for the default
// root. Texts are saved as given; trimming applies to checking only. Saves are
// serialised within the process. A failure after the checks leaves what the steps done
// so far wrote: there is no rollback.
Result<SystemSettings> apply_system_settings(const KnownFolders& folders, std::optional<std::string_view> user_id,
                                             SystemSettings input, OpenDatabases* open = nullptr,
                                             EventSink* events = nullptr);

}  // namespace vorlane
