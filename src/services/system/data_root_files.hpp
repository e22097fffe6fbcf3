// What below a data root is this program's own, and the removal of exactly that.
//
// A data root may be a folder the person also keeps their own files in (a chosen
// "Documents"), so nothing below it is removed, or copied over, on the strength of its
// folder alone. Ours are, by place and name:
//
//   root / the ten files of a move, "storage_path.json"
//   root / "backups" / month folder / backup databases        (also below each user folder)
//   root / "users" / user folder / our databases (with -wal, -shm, -journal), settings,
//          alerts, schedule, field mapping, vault, restore and snapshot temporaries
//   root / "users" / user folder / "exports" | "journal_images" / regular files
//   anywhere in those folders: the temporary files of our own naming (".{name}....tmp")
//
// and the folders on the way to them. Links, FIFOs, sockets and devices are never ours.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace vorlane {

// Relative paths below a root, as the functions below report them.
struct OwnEntries {
  std::vector<std::filesystem::path> files;    // regular files, in walk order
  std::vector<std::filesystem::path> folders;  // our folders, parents before children
};

// Our files and folders below `root` (at the root itself, in "users" and in "backups").
OwnEntries list_own_entries(const std::filesystem::path& root);

// The first entry below root/"users" or root/"backups" that is not ours, or none.
std::optional<std::filesystem::path> first_foreign_entry(const std::filesystem::path& root);

// One line per entry that could not be removed: the path and the system's text.
using RemovalFailure = std::function<void(const std::filesystem::path& path, const std::error_code& ec)>;

// Removes our files below `root` except those listed in `keep` (relative paths), then
// our folders that are left empty (never one in `keep`), deepest first. Never removes
// anything that is not ours, never follows a link, and never removes `root` itself.
void remove_own_entries(const std::filesystem::path& root, const OwnEntries& keep = {},
                        const RemovalFailure& failed = {});

}  // namespace vorlane
