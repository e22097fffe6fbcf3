#include "services/system/data_root_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>

namespace vorlane {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 11> kRootFileNames = {
    "securities.db",        "securities.db-wal",         "securities.db-shm",    "finance.db",
    "finance.db-wal",       "finance.db-shm",            "system_settings.json", "export_field_mapping.json",
    "backup_schedule.json", ".window-state.json",        "storage_path.json",
};

constexpr std::array<std::string_view, 10> kUserFileNames = {
    "system_settings.json", "price_alerts.json",   "backup_schedule.json",  "export_field_mapping.json",
    "security_vault.json",  ".window-state.json", "storage_path.json",
    // The databases' clean-close records (db/open_check.hpp).
    ".securities.db.closed", ".finance.db.closed",
    // The marker of a restore cut short (services/backup/database_restore.hpp).
    ".restore_pending.json",
};

constexpr std::array<std::string_view, 4> kSqliteSideSuffixes = {"", "-wal", "-shm", "-journal"};

bool contains(auto const& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// ".{name}.{pid}.{n}.tmp", a database copy's ".{name}.{pid}.{n}.copy.tmp", and the
// journal files SQLite keeps beside such a temporary.
bool is_temp_like(std::string_view name) {
  if (!name.starts_with('.')) return false;
  for (std::string_view side : kSqliteSideSuffixes) {
    if (name.size() > side.size() && name.ends_with(side) &&
        name.substr(0, name.size() - side.size()).ends_with(".tmp")) {
      return true;
    }
  }
  return false;
}

// "name.db" followed by one of SQLite's side suffixes, for a name accepted by `base_ok`.
template <class BaseOk>
bool is_database_like(std::string_view name, BaseOk base_ok) {
  for (std::string_view side : kSqliteSideSuffixes) {
    if (name.size() <= side.size() || !name.ends_with(side)) continue;
    const std::string_view base = name.substr(0, name.size() - side.size());
    if (base.ends_with(".db") && base_ok(base)) return true;
  }
  return false;
}

bool is_month_folder(std::string_view name) {
  if (name.size() != 7 || name[4] != '-') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i != 4 && !std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

bool is_user_file(std::string_view name) {
  if (contains(kUserFileNames, name)) return true;
  for (std::string_view kept : {"price_alerts.damaged-", "security_vault.damaged-"}) {
    if (name.starts_with(kept) && name.ends_with(".json")) return true;
  }
  return is_database_like(name, [](std::string_view base) {
    return base == "securities.db" || base == "finance.db" || base.starts_with("temp_restore_") ||
           base.find(".tmp_snap_") != std::string_view::npos;
  });
}

std::vector<std::string> parts_of(const fs::path& rel) {
  std::vector<std::string> parts;
  for (const auto& p : rel) {
    if (!p.empty()) parts.push_back(p.string());
  }
  return parts;
}

// A backups tree starts at `at` in `parts`: the folder itself, month folders, files.
bool backups_folder_ours(const std::vector<std::string>& parts, std::size_t at) {
  return parts.size() == at + 1 || (parts.size() == at + 2 && is_month_folder(parts[at + 1]));
}

bool folder_ours(const fs::path& rel) {
  const auto parts = parts_of(rel);
  if (parts.empty()) return true;
  if (parts[0] == "backups") return backups_folder_ours(parts, 0);
  if (parts[0] != "users") return false;
  if (parts.size() <= 2) return true;  // "users", a user folder
  if (parts[2] == "backups") return backups_folder_ours(parts, 2);
  return parts.size() == 3 && (parts[2] == "exports" || parts[2] == "journal_images");
}

bool file_ours(const fs::path& rel) {
  const auto parts = parts_of(rel);
  if (parts.empty()) return false;
  const std::string& name = parts.back();
  if (!folder_ours(rel.parent_path())) return false;
  if (is_temp_like(name)) return true;
  if (parts.size() == 1) return contains(kRootFileNames, name);
  // Month folders are ours, and so is what they hold.
  if (parts[0] == "backups") return parts.size() == 3;
  // parts[0] == "users"
  if (parts.size() == 2) return false;  // nothing of ours lies directly in "users"
  if (parts.size() == 3) return is_user_file(name);
  if (parts[2] == "backups") return parts.size() == 5;
  return parts.size() == 4;  // exports, journal_images
}

// Walks the folders of ours below root, reporting each entry with its relative path and
// whether it is ours. Only our folders are entered; links are never followed.
template <class Visit>
void walk(const fs::path& root, const fs::path& rel, const Visit& visit) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(root / rel, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    const fs::path child = rel / entry.path().filename();
    std::error_code type_ec;
    const fs::file_type type = entry.symlink_status(type_ec).type();
    if (type_ec) continue;
    if (type == fs::file_type::directory) {
      const bool ours = folder_ours(child);
      visit(child, type, ours);
      if (ours) walk(root, child, visit);
    } else {
      visit(child, type, type == fs::file_type::regular && file_ours(child));
    }
  }
}

bool listed(const std::vector<fs::path>& list, const fs::path& p) {
  return std::find(list.begin(), list.end(), p) != list.end();
}

}  // namespace

OwnEntries list_own_entries(const fs::path& root) {
  OwnEntries out;
  walk(root, fs::path(), [&](const fs::path& rel, fs::file_type type, bool ours) {
    if (!ours) return;
    // At the root itself only the two folders are ours.
    if (type == fs::file_type::directory) {
      if (parts_of(rel).size() == 1 && rel != "users" && rel != "backups") return;
      out.folders.push_back(rel);
    } else {
      out.files.push_back(rel);
    }
  });
  return out;
}

std::optional<fs::path> first_foreign_entry(const fs::path& root) {
  std::optional<fs::path> found;
  walk(root, fs::path(), [&](const fs::path& rel, fs::file_type, bool ours) {
    if (found || ours) return;
    // Below the root itself only "users" and "backups" are looked at (either may also
    // be something else than a folder).
    const auto parts = parts_of(rel);
    if (!parts.empty() && (parts[0] == "users" || parts[0] == "backups")) found = rel;
  });
  return found;
}

void remove_own_entries(const fs::path& root, const OwnEntries& keep, const RemovalFailure& failed) {
  const OwnEntries present = list_own_entries(root);
  for (const fs::path& rel : present.files) {
    if (listed(keep.files, rel)) continue;
    const fs::path file = root / rel;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT && failed) failed(file, std::error_code(errno, std::generic_category()));
  }
  for (auto it = present.folders.rbegin(); it != present.folders.rend(); ++it) {
    if (listed(keep.folders, *it)) continue;
    const fs::path dir = root / *it;
    // Only an empty folder goes: what is left in it is not ours, or could not be removed.
    if (::rmdir(dir.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT && failed) {
      failed(dir, std::error_code(errno, std::generic_category()));
    }
  }
}

}  // namespace vorlane
