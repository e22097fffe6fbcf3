// What a user's database is checked for when the program opens it.
//
// A full PRAGMA quick_check reads every page, which grows with the ledger (a third of a
// second at 120 MB), so it runs only when the file may have been left damaged:
//   - the program did not close the file cleanly last time: a clean close leaves a record
//     of the file's state beside it (closed_record_path), which the next open removes
//     before any write, so a crash, a kill or a power cut leaves none; or
//   - the file changed since that close: another program wrote it, it was copied back,
//     replaced or cut short (the record's size, modification time and inode of the file
//     and its -wal differ; an empty -wal, which a mere reader leaves, counts as none).
// Every other open runs the cheap check: the file header (database_header_damage) and
// the schema table's pages (PRAGMA quick_check(sqlite_schema)).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vorlane {

// ".{name}.closed" beside the database, e.g. ".securities.db.closed".
std::filesystem::path closed_record_path(const std::filesystem::path& db);

// The text a clean close records: device, inode, size and modification time (ns) of the
// file and of its -wal, each "-" when missing (an empty -wal as well). Equal texts mean
// nothing wrote either file.
std::string database_file_state(const std::filesystem::path& db);

// Why the first page's header says the file is damaged, or none. Read from the file
// itself, for damage SQLite opens without complaint and meets only on the page it
// reaches: reserved header bytes overwritten, a length that is no whole number of
// pages, or (with no -wal beside it, when the header is the whole truth) fewer pages
// than the header counts or a free-page list beyond them. A missing or empty file is
// no damage (a new database); a file without a valid header is left to SQLite's own
// open, which refuses it as no database.
std::optional<std::string> database_header_damage(const std::filesystem::path& db);

}  // namespace vorlane
